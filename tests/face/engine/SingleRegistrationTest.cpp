// Single-photo registration through the exported functions, with designed
// models: what is accepted and saved, what is refused with which code and
// notification, the image test, the orientation correction, and the files.
#include "tests/face/engine/EngineTest.h"

#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>

namespace orvo::face::testing {
namespace {

class SingleRegistration : public EngineTest {};

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST_F(SingleRegistration, AcceptsOneWellPlacedFaceAndSavesItsCropAndFeature) {
  ASSERT_NO_FATAL_FAILURE(Start());
  VisageConfig cfg = Config();
  cfg.cfgFaceFeatureSave = 1;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  Notes().Clear();
  Notes().probeLocks = true;

  const cv::Mat photo = FacePhoto();
  const cv::Mat before = photo.clone();
  ASSERT_EQ(Single(photo), 1);
  EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0) << "the caller's pixels were written";

  // The notification came inside the call, under the engine lock and no other.
  const std::vector<Notice> saved = Notes().With(VISAGE_NOTIFY_FACE_SAVED);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].value, 1);
  EXPECT_EQ(saved[0].reserved, 0);
  EXPECT_TRUE(saved[0].engineLocked);
  EXPECT_FALSE(saved[0].moduleLocked);
  const std::string base = saved[0].text;
  EXPECT_EQ(std::filesystem::path(base).parent_path().string(), saves_.Path());
  EXPECT_TRUE(VisageIsSavedFaceBaseName(FileName(base).c_str())) << base;
  EXPECT_EQ(SavedFiles(), (std::vector<std::string>{FileName(base) + ".png", FileName(base) + ".txt"}));
  EXPECT_EQ(ModeOf(base + ".png"), 0600u);
  EXPECT_EQ(ModeOf(base + ".txt"), 0600u);
  for (const Notice& n : Notes().Notices()) {
    EXPECT_EQ(n.reserved, 0);
    EXPECT_FALSE(n.moduleLocked) << n.text;
  }

  // The crop: the whole 465 x 465 photo (1.67 times the box is larger),
  // fitted to 480 x 480, in true colours.
  const cv::Mat crop = ReadSaved(base);
  ASSERT_EQ(crop.size(), cv::Size(480, 480));
  EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 90, 90));
  EXPECT_EQ(crop.at<cv::Vec3b>(240, 120), cv::Vec3b(150, 100, 50));

  // The feature: the probe recogniser's R, G, B of two aligned pixels of the
  // face's tone, then zeros; one line, 128 values.
  std::string expected = "150,100,50,150,100,50";
  for (int i = 6; i < 128; ++i) expected += ",0";
  EXPECT_EQ(ReadFile(base + ".txt"), expected + "\n");
}

TEST_F(SingleRegistration, RefusalsComeWithTheirCodeNotificationAndVerdict) {
  FacePhotoSpec small;
  small.size = 128;  // eyes 40 pixels apart
  FacePhotoSpec big;
  big.cols = big.rows = 300;
  big.centre = {152, 152};
  FacePhotoSpec blurred;
  EngineModels turned;
  turned.landmarks = PoseLandmarks({0, 25, 0});  // yaw 26
  EngineModels oneMask;
  oneMask.maskedPriors = {0};
  EngineModels twoMasks;
  twoMasks.maskedPriors = {0, 4355};  // opposite corners of the finest level

  cv::Mat twoFaces = FaceWithoutMarker({});
  PaintMarker(twoFaces, {120, 232}, 200);
  PaintMarker(twoFaces, {344, 232}, 200);
  cv::Mat soft = FaceWithoutMarker(blurred);
  cv::GaussianBlur(soft, soft, cv::Size(0, 0), 6);
  PaintMarker(soft, blurred.centre, blurred.size);

  struct Case {
    const char* name;
    EngineModels models;
    cv::Mat photo;
    int result;
    int value;  // of the notification with the result's code
    const char* verdict;
    bool verdictFirst;  // the driver's own refusal: its line, then the code
  } cases[] = {
      {"two faces", {}, twoFaces, VISAGE_ERR_FACE_NUMBER, 2, "Ret: 2, Find more than two faces in img!", true},
      {"too small", {}, FacePhoto(small), VISAGE_ERR_FACE_SIZE, -1, "Face size is not std!", false},
      {"too big", {}, FacePhoto(big), VISAGE_ERR_FACE_SIZE, 1, "Face size is not std!", false},
      {"turned", turned, FacePhoto(), VISAGE_ERR_FACE_POSE, -1, "Face pose is not std!", false},
      {"blurred", {}, soft, VISAGE_ERR_FACE_QUALITY, -1, "Face quality is not std!", false},
      {"masked", oneMask, FacePhoto(), VISAGE_ERR_FACE_MASK, 1, "Plz don't wear mask!", false},
      {"two masks", twoMasks, FacePhoto(), VISAGE_ERR_FACE_MASK, 2, "Plz don't wear mask!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start(c.models));
    EXPECT_EQ(Single(c.photo), c.result);
    // The code is notified once, with an empty text; a check's notification
    // comes before the driver's verdict line, which ends the call.
    const std::vector<Notice> notices = Notes().Notices();
    ASSERT_GE(notices.size(), 2u);
    const Notice& refusal = notices[notices.size() - (c.verdictFirst ? 1 : 2)];
    const Notice& verdict = notices[notices.size() - (c.verdictFirst ? 2 : 1)];
    EXPECT_EQ(Notes().With(c.result).size(), 1u);
    EXPECT_EQ(refusal.code, c.result);
    EXPECT_EQ(refusal.value, c.value);
    EXPECT_EQ(refusal.text, "");
    EXPECT_EQ(verdict.code, VISAGE_NOTIFY_LOG);
    EXPECT_EQ(verdict.value, 4);
    EXPECT_EQ(verdict.text, std::string("Visagekit::DoRegFaceSingle: ") + c.verdict + "\n");
    EXPECT_TRUE(Notes().With(VISAGE_NOTIFY_FACE_SAVED).empty());
    EXPECT_TRUE(SavedFiles().empty());
  }
}

TEST_F(SingleRegistration, TheChecksLogWhatTheyMeasured) {
  ASSERT_NO_FATAL_FAILURE(Start());
  FacePhotoSpec small;
  small.size = 128;  // half width 64.25: box 129.5 x 161.625, eyes 0.629 of the half width apart
  EXPECT_EQ(Single(FacePhoto(small)), VISAGE_ERR_FACE_SIZE);
  EXPECT_TRUE(Notes().Logged("Visagekit::__FaceSizeCheck: Face is too small! Face area: 20930.437500, Face eyespan: "));

  ASSERT_NO_FATAL_FAILURE(Start());
  FacePhotoSpec flat;
  flat.texture = false;
  flat.tone = {100, 100, 100};
  cv::Mat photo = FaceWithoutMarker(flat);
  PaintMarker(photo, flat.centre, flat.size);
  EXPECT_EQ(Single(photo), VISAGE_ERR_FACE_QUALITY);
  EXPECT_TRUE(Notes().Logged("Visagekit::__FaceQualityCheck: Bad face qulity TH: 100, q_score = "));
}

TEST_F(SingleRegistration, HeadPoseLimitsAreInclusive) {
  struct Case {
    PoseShape pose;
    int result;
    const char* logged;  // the measured angles of a refusal
  } cases[] = {
      {{36, 0, 0}, 1, nullptr},                         // roll 30
      {{37, 0, 0}, VISAGE_ERR_FACE_POSE, "31, 0, 0"},   // roll 31
      {{0, 24, 0}, 1, nullptr},                         // yaw 25
      {{0, -25, 0}, VISAGE_ERR_FACE_POSE, "0, 26, 0"},  // yaw -26, logged as 26
      {{0, 0, 10}, 1, nullptr},                         // pitch 19
      {{0, 0, 11}, VISAGE_ERR_FACE_POSE, "0, 0, 21"},   // pitch 21
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pose.eyeDrop << " " << c.pose.noseShift << " " << c.pose.noseDrop);
    EngineModels models;
    models.landmarks = PoseLandmarks(c.pose);
    ASSERT_NO_FATAL_FAILURE(Start(models));
    EXPECT_EQ(Single(FacePhoto()), c.result);
    if (c.logged != nullptr) {
      EXPECT_TRUE(Notes().Logged(std::string("Visagekit::__FacePoseCheck Face pose is not std: ") + c.logged + "\n"));
    }
  }
}

TEST_F(SingleRegistration, ImageTestRefusesUnusablePhotos) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const cv::Mat narrow(400, 179, CV_8UC3, cv::Scalar(90, 90, 90));
  EXPECT_EQ(Single(narrow), -1);
  EXPECT_EQ(Notes().Lines().back(),
            "Visagekit::DoRegFaceSingle: img is empty or chs: 3 is not std RGB or img size 179 * 400 is too small\n");

  cv::Mat pixels(10, 10, CV_8UC3);
  EXPECT_EQ(VisageAPI_DoRegFaceSingle(pixels.data, -5, 10), -1);
  EXPECT_EQ(VisageAPI_DoRegFaceSingle(pixels.data, 10, 0), -1);
  EXPECT_EQ(VisageAPI_DoRegFaceSingle(pixels.data, 2000000000, 2000000000), -1);
  Notes().Clear();
  EXPECT_EQ(VisageAPI_DoRegFaceSingle(nullptr, 480, 480), -1);
  EXPECT_EQ(Notes().Lines().back().find("Visagekit::DoRegFaceSingle: Not init yet or model/img is NULL ("), 0u);

  // Exactly the least size passes the image test (and finds no face here).
  const cv::Mat least(180, 180, CV_8UC3, cv::Scalar(90, 90, 90));
  EXPECT_EQ(Single(least), 0);
  EXPECT_EQ(Notes().Lines().back(), "Visagekit::DoRegFaceSingle: Find no faces in img!\n");

  VisageConfig cfg = Config();
  cfg.cfgInputMinWidth = 200;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  EXPECT_EQ(Single(cv::Mat(300, 199, CV_8UC3, cv::Scalar(90, 90, 90))), -1);
  EXPECT_EQ(Single(cv::Mat(300, 200, CV_8UC3, cv::Scalar(90, 90, 90))), 0);

  for (int dims : {1, 4}) {
    cfg = Config();
    cfg.cfgDims = dims;
    ASSERT_NO_FATAL_FAILURE(Apply(cfg));
    EXPECT_EQ(Single(FacePhoto()), -1) << dims;
  }
}

TEST_F(SingleRegistration, NotInitialisedOrDeinitialisedEngineRefuses) {
  const cv::Mat photo = FacePhoto();
  EXPECT_EQ(Single(photo), -1);
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(VisageAPI_DeinitEngine(), 0);
  Notes().Clear();
  EXPECT_EQ(Single(photo), -1);
  // The kept callback hears why.
  ASSERT_EQ(Notes().Lines().size(), 1u);
  EXPECT_EQ(Notes().Lines()[0].find("Visagekit::DoRegFaceSingle: Not init yet or model/img is NULL ((nil)/"), 0u);
  EXPECT_TRUE(SavedFiles().empty());
}

TEST_F(SingleRegistration, FaceLimitDecidesWhichFacesCount) {
  cv::Mat twoFaces = FaceWithoutMarker({});
  PaintMarker(twoFaces, {120, 232}, 200);
  PaintMarker(twoFaces, {344, 232}, 220);  // the larger face comes first
  ASSERT_NO_FATAL_FAILURE(Start());
  VisageConfig cfg = Config();
  cfg.cfgFaceLimitNum = 1;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  EXPECT_EQ(Single(twoFaces), 1);
  EXPECT_TRUE(Notes().With(VISAGE_ERR_FACE_NUMBER).empty());

  cfg.cfgFaceLimitNum = 0;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  EXPECT_EQ(Single(FacePhoto()), 0);
  EXPECT_EQ(Notes().Lines().back(), "Visagekit::DoRegFaceSingle: Find no faces in img!\n");
}

TEST_F(SingleRegistration, TurnedPhotosAreTurnedUprightBeforeTheyAreCut) {
  // A red band at the top of the upright photo shows which way up the saved
  // crop is.
  FacePhotoSpec spec;
  cv::Mat upright = FaceWithoutMarker(spec);
  upright(cv::Rect(0, 0, spec.cols, 12)).setTo(cv::Scalar(200, 0, 0));
  struct Case {
    int quarterTurnsClockwise;
    cv::RotateFlags rotate;
  } cases[] = {{1, cv::ROTATE_90_CLOCKWISE}, {3, cv::ROTATE_90_COUNTERCLOCKWISE}, {2, cv::ROTATE_180}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quarterTurnsClockwise);
    EngineModels models;
    models.marker.turnedFactors = TurnedPointFactors(c.quarterTurnsClockwise);
    ASSERT_NO_FATAL_FAILURE(Start(models));
    cv::Mat turned;
    cv::rotate(upright, turned, c.rotate);
    // The centre of the 465-pixel square stays a canvas point in every turn.
    PaintMarker(turned, spec.centre, spec.size, true);
    const cv::Mat before = turned.clone();
    ASSERT_EQ(Single(turned), 1);
    EXPECT_EQ(cv::norm(turned, before, cv::NORM_INF), 0) << "the caller's pixels were written";
    const std::vector<Notice> saved = Notes().With(VISAGE_NOTIFY_FACE_SAVED);
    ASSERT_EQ(saved.size(), 1u);
    const cv::Mat crop = ReadSaved(saved[0].text);
    ASSERT_EQ(crop.size(), cv::Size(480, 480));
    EXPECT_EQ(crop.at<cv::Vec3b>(2, 240), cv::Vec3b(200, 0, 0));
    EXPECT_EQ(crop.at<cv::Vec3b>(477, 240), cv::Vec3b(90, 90, 90));
    std::filesystem::remove(saved[0].text + ".png");
  }
}

TEST_F(SingleRegistration, SecondDetectionAfterTheTurnIsJudgedAgain) {
  EngineModels models;
  models.marker.turnedFactors = TurnedPointFactors(1);
  ASSERT_NO_FATAL_FAILURE(Start(models));
  // In a 466-pixel square the quarter turn moves the marker off the canvas
  // points: no face is left.
  FacePhotoSpec spec;
  spec.cols = spec.rows = 466;
  cv::Mat photo = FaceWithoutMarker(spec);
  PaintMarker(photo, spec.centre, spec.size, true);
  EXPECT_EQ(Single(photo), 0);
  EXPECT_EQ(Notes().Lines().back(), "Visagekit::DoRegFaceSingle: Find no faces in img!\n");

  // ... while two markers off the points before the turn land on them after it
  // (x one past a point: (x, y) goes to (y, 465 - x)).
  Notes().Clear();
  PaintMarker(photo, {105, 232}, 128);
  PaintMarker(photo, {361, 232}, 128);
  EXPECT_EQ(Single(photo), VISAGE_ERR_FACE_NUMBER);
  const std::vector<Notice> count = Notes().With(VISAGE_ERR_FACE_NUMBER);
  ASSERT_EQ(count.size(), 1u);
  EXPECT_EQ(count[0].value, 2);
}

TEST_F(SingleRegistration, AFailedSaveIsNoSuccess) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string missing = MissingFolder();
  ASSERT_NO_FATAL_FAILURE(Apply(ConfigSavingInto(missing)));
  EXPECT_EQ(Single(FacePhoto()), 0);
  EXPECT_TRUE(Notes().With(VISAGE_NOTIFY_FACE_SAVED).empty());
  EXPECT_TRUE(Notes().Logged("Visagekit::__SaveFaceInfo: Cannot write " + missing + "/"));
  EXPECT_EQ(Notes().Lines().back(), "Visagekit::DoRegFaceSingle: Face save failed!\n");
  EXPECT_TRUE(SavedFiles().empty());
}

TEST_F(SingleRegistration, DebugDumpShowsTheLatestPhotoEvenARefusedOne) {
  ASSERT_NO_FATAL_FAILURE(Start());
  VisageConfig cfg = Config();
  cfg.cfgFaceDebug = 1;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  cv::Mat narrow(400, 179, CV_8UC3, cv::Scalar(10, 20, 30));
  EXPECT_EQ(Single(narrow), -1);
  const std::string dump = saves_.Path() + "/debug_single_input.png";
  ASSERT_EQ(SavedFiles(), std::vector<std::string>{"debug_single_input.png"});
  EXPECT_EQ(ModeOf(dump), 0600u);
  const cv::Mat shown = ReadSaved(saves_.Path() + "/debug_single_input");
  ASSERT_EQ(shown.size(), cv::Size(179, 400));
  EXPECT_EQ(shown.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
  // The next photo replaces it.
  EXPECT_EQ(Single(FacePhoto()), 1);
  EXPECT_EQ(ReadSaved(saves_.Path() + "/debug_single_input").size(), cv::Size(465, 465));
}

TEST_F(SingleRegistration, OutputBoxAndCarriedFields) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const cv::Mat photo = FacePhoto();
  ASSERT_EQ(Single(photo), 1);
  const cv::Mat first = ReadSaved(Notes().With(VISAGE_NOTIFY_FACE_SAVED).back().text);

  // Fields carried for the log only change nothing of the result.
  VisageConfig cfg = Config();
  cfg.cfgOutputScale = 2.0f;
  cfg.cfgFaceStdCheck = 0;
  cfg.cfgFaceLimitArea = 1e6f;
  cfg.cfgFaceLimitScale = 0.1f;
  cfg.cfgFaceLimitRoll = cfg.cfgFaceLimitYaw = cfg.cfgFaceLimitPitch = 0;
  cfg.cfgFaceLimitEyeSpan = 400;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  ASSERT_EQ(Single(photo), 1);
  const cv::Mat second = ReadSaved(Notes().With(VISAGE_NOTIFY_FACE_SAVED).back().text);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0);

  // The square crop fits into 320 x 240 as 240 x 240.
  cfg = Config();
  cfg.cfgOutputWidth = 320;
  cfg.cfgOutputHeight = 240;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  ASSERT_EQ(Single(photo), 1);
  EXPECT_EQ(ReadSaved(Notes().With(VISAGE_NOTIFY_FACE_SAVED).back().text).size(), cv::Size(240, 240));
}

TEST_F(SingleRegistration, RealMaskModelTellsTheMaskedFaceFromTheBareOne) {
  if (!RealMaskPresent()) GTEST_SKIP() << "real mask model not found in " << RealMaskFolder() << "; skipped";
  ASSERT_FALSE(AstronautPhoto().empty()) << "test photo missing";
  EngineModels models;
  models.realMask = true;
  ASSERT_NO_FATAL_FAILURE(Start(models));
  // The photo enlarged so that the eyes lie more than 50 pixels apart, the
  // marker on the face's middle.
  auto prepare = [](const cv::Mat& face) {
    cv::Mat photo;
    cv::resize(face, photo, cv::Size(), 1.8, 1.8, cv::INTER_CUBIC);
    QuietCanvasPoints(photo);
    PaintMarker(photo, {224, 208}, 170);
    return photo;
  };
  EXPECT_EQ(Single(prepare(AstronautPhoto())), 1);
  Notes().Clear();
  EXPECT_EQ(Single(prepare(MaskedAstronautPhoto())), VISAGE_ERR_FACE_MASK);
  const std::vector<Notice> masks = Notes().With(VISAGE_ERR_FACE_MASK);
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_EQ(masks[0].value, 1);
}

}  // namespace
}  // namespace orvo::face::testing
