// Face enrolment against a stand-in engine library (fake/FakeVisage.cpp),
// copied into each test's program folder as libvisagekit.so. The stand-in
// decides by a photo's colour; see its header comment.
#include "gui/shell/face/FaceDetectionControl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "tests/gui/shell/face/FakeEngine.h"
#include "tests/support/LogCapture.h"

namespace {

namespace fs = std::filesystem;

using namespace fake_engine;

// Gives each test a program folder of its own, so that the engine library, its models, the Temp
// folder and the crops of one test cannot reach another. The engine is not installed by SetUp: a
// test that needs it calls InstallEngine, and the others start from the state without a library.
class FaceEnrolmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvo-face-XXXXXX").string();
    // mkdtemp writes the real name into `pattern`, so the folder may be taken from it only after
    // this check.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir_ / "ORVO").string()));
  }
  void TearDown() override {
    // The path is process-wide and has to be put back before the next test.
    orvo::process::SetExecutablePathForTesting(L"");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void InstallEngine() { Install(dir_); }
  int EngineCount(const char* name) { return Count(dir_, name); }
  CString Photo(const std::string& name, const cv::Scalar& colour, int width = 300, int height = 300) {
    return fake_engine::Photo(dir_ / name, colour, width, height);
  }
  CString Crop() const { return CString::FromUtf8((dir_ / "FacePicture_Crop.png").string()); }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    // directory_iterator throws on a folder that does not exist. An empty answer therefore means
    // either that nothing is left in Temp or that Temp was never made.
    if (!fs::exists(dir_ / "Temp")) return names;
    for (const auto& entry : fs::directory_iterator(dir_ / "Temp")) names.push_back(entry.path().filename().string());
    return names;
  }
  static size_t CountLines(LogCapture& log, const std::wstring& part) { return log.TimesOf(part).size(); }

  fs::path dir_;
};

TEST_F(FaceEnrolmentTest, TheEngineGetsTheProgramsRecord) {
  // No engine is installed here: the record is complete as soon as the control has been
  // constructed, without loading the library.
  CFaceDetectionControl control;
  const VisageConfig& c = control.GetConfig();
  EXPECT_EQ(c.cfgDims, 3);
  EXPECT_EQ(c.cfgInputMinWidth, 180);
  EXPECT_EQ(c.cfgInputMinHeight, 180);
  EXPECT_EQ(c.cfgOutputWidth, 480);
  EXPECT_EQ(c.cfgOutputHeight, 480);
  EXPECT_EQ(c.cfgOutputScale, 1.67f);
  EXPECT_EQ(c.cfgFaceLimitNum, 2);
  EXPECT_EQ(c.cfgFaceStdCheck, 1);
  EXPECT_EQ(c.cfgFaceLimitArea, 6400.0f);
  EXPECT_EQ(c.cfgFaceLimitScale, 0.75f);
  EXPECT_EQ(c.cfgFaceLimitRoll, 30);
  EXPECT_EQ(c.cfgFaceLimitYaw, 25);
  EXPECT_EQ(c.cfgFaceLimitPitch, 20);
  EXPECT_EQ(c.cfgFaceLimitEyeSpan, 50);
  EXPECT_EQ(c.cfgFaceFeatureSave, 0);
  EXPECT_EQ(c.cfgFaceDebug, 0);
  // Compared as std::string, so that the characters are compared and not the address of the field.
  EXPECT_EQ(std::string(c.cfgFaceInfoSavePath), (dir_ / "Temp").string());
}

TEST_F(FaceEnrolmentTest, AnAcceptedPhotoLeavesItsCheckedCropAtTheDestinationAndNothingInTemp) {
  InstallEngine();
  LogCapture log;
  CFaceDetectionControl control;
  EXPECT_EQ(control.RegisterFacePhoto(Photo("a.png", kGreen, 300, 300), Crop()), 1);
  EXPECT_EQ(EngineCount("FakeVisage_Registrations"), 2) << "the photo, then its crop";
  EXPECT_EQ(cv::imread(CString(Crop()).ToUtf8()).cols, 300);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(log.Contains(L"Visage LOG: cfgFaceInfoSavePath: " + (dir_ / "Temp").wstring() + L"."));
  EXPECT_EQ(control.GetRegisterResultText(1), L"Success");

  // Registering again leaves only the newer crop.
  EXPECT_EQ(control.RegisterFacePhoto(Photo("b.png", kGreen, 320, 320), Crop()), 1);
  EXPECT_EQ(cv::imread(CString(Crop()).ToUtf8()).cols, 320);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(EngineCount("FakeVisage_Inits"), 1) << "the engine is started once";
}

TEST_F(FaceEnrolmentTest, RefusedAndUnusablePhotos) {
  InstallEngine();
  CFaceDetectionControl control;
  // A grey picture is read in colour mode, so it has three channels.
  const fs::path grey = dir_ / "grey.png";
  ASSERT_TRUE(cv::imwrite(grey.string(), cv::Mat(200, 200, CV_8UC1, cv::Scalar(128))));
  // Has the name of a picture but not the contents, so it is the reading that has to fail.
  std::ofstream(dir_ / "notes.png") << "not a picture";
  fs::create_directories(dir_ / "folder.png");
  // The result -1 comes from the control's own checks, before the engine is asked; 0 and the error
  // code come out of the engine's answer. The smallest width and height are 180, so a photo of 179
  // x 400 is refused for its width alone.
  struct Case {
    const char* what;
    CString photo;
    int result;
    bool engineCalled;
  } cases[] = {
      {"two faces", Photo("two.png", kRed), VISAGE_ERR_FACE_NUMBER, true},
      {"no face", Photo("none.png", kBlue), 0, true},
      {"100 x 100", Photo("small.png", kGreen, 100, 100), -1, false},
      {"179 wide", Photo("narrow.png", kGreen, 179, 400), -1, false},
      {"not a picture", CString::FromUtf8((dir_ / "notes.png").string()), -1, false},
      {"a folder", CString::FromUtf8((dir_ / "folder.png").string()), -1, false},
      {"missing", CString::FromUtf8((dir_ / "missing.png").string()), -1, false},
      {"grey", CString::FromUtf8(grey.string()), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count runs on over all the cases, which share one control, so it is the difference that
    // tells. An accepted photo adds more than one, as its crop is registered too; hence "greater"
    // and not "one more".
    const int before = EngineCount("FakeVisage_Registrations");
    EXPECT_EQ(control.RegisterFacePhoto(c.photo, Crop()), c.result);
    const int after = EngineCount("FakeVisage_Registrations");
    if (c.engineCalled) {
      EXPECT_GT(after, before);
    } else {
      EXPECT_EQ(after, before) << "refused before the engine";
    }
  }
  EXPECT_TRUE(control.IsEngineAvailable());
  // The engine is running, so -1 gets the general text. Where the engine could not be started, the
  // same value gets the text about the missing engine.
  EXPECT_EQ(control.GetRegisterResultText(-1), L"Failed to add the face!");
}

TEST_F(FaceEnrolmentTest, TwoFacesShowTheirTextAndLogTheirLine) {
  InstallEngine();
  LogCapture log;
  CFaceDetectionControl control;
  const int result = control.RegisterFacePhoto(Photo("two.png", kRed), Crop());
  // The value of VISAGE_ERR_FACE_NUMBER, written out as a number to pin it.
  EXPECT_EQ(result, 0x5001);
  EXPECT_EQ(control.GetRegisterResultText(result),
            L"Failed to add the face! More than one face were detected in this photo.");
  // The log line is matched exactly as written, spelling included.
  EXPECT_EQ(CountLines(log, L"Visage Check Face number faild."), 1u);
  // A refused photo must not leave a file at the destination.
  EXPECT_FALSE(fs::exists(dir_ / "FacePicture_Crop.png"));
}

TEST_F(FaceEnrolmentTest, EveryResultHasItsText) {
  CFaceDetectionControl control;
  // GetFaceResultText goes by the number alone: -1 has its general text here although no engine is
  // installed. Numbers just past the known ones, 2 and 0x5006, give an empty text.
  const std::pair<int, const wchar_t*> texts[] = {
      {1, L"Success"},
      {0, L"Failed to add the face! No face were detected in this photo."},
      {-1, L"Failed to add the face!"},
      {0x5001, L"Failed to add the face! More than one face were detected in this photo."},
      {0x5002, L"Failed to add the face! The face in the photo is too large or too small."},
      {0x5003, L"Failed to add the face! Please use the front view of your face."},
      {0x5004, L"Failed to add the face! The face was not clear enough."},
      {0x5005, L"Failed to add the face! Please select another photo without mask."},
      {2, L""},
      {0x5006, L""},
  };
  for (const auto& [result, text] : texts) EXPECT_EQ(control.GetFaceResultText(result), text) << result;
}

TEST_F(FaceEnrolmentTest, WithoutTheEngineLibraryEnrolmentAnswersMinusOneWithOneLineSayingWhy) {
  LogCapture log;
  CFaceDetectionControl control;
  EXPECT_EQ(control.RegisterFacePhoto(Photo("a.png", kGreen), Crop()), -1);
  EXPECT_FALSE(control.IsEngineAvailable());
  EXPECT_EQ(control.GetRegisterResultText(-1), L"The face engine is not available.");
  ASSERT_EQ(CountLines(log, L"The face engine is not available"), 1u);
  EXPECT_TRUE(log.Contains(L"libvisagekit.so")) << "the line names what is missing";

  // Once the library is there, the next registration starts the engine.
  InstallEngine();
  // A failed start is not final: the same control tries again at the next registration. The count
  // of lines below stays at one, since a start that succeeds adds none.
  EXPECT_EQ(control.RegisterFacePhoto(Photo("a.png", kGreen), Crop()), 1);
  EXPECT_TRUE(control.IsEngineAvailable());
  EXPECT_EQ(CountLines(log, L"The face engine is not available"), 1u);
}

TEST_F(FaceEnrolmentTest, AnEngineThatDoesNotStartIsNotAvailable) {
  InstallEngine();
  // The file's presence is what matters, not its contents. It has to come after InstallEngine, as
  // opening a stream does not create the folders on its path.
  std::ofstream(dir_ / "models" / "face" / "broken") << "";
  LogCapture log;
  CFaceDetectionControl control;
  EXPECT_EQ(control.RegisterFacePhoto(Photo("a.png", kGreen), Crop()), -1);
  EXPECT_EQ(control.GetRegisterResultText(-1), L"The face engine is not available.");
  EXPECT_EQ(CountLines(log, L"The face engine is not available"), 1u);
  EXPECT_TRUE(log.Contains(L"Visage LOG: Fake engine: the models are broken."));
  // The photo is not passed to an engine that failed to start.
  EXPECT_EQ(EngineCount("FakeVisage_Registrations"), 0);
}

TEST_F(FaceEnrolmentTest, ASavedPictureNotInTheEnginesFolderOrNotOfItsNameFormIsNotMoved) {
  InstallEngine();
  LogCapture log;
  CFaceDetectionControl control;
  // A known text is put at the destination first, so that overwriting or deleting it would show.
  std::ofstream(dir_ / "FacePicture_Crop.png") << "the previous crop";
  for (const cv::Scalar& colour : {kYellow, kWhite}) {
    // Accepted by the engine, but its picture never reached the
    // destination: not a success.
    EXPECT_EQ(control.RegisterFacePhoto(Photo("odd.png", colour), Crop()), 0);
  }
  std::ifstream in(dir_ / "FacePicture_Crop.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous crop");
  EXPECT_EQ(fs::directory_iterator(dir_ / "Elsewhere")->path().filename(), "1000.png") << "left where it is";
  // This picture is in the right folder but has the wrong form of name, so it too stays where it
  // was saved.
  EXPECT_EQ(TempFiles(), std::vector<std::string>{"face-1001.png"});
  EXPECT_EQ(CountLines(log, L"A face picture outside the engine's folder was ignored"), 2u);
}

TEST_F(FaceEnrolmentTest, RegistrationsFromTwoThreadsEachKeepTheirOwnDestination) {
  InstallEngine();
  CFaceDetectionControl control;
  // Both sizes are above the minimum of 180 and differ, so a crop that ended up at the other
  // thread's destination is recognised by its width.
  const CString photos[] = {Photo("p0.png", kGreen, 200, 200), Photo("p1.png", kGreen, 260, 260)};
  const CString crops[] = {CString::FromUtf8((dir_ / "crop0.png").string()),
                           CString::FromUtf8((dir_ / "crop1.png").string())};
  // Each thread writes to its own row, so the results need no lock; they are checked after both
  // threads have been joined.
  int results[2][8] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // `t` is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) results[t][i] = control.RegisterFacePhoto(photos[t], crops[t]);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[t][i], 1);
    EXPECT_EQ(cv::imread(crops[t].ToUtf8()).cols, t == 0 ? 200 : 260);
  }
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
