// Three-photo registration through the exported functions. The probe
// recogniser reads a photo's tone, so photos whose tones point in nearby
// directions (as colour vectors) are faces of one person.
#include "tests/face/engine/EngineTest.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace orvo::face::testing {
namespace {

class LoopRegistration : public EngineTest {};

// A tone of length 150 at `degrees` between pure red and pure blue: two such
// faces score (cos(difference) + 1) / 2.
cv::Vec3b Tone(double degrees) {
  const double r = degrees * M_PI / 180.0;
  return cv::Vec3b(static_cast<uchar>(std::lround(150 * std::cos(r))), 0,
                   static_cast<uchar>(std::lround(150 * std::sin(r))));
}

// The refusal line of a pair 60 degrees apart: about (0.5 + 1) / 2.
bool IsBadScoreLine(const std::string& line, const std::string& func) {
  const std::string head = func + ": Bad score: 0.7";
  const std::string tail = " vs TH: 0.850000\n\n";
  return line.size() == head.size() + 5 + tail.size() && line.compare(0, head.size(), head) == 0 &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

cv::Mat Photo(double degrees, uchar background = 90) {
  FacePhotoSpec spec;
  spec.tone = Tone(degrees);
  spec.background = cv::Vec3b(background, background, background);
  return FacePhoto(spec);
}

TEST_F(LoopRegistration, ThreeMatchingPhotosThenTheMostRepresentativeIsSaved) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The middle tone is closest to both others.
  EXPECT_EQ(Loop(Photo(0, 80), true), 1);
  EXPECT_EQ(Loop(Photo(5, 90)), 1);
  EXPECT_EQ(Loop(Photo(10, 100)), 2);
  EXPECT_EQ(Engine().HeldFaces(), 3);
  // Nothing is saved or announced before the check.
  EXPECT_TRUE(SavedFiles().empty());
  EXPECT_TRUE(Notes().With(VISAGE_NOTIFY_FACE_SAVED).empty());

  EXPECT_EQ(VisageAPI_DoCheckRegFace(), 1);
  const std::vector<Notice> saved = Notes().With(VISAGE_NOTIFY_FACE_SAVED);
  ASSERT_EQ(saved.size(), 1u);
  const cv::Mat crop = ReadSaved(saved[0].text);
  ASSERT_EQ(crop.size(), cv::Size(480, 480));
  EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 90, 90));
  EXPECT_EQ(Engine().HeldFaces(), 0);

  Notes().Clear();
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), -1);
  EXPECT_EQ(Notes().Lines(),
            std::vector<std::string>{"Visagekit::DoCheckRegFace: RegFaceList.size() is 0, But should be 3\n\n"});
}

TEST_F(LoopRegistration, EqualPhotosSaveTheFirst) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Loop(Photo(0, 80), true), 1);
  EXPECT_EQ(Loop(Photo(0, 90)), 1);
  EXPECT_EQ(Loop(Photo(0, 100)), 2);
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), 1);
  const std::vector<Notice> saved = Notes().With(VISAGE_NOTIFY_FACE_SAVED);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(ReadSaved(saved[0].text).at<cv::Vec3b>(0, 0), cv::Vec3b(80, 80, 80));
}

TEST_F(LoopRegistration, EachPhotoIsComparedWithTheOneHeldBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Loop(Photo(0), true), 1);
  // 60 degrees away: (0.5 + 1) / 2 = 0.75, below 0.85; nothing notified.
  Notes().Clear();
  EXPECT_EQ(Loop(Photo(60)), -2);
  EXPECT_EQ(Engine().HeldFaces(), 1);
  EXPECT_TRUE(IsBadScoreLine(Notes().Lines().back(), "Visagekit::DoRegFaceLoop")) << Notes().Lines().back();
  for (const Notice& n : Notes().Notices()) EXPECT_EQ(n.code, VISAGE_NOTIFY_LOG);
  // The next photo is still compared with the first; then the third with the
  // second only: 0 and 60 degrees never meet before the check.
  EXPECT_EQ(Loop(Photo(30)), 1);
  EXPECT_EQ(Loop(Photo(60)), 2);

  // The check compares every pair: the first and the third fail, the list is
  // emptied.
  Notes().Clear();
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), 0);
  EXPECT_TRUE(IsBadScoreLine(Notes().Lines().back(), "Visagekit::DoCheckRegFace")) << Notes().Lines().back();
  EXPECT_EQ(Engine().HeldFaces(), 0);
  EXPECT_TRUE(SavedFiles().empty());
}

TEST_F(LoopRegistration, ACompleteListIgnoresPhotosUntilRestarted) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Loop(Photo(0), true), 1);
  EXPECT_EQ(Loop(Photo(0)), 1);
  EXPECT_EQ(Loop(Photo(0)), 2);
  Notes().Clear();
  EXPECT_EQ(Loop(Photo(90)), 2);
  EXPECT_TRUE(Notes().Notices().empty());
  // A null photo is refused before anything else.
  EXPECT_EQ(VisageAPI_DoRegFaceLoop(nullptr, 465, 465, false), -1);
  EXPECT_EQ(Engine().HeldFaces(), 3);

  EXPECT_EQ(Loop(Photo(90), true), 1);
  EXPECT_EQ(Engine().HeldFaces(), 1);

  // A restart with a refused photo leaves the list empty.
  cv::Mat twoFaces = FaceWithoutMarker({});
  PaintMarker(twoFaces, {120, 232}, 200);
  PaintMarker(twoFaces, {344, 232}, 200);
  EXPECT_EQ(Loop(twoFaces, true), VISAGE_ERR_FACE_NUMBER);
  EXPECT_EQ(Engine().HeldFaces(), 0);
}

TEST_F(LoopRegistration, RefusedPhotosTakeNoPlace) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Loop(Photo(0), true), 1);
  FacePhotoSpec flat;
  flat.texture = false;
  EXPECT_EQ(Loop(FacePhoto(flat)), VISAGE_ERR_FACE_QUALITY);
  EXPECT_EQ(Loop(cv::Mat(400, 179, CV_8UC3, cv::Scalar(90, 90, 90))), -1);
  EXPECT_EQ(Loop(cv::Mat(400, 400, CV_8UC3, cv::Scalar(90, 90, 90))), 0);
  EXPECT_EQ(Engine().HeldFaces(), 1);
  EXPECT_EQ(Loop(Photo(0)), 1);
  EXPECT_EQ(Engine().HeldFaces(), 2);
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), -1);
  EXPECT_EQ(Notes().Lines().back(), "Visagekit::DoCheckRegFace: RegFaceList.size() is 2, But should be 3\n\n");
  // The held photo is the fitted crop, a copy of its own.
  EXPECT_EQ(Engine().HeldImage(0).size(), cv::Size(480, 480));
}

TEST_F(LoopRegistration, AFailedSaveKeepsTheListForAnotherCheck) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Loop(Photo(0), i == 0), i == 2 ? 2 : 1);
  ASSERT_NO_FATAL_FAILURE(Apply(ConfigSavingInto(MissingFolder())));
  Notes().Clear();
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), 0);
  EXPECT_EQ(Notes().Lines().back(), "Visagekit::DoCheckRegFace: Face save failed!\n");
  EXPECT_TRUE(Notes().With(VISAGE_NOTIFY_FACE_SAVED).empty());
  EXPECT_EQ(Engine().HeldFaces(), 3);

  ASSERT_NO_FATAL_FAILURE(Apply(Config()));
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), 1);
  const std::vector<Notice> saved = Notes().With(VISAGE_NOTIFY_FACE_SAVED);
  ASSERT_EQ(saved.size(), 1u);
  // The failed attempt left the held photo in its true colours.
  EXPECT_EQ(ReadSaved(saved[0].text).at<cv::Vec3b>(240, 120), cv::Vec3b(150, 0, 0));
}

TEST_F(LoopRegistration, HeldPhotosOutliveDeinitialisationButTheCheckWaitsForTheEngine) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Loop(Photo(0), i == 0), i == 2 ? 2 : 1);
  EXPECT_EQ(VisageAPI_DeinitEngine(), 0);
  EXPECT_EQ(Engine().HeldFaces(), 3);
  Notes().Clear();
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), -1);
  EXPECT_EQ(Notes().Lines().back(), "Visagekit::DoCheckRegFace: Not init yet or parameter is NULL ((nil))\n");
  EXPECT_EQ(VisageAPI_DoRegFaceLoop(Photo(0).data, 465, 465, true), -1);
  EXPECT_EQ(Engine().HeldFaces(), 3) << "a refused call before the lock drops nothing, restart or not";

  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Engine().HeldFaces(), 3);
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), 1);
}

TEST_F(LoopRegistration, DebugDumpsAreNumberedByTheHeldIndex) {
  ASSERT_NO_FATAL_FAILURE(Start());
  VisageConfig cfg = Config();
  cfg.cfgFaceDebug = 1;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  EXPECT_EQ(Loop(Photo(0), true), 1);
  EXPECT_EQ(Loop(Photo(0)), 1);
  EXPECT_EQ(Loop(Photo(0)), 2);
  EXPECT_EQ(SavedFiles(),
            (std::vector<std::string>{"debug_loop_input_-1.png", "debug_loop_input_0.png", "debug_loop_input_1.png"}));
  for (const std::string& name : SavedFiles()) EXPECT_EQ(ModeOf(saves_.Path() + "/" + name), 0600u) << name;
}

}  // namespace
}  // namespace orvo::face::testing
