// The registration's steps on their own: the acceptance checks on designed
// face records, the crop and its fitting, and the save.
#include "tests/face/engine/EngineTest.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace orvo::face::testing {
namespace {

// Adds nothing to EngineTest but a name. TearDown de-initialises the engine after each test, so a
// test whose steps need models or a configuration has to call Start() itself.
class Checks : public EngineTest {};

// A face record with five key points, the eyes `eyeSpan` apart.
FaceInfo Face(float x, float y, float w, float h, float eyeSpan = 60.0f) {
  FaceInfo face;
  face.x = x;
  face.y = y;
  face.width = w;
  face.height = h;
  // The key points hang on the box's centre, with the eyes first. Face(100, 100, 80, 80, 50) has
  // its centre at (140, 140), so the eyes land at (115, 130) and (165, 130), exactly 50 apart. Box
  // and eye distance can therefore be varied independently.
  const float cx = x + w / 2, cy = y + h / 2;
  face.keyPoints = {
      {cx - eyeSpan / 2, cy - 10}, {cx + eyeSpan / 2, cy - 10}, {cx, cy}, {cx - 20, cy + 20}, {cx + 20, cy + 20}};
  return face;
}

// The limits come from the default configuration that Start() applies: area 6400, eye span 50,
// share of the photo 0.75. A face exactly on a limit passes: 80 x 80 is 6400, while 79.9 x 80 is
// 6392 and fails. For the big face, 500 / 640 gives 0.781250 and 500 / 480 gives 1.041667. The
// notification's value tells the direction: -1 for too small, 1 for too big.
TEST_F(Checks, SizeCheckLimitsAndWhatItTellsTheCaller) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  struct Case {
    FaceInfo face;
    int result;
    int value;         // of the notification; 0: none
    const char* line;  // the log line; nullptr: none
  } cases[] = {
      {Face(100, 100, 80, 80, 50.0f), 0, 0, nullptr},
      {Face(100, 100, 79.9f, 80, 50.0f), -1, -1,
       "Visagekit::__FaceSizeCheck: Face is too small! Face area: 6392.000000, Face eyespan: 50.000000\n"},
      {Face(100, 100, 80, 80, 49.9f), -1, -1, nullptr},
      {Face(0, 0, 500, 500), -1, 1, "Visagekit::__FaceSizeCheck: Face is too Big! sH: 0.781250 sW: 1.041667\n"},
      {Face(0, 0, 480, 360), 0, 0, nullptr},  // exactly 0.75 of each side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.face.width << " x " << c.face.height);
    // The recorder is shared by all cases, so without this the count below would include notices
    // of the case before.
    Notes().Clear();
    EXPECT_EQ(Engine().__FaceSizeCheck(photo, &c.face), c.result);
    const std::vector<Notice> notified = Notes().With(VISAGE_ERR_FACE_SIZE);
    ASSERT_EQ(notified.size(), c.value == 0 ? 0u : 1u);
    if (c.value != 0) {
      EXPECT_EQ(notified[0].value, c.value);
    }
    // The log is compared only where the case names a line; a null line leaves it unchecked.
    if (c.line != nullptr) {
      EXPECT_EQ(Notes().Lines(), std::vector<std::string>{c.line});
    }
  }
}

// Unusable input must give a log line from each check and nothing more. The three notices are
// taken up by the three texts, which leaves no room for a size, pose or quality code.
TEST_F(Checks, FacesTheChecksCannotJudgeAreRefusedWithoutNotification) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  FaceInfo fourPoints = Face(100, 100, 100, 130);
  fourPoints.keyPoints.pop_back();
  const FaceInfo good = Face(100, 100, 100, 130);
  // Each case has one defect: a usable photo with four key points, then an empty photo with a
  // complete face. Either must be enough for a refusal.
  const std::pair<cv::Mat, FaceInfo> cases[] = {{photo, fourPoints}, {cv::Mat(), good}};
  // The binding copies each pair. The pose check writes landmarks into the face it is given, so it
  // cannot take one from the const array.
  for (auto [image, face] : cases) {
    Notes().Clear();
    EXPECT_EQ(Engine().__FaceSizeCheck(image, &face), -1);
    EXPECT_EQ(Engine().__FacePoseCheck(image, &face), -1);
    EXPECT_EQ(Engine().__FaceQualityCheck(image, &face), -1);
    const std::vector<Notice> notices = Notes().Notices();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].text, "Visagekit::__FaceSizeCheck: Img is empty or keypoints is not existed!\n");
    EXPECT_EQ(notices[1].text, "Visagekit::__FacePoseCheck: Img is empty or keypoints is not existed!\n");
    EXPECT_EQ(notices[2].text, "Visagekit::__FaceQualityCheck: Img is empty or keypoints is not existed!\n");
  }
}

// The two boxes lie on either side of the ratio 1.1: 109 / 100 is 1.09 and is refused, 111 / 100
// is 1.11 and goes on to the landmarks. A refusal gives both a log line and a pose notice with
// value -1.
TEST_F(Checks, PoseCheckRefusesABoxTheLandmarkCropCannotTake) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  // Less than 10 % taller than wide.
  FaceInfo face = Face(100, 100, 100, 109);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Engine().__FacePoseCheck(photo, &face), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Notes().Lines(), std::vector<std::string>{"Visagekit::__FacePoseCheck Maybe face scale is not std!\n\n"});
  const std::vector<Notice> pose = Notes().With(VISAGE_ERR_FACE_POSE);
  ASSERT_EQ(pose.size(), 1u);
  EXPECT_EQ(pose[0].value, -1);

  // A box tall enough gets its 106 landmarks, which the frontal model places
  // for angles of 0.
  Notes().Clear();
  face = Face(100, 100, 100, 111);
  EXPECT_EQ(Engine().__FacePoseCheck(photo, &face), 0);
  // The landmarks are returned in the caller's own face record, so later steps can use them
  // without running the model again.
  EXPECT_EQ(face.landmarks.size(), 106u);
  EXPECT_TRUE(Notes().Notices().empty());
}

// A photo of one colour has no detail to score, so the score is exactly 0 and stays below the
// threshold of 100 in the log line. The box is large and well inside the photo, which leaves
// quality as the only reason to refuse.
TEST_F(Checks, QualityCheckScoresAFeaturelessFaceZero) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(120, 120, 120));
  const FaceInfo face = Face(100, 100, 200, 250);
  EXPECT_EQ(Engine().__FaceQualityCheck(photo, &face), -1);
  EXPECT_EQ(Notes().Lines(),
            std::vector<std::string>{"Visagekit::__FaceQualityCheck: Bad face qulity TH: 100, q_score = 0.000000\n"});
  ASSERT_EQ(Notes().With(VISAGE_ERR_FACE_QUALITY).size(), 1u);
  EXPECT_EQ(Notes().With(VISAGE_ERR_FACE_QUALITY)[0].value, -1);
}

// The expected square has a side of 1.67 times the longer face side, cut to a whole number: 120
// gives 200.4, so 200. Centred on (250, 210), it starts at (150, 110). A square over an edge is
// moved inward, as with 390 instead of 440 in the third case. One larger than the photo is cut, so
// 250 x 200 is fitted by the factor 1.92 to 480 x 384. No Start() is needed for this step.
TEST_F(Checks, CropCutsASquareAroundTheFaceKeptInsideThePhoto) {
  // A photo whose pixels tell their own position: R = column / 4, G = row / 4.
  auto positions = [](int cols, int rows) {
    cv::Mat photo(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
      // Dividing by 4 keeps 639 within a byte, as 159. The price is precision: columns 40 to 43
      // all read 10, so a crop shifted within such a step goes unseen.
      for (int x = 0; x < cols; ++x) photo.at<cv::Vec3b>(y, x) = cv::Vec3b(x / 4, y / 4, 7);
    }
    return photo;
  };
  struct Case {
    cv::Size photo;
    FaceInfo face;
    cv::Rect crop;    // expected, in the photo
    cv::Size fitted;  // with the 480 x 480 box
  } cases[] = {
      {{640, 480}, Face(200, 150, 100, 120), {150, 110, 200, 200}, {480, 480}},
      {{640, 480}, Face(10, 100, 100, 100), {0, 67, 167, 167}, {480, 480}},
      {{640, 480}, Face(500, 300, 130, 150), {390, 230, 250, 250}, {480, 480}},
      {{640, 200}, Face(300, 20, 150, 150), {250, 0, 250, 200}, {480, 384}},
      {{640, 640}, Face(100, 100, 180, 180), {40, 40, 300, 300}, {480, 480}},
      {{640, 640}, Face(100, 100, 180.5f, 180.5f), {40, 40, 301, 301}, {479, 479}},
      {{640, 640}, Face(100, 100, 288, 288), {4, 4, 480, 480}, {480, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.face.x << ", " << c.face.y << ", " << c.face.width << ", " << c.face.height);
    cv::Mat photo = positions(c.photo.width, c.photo.height);
    // The crop replaces the photo it is given, so the expected corner pixels have to come from a
    // copy made before.
    const cv::Mat whole = photo.clone();
    ASSERT_EQ(Engine().__doImgCropWithSize(photo, c.face, 480, 480), 0);
    EXPECT_EQ(photo.size(), c.fitted);
    // Its corners are the crop's.
    const cv::Vec3b topLeft = photo.at<cv::Vec3b>(0, 0);
    EXPECT_EQ(topLeft, whole.at<cv::Vec3b>(c.crop.y, c.crop.x));
    const cv::Vec3b bottomRight = photo.at<cv::Vec3b>(photo.rows - 1, photo.cols - 1);
    EXPECT_EQ(bottomRight, whole.at<cv::Vec3b>(c.crop.y + c.crop.height - 1, c.crop.x + c.crop.width - 1));
  }
}

// A box must lie wholly inside the photo: 541 + 100 is 641 and misses a width of 640 by one, and
// half a pixel above the top is enough to fail. NAN is a case of its own because every ordered
// comparison with it is false, so a test for "too small" or "too large" alone would let it
// through.
TEST_F(Checks, CropRefusesABoxOutsideThePhotoAndLeavesItAlone) {
  const cv::Mat original(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  const FaceInfo outside[] = {Face(-1, 100, 100, 100), Face(541, 100, 100, 100), Face(100, -0.5f, 100, 100),
                              Face(100, 381, 100, 100), Face(NAN, 100, 100, 100)};
  for (const FaceInfo& face : outside) {
    // Copying a cv::Mat shares its pixels. An unchanged data pointer after the call thus proves
    // that the photo was not replaced by a crop.
    cv::Mat photo = original;
    EXPECT_EQ(Engine().__doImgCropWithSize(photo, face, 480, 480), -1);
    EXPECT_EQ(photo.data, original.data);
    EXPECT_EQ(photo.size(), original.size());
  }
  cv::Mat photo = original;
  ::testing::internal::CaptureStdout();
  // The message gives the box by its edges, not its size: left -1, top 100, right -1 + 100 = 99,
  // bottom 100 + 100 = 200.
  EXPECT_EQ(Engine().__doImgCropWithSize(photo, Face(-1, 100, 100, 100), 480, 480), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Visagekit::__doImgCropWithSize: Img is empty or error loc: -1.000000, 100.000000, 99.000000, "
            "200.000000!\n");
  // A box exactly on the edges is taken.
  EXPECT_EQ(Engine().__doImgCropWithSize(photo, Face(540, 380, 100, 100), 480, 480), 0);
  // A fitting box without area is refused.
  cv::Mat sliver = original.clone();
  EXPECT_EQ(Engine().__doImgResize(sliver, 0, 480), -1);
  EXPECT_EQ(Engine().__doImgResize(sliver, 480, 480), 0);
}

// The configuration leaves feature saving off, so a save makes one .png and no .txt. The notice
// carries the path without extension, from which the callers derive the file names.
TEST_F(Checks, SaveWritesNewFilesOnlyAndTellsTheCallerAfterwards) {
  ASSERT_NO_FATAL_FAILURE(Start());
  cv::Mat photo(100, 120, CV_8UC3, cv::Scalar(200, 100, 50));
  float feature[128] = {};
  ASSERT_EQ(Engine().__SaveFaceInfo(photo, feature), 0);
  // The photo passed in now holds BGR.
  EXPECT_EQ(photo.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 100, 200));
  ASSERT_EQ(Notes().With(VISAGE_NOTIFY_FACE_SAVED).size(), 1u);
  const std::string first = Notes().With(VISAGE_NOTIFY_FACE_SAVED)[0].text;
  const std::string firstName = std::filesystem::path(first).filename().string();
  ASSERT_TRUE(VisageIsSavedFaceBaseName(firstName.c_str())) << first;
  EXPECT_EQ(SavedFiles(), std::vector<std::string>{firstName + ".png"});

  // A second save gets a name of its own.
  cv::Mat again(100, 120, CV_8UC3, cv::Scalar(200, 100, 50));
  ASSERT_EQ(Engine().__SaveFaceInfo(again, feature), 0);
  const std::string second = Notes().With(VISAGE_NOTIFY_FACE_SAVED).back().text;
  EXPECT_NE(second, first);
  EXPECT_EQ(SavedFiles().size(), 2u);
  EXPECT_EQ(ModeOf(second + ".png"), 0600u);
  // ReadSaved turns the file back into RGB, so the pixel must equal the one passed in, not the
  // swapped one left in the caller's photo.
  EXPECT_EQ(ReadSaved(second).at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));

  // An empty photo: nothing written, nothing said.
  Notes().Clear();
  cv::Mat empty;
  EXPECT_EQ(Engine().__SaveFaceInfo(empty, feature), -1);
  EXPECT_TRUE(Notes().Notices().empty());
}

// A name counts as free only if every file to be written can be created under it. 1000 fails on
// the photo and 1000-1 on the feature file, so both files go to 1000-2.
TEST_F(Checks, SavedFilesTakeTheNextFreeNameAndOverwriteNothing) {
  const std::string folder = saves_.Path();
  std::ofstream(folder + "/1000.png") << "other";
  std::ofstream(folder + "/1000-1.txt") << "other";
  std::string base, error;
  const std::string line = "1,2\n";
  // 1000 is taken; 1000-1 is free for the photo but not for the feature file.
  ASSERT_TRUE(Visagekit::__WriteFaceFiles(folder, 1000, "png bytes", &line, base, error)) << error;
  EXPECT_EQ(base, folder + "/1000-2");
  // The list also proves that no 1000-1.png is left behind from the attempt that failed on its
  // .txt. It is in byte order, where '-' comes before '.'.
  EXPECT_EQ(SavedFiles(), (std::vector<std::string>{"1000-1.txt", "1000-2.png", "1000-2.txt", "1000.png"}));
  EXPECT_EQ(ReadFile(folder + "/1000.png"), "other");
  EXPECT_EQ(ReadFile(folder + "/1000-1.txt"), "other");
  EXPECT_EQ(ReadFile(base + ".png"), "png bytes");
  EXPECT_EQ(ReadFile(base + ".txt"), "1,2\n");
  EXPECT_EQ(ModeOf(base + ".png"), 0600u);
  EXPECT_EQ(ModeOf(base + ".txt"), 0600u);
  // Without a feature file the photo takes the first free name.
  ASSERT_TRUE(Visagekit::__WriteFaceFiles(folder, 1000, "more", nullptr, base, error)) << error;
  // The foreign 1000-1.txt no longer matters, because this call has only a .png to create.
  EXPECT_EQ(base, folder + "/1000-1");
}

// Accepted are digits, optionally followed by one hyphen and more digits. Signs, spaces,
// extensions, path parts and a second suffix are refused, as is a null pointer.
TEST(SavedFaceName, TheFormCallersRecognise) {
  for (const char* name : {"0", "1234", "1234-2", "98765-10"}) EXPECT_TRUE(VisageIsSavedFaceBaseName(name)) << name;
  for (const char* name : {"", "-1", "12a", "1234-", "1234-x", "../1", "1-2-3", "1234.png", " 1"}) {
    EXPECT_FALSE(VisageIsSavedFaceBaseName(name)) << name;
  }
  EXPECT_FALSE(VisageIsSavedFaceBaseName(nullptr));
}

// The configuration is accepted although its folder does not exist, so the failure only shows at
// the save. It returns -2, apart from the -1 for an empty photo, and is reported in the log alone.
TEST_F(Checks, SaveIntoAFolderThatIsNotThereFailsQuietlyForTheCaller) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string missing = MissingFolder();
  ASSERT_NO_FATAL_FAILURE(Apply(ConfigSavingInto(missing)));
  Notes().Clear();
  cv::Mat photo(100, 120, CV_8UC3, cv::Scalar(200, 100, 50));
  float feature[128] = {};
  EXPECT_EQ(Engine().__SaveFaceInfo(photo, feature), -2);
  EXPECT_TRUE(Notes().With(VISAGE_NOTIFY_FACE_SAVED).empty());
  ASSERT_EQ(Notes().Lines().size(), 1u);
  // The file's name is chosen during the save and not known here, so the line is checked by its
  // beginning and its end.
  EXPECT_EQ(Notes().Lines()[0].find("Visagekit::__SaveFaceInfo: Cannot write " + missing + "/"), 0u);
  EXPECT_NE(Notes().Lines()[0].find(".png: No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace orvo::face::testing
