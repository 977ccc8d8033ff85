// The engine's life through the exported functions: initialisation from a
// model folder, its failures, de-initialisation, the configuration record and
// the log sink.
#include "tests/face/engine/EngineTest.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace orvo::face::testing {
namespace {

// Keeps a model folder apart from the one Start() uses, so that tests can call
// VisageAPI_InitEngine themselves and watch its result and its messages.
class Lifecycle : public EngineTest {
 protected:
  // A complete model folder that the test may spoil.
  std::string WriteModels(const EngineModels& models = {}) {
    // Each call replaces the folder of the call before. The check below is an EXPECT because
    // gtest's ASSERT macros only work in functions that return void.
    folder_ = std::make_unique<TempModelFolder>();
    EXPECT_TRUE(WriteEngineModels(folder_->Path(), models));
    return folder_->Path();
  }
  std::unique_ptr<TempModelFolder> folder_;
};

// A second callback, to tell which one hears what.
class Quiet : public VisageCallBack {
 public:
  void OnNotify(int, int, int, const char* text) override { heard.push_back(text); }
  std::vector<std::string> heard;
};

Quiet& Second() {
  static Quiet* const quiet = new Quiet();  // the engine may keep it
  return *quiet;
}

// A successful initialisation gives exactly one notice, the ready line, and installs the default
// configuration without a call to VisageAPI_UpdateConfig.
TEST_F(Lifecycle, InitialisesFromTheModelFolderAndSaysSo) {
  const std::string folder = WriteModels();
  ASSERT_EQ(VisageAPI_InitEngine(folder.c_str(), &Notes()), 0);
  EXPECT_TRUE(Engine().IsInited());
  const std::vector<Notice> notices = Notes().Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].code, VISAGE_NOTIFY_LOG);
  EXPECT_EQ(notices[0].value, 6);
  EXPECT_EQ(notices[0].text, "InitEngine ready, Name: Visage-OpenAPI, Version: 4.0.1.3\n\n");
  // The defaults are installed.
  const VisageConfig* cfg = Engine().Config();
  ASSERT_NE(cfg, nullptr);
  // The cast to a const reference allows the address of the returned record to be taken; it lives
  // until the end of the full expression, long enough for memcmp.
  EXPECT_EQ(std::memcmp(cfg, &static_cast<const VisageConfig&>(VisageDefaultConfig()), sizeof *cfg), 0);
}

TEST_F(Lifecycle, BadArgumentsFailBeforeAnythingIsLoaded) {
  const std::string folder = WriteModels();
  EXPECT_EQ(VisageAPI_InitEngine(folder.c_str(), nullptr), -1);
  // The caller that gave a callback hears why its call failed.
  EXPECT_EQ(VisageAPI_InitEngine("", &Notes()), -1);
  EXPECT_EQ(VisageAPI_InitEngine(nullptr, &Notes()), -1);
  // Three calls failed but two lines arrived, because the first call gave no callback to report
  // to.
  ASSERT_EQ(Notes().Lines().size(), 2u);
  // The address of the empty string differs from run to run, so the line is compared only up to
  // "0x". A null pointer prints as (nil) and can be compared whole.
  EXPECT_EQ(Notes().Lines()[0].find("Visagekit::InitEngine: Bad parameters, pAllModelsRootPath(0x"), 0u);
  EXPECT_EQ(Notes().Lines()[1], "Visagekit::InitEngine: Bad parameters, pAllModelsRootPath((nil)) is empty\n");
  EXPECT_FALSE(Engine().IsInited());

  // On an initialised engine a null callback still fails and changes nothing.
  ASSERT_EQ(VisageAPI_InitEngine(folder.c_str(), &Notes()), 0);
  Notes().Clear();
  // The callback is tested before the engine's state, so this fails where an empty path on an
  // initialised engine returns 0. The complaint reaches the callback already installed.
  EXPECT_EQ(VisageAPI_InitEngine(folder.c_str(), nullptr), -1);
  EXPECT_EQ(Notes().Lines(), std::vector<std::string>{"Visagekit::InitEngine: Bad parameters,cb((nil)) is empty\n"});
  EXPECT_TRUE(Engine().IsInited());
}

// Each case lacks one model, so the loading stops at a different point, after different modules
// have been loaded. Whatever the point, the engine must end up uninitialised, without a
// configuration and with one line giving the reason.
TEST_F(Lifecycle, AMissingOrUnfitModelFailsWithItsReasonAndLeavesNothingLoaded) {
  struct Case {
    const char* leaveOut;
    const char* line;
  } cases[] = {
      {"face_landmarks", "load detect facekps module from mem failed: "},
      {"face_detector", "load DetectFace module from mem failed: "},
      {"face_mask_detection", "load DetectMask module from mem failed: "},
      {"face_recognizer", "load RecognizeFace module from mem failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaveOut);
    EngineModels models;
    models.leaveOut = c.leaveOut;
    const std::string folder = WriteModels(models);
    Notes().Clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VisageAPI_InitEngine(folder.c_str(), &Notes()), -1);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Engine().IsInited());
    EXPECT_EQ(Engine().Config(), nullptr);
    ASSERT_EQ(Notes().Lines().size(), 1u);
    const std::string line = Notes().Lines()[0];
    // Only the beginning is compared: module, folder and model name. What follows the name is left
    // open.
    EXPECT_EQ(line.find(std::string("Visagekit::InitEngine: ") + c.line + folder + "/" + c.leaveOut), 0u) << line;
    // The same line goes to standard output as well as to the callback.
    EXPECT_NE(printed.find(line), std::string::npos);
    // A registration finds no engine.
    EXPECT_EQ(Single(FacePhoto()), -1);
  }
  // The folder the desktop program passed in the past: no models at all.
  Notes().Clear();
  EXPECT_EQ(VisageAPI_InitEngine("/NoNeedLocalModel/", &Notes()), -1);
  // This folder ends in a slash and the others do not, yet the path has a single slash in both
  // cases. With no models at all, the one named is face_landmarks.
  EXPECT_TRUE(Notes().Logged("/NoNeedLocalModel/face_landmarks.onnx"));
  // A complete folder then works.
  EXPECT_EQ(VisageAPI_InitEngine(WriteModels().c_str(), &Notes()), 0);
}

// Here the models load but the warm-up fails, since it expects no face in its blank image. A
// failure this late must undo the initialisation as completely as a missing file does.
TEST_F(Lifecycle, ADetectorThatFindsAFaceInABlankImageIsRefused) {
  const std::string folder = WriteModels();
  DetectorMaps everywhere = DetectorMaps::Empty();
  everywhere.SetAnchor(0, 30, 30, 0, 0.9f, {4, 4, 4, 4}, {});
  // Written after the complete set, so that the other models stay usable and the detector alone
  // causes the failure.
  ASSERT_TRUE(WriteConstantDetector(folder, everywhere));
  EXPECT_EQ(VisageAPI_InitEngine(folder.c_str(), &Notes()), -1);
  EXPECT_EQ(Notes().Lines(), std::vector<std::string>{"Visagekit::__PreheatAllModel: Warm up fail! (DetectAlive)\n"});
  EXPECT_FALSE(Engine().IsInited());
  EXPECT_EQ(Single(FacePhoto()), -1);
}

// The second call reports success but changes nothing: the line goes to the first callback, the
// new one hears nothing and the width stays 320 instead of returning to the default 480.
TEST_F(Lifecycle, ASecondInitialisationKeepsTheFirstCallbackAndConfiguration) {
  ASSERT_NO_FATAL_FAILURE(Start());
  VisageConfig cfg = Config();
  cfg.cfgOutputWidth = 320;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  Notes().Clear();
  // Even with an empty path: the state is tested first.
  EXPECT_EQ(VisageAPI_InitEngine("", &Second()), 0);
  EXPECT_EQ(Notes().Lines(), std::vector<std::string>{"Visagekit::InitEngine: already inited!\n"});
  EXPECT_EQ(Notes().With(VISAGE_NOTIFY_LOG)[0].value, 4);
  EXPECT_TRUE(Second().heard.empty());
  EXPECT_EQ(Engine().Config()->cfgOutputWidth, 320);
}

// De-initialising returns 0 whether or not there was anything to release; only the log line tells
// the two apart. The configuration goes with the engine while the callback stays.
TEST_F(Lifecycle, DeinitialisationReleasesAndAnewInitialisationStartsFromTheDefaults) {
  // Before any initialisation, and twice.
  EXPECT_EQ(VisageAPI_DeinitEngine(), 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  VisageConfig cfg = Config();
  cfg.cfgFaceFeatureSave = 1;
  ASSERT_NO_FATAL_FAILURE(Apply(cfg));
  Notes().Clear();
  EXPECT_EQ(VisageAPI_DeinitEngine(), 0);
  EXPECT_EQ(VisageAPI_DeinitEngine(), 0);
  EXPECT_EQ(Notes().Lines(), (std::vector<std::string>{"Visagekit::DeinitEngine: Finish deinited!\n",
                                                       "Visagekit::DeinitEngine: Already deinited!\n"}));
  for (const Notice& n : Notes().Notices()) EXPECT_EQ(n.value, 6);
  EXPECT_FALSE(Engine().IsInited());
  EXPECT_EQ(Engine().Config(), nullptr);

  // The kept callback hears the refusals of later calls.
  Notes().Clear();
  EXPECT_EQ(VisageAPI_UpdateConfig(cfg), -1);
  EXPECT_EQ(VisageAPI_DoCheckRegFace(), -1);
  ASSERT_EQ(Notes().Lines().size(), 2u);
  EXPECT_EQ(Notes().Lines()[0], "Not init yet\n");
  EXPECT_EQ(Notes().With(VISAGE_NOTIFY_LOG)[0].value, 3);

  ASSERT_EQ(VisageAPI_InitEngine(WriteModels().c_str(), &Notes()), 0);
  // The value 1 applied before the de-initialisation must not survive it.
  EXPECT_EQ(Engine().Config()->cfgFaceFeatureSave, 0);
}

// Holds only while the process has not yet given the engine a callback. Once one is kept, it hears
// this line too, as the test above shows.
TEST_F(Lifecycle, ConfigurationBeforeInitialisationGoesToStandardOutputOnly) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(VisageAPI_UpdateConfig(VisageDefaultConfig()), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Not init yet\n");
  EXPECT_TRUE(Notes().Notices().empty());
}

TEST_F(Lifecycle, AppliedConfigurationIsLoggedFieldByField) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Set after Start(), whose final Clear() would switch it off again.
  Notes().probeLocks = true;
  EXPECT_EQ(VisageAPI_UpdateConfig(VisageDefaultConfig()), 0);
  const std::string p = "#AI# qnqn Visagekit::__SetEngine: ";
  const std::vector<std::string> expected = {
      p + "sdkRevision: 4.0.1.3\n\n",   p + "cfgDims: 3\n\n",
      p + "cfgInputMinWidth: 180\n\n",  p + "cfgInputMinHeight: 180\n\n",
      p + "cfgOutputWidth: 480\n\n",    p + "cfgOutputScale: 1.670000\n\n",
      p + "cfgFaceLimitNum: 2\n\n",     p + "cfgFaceStdCheck: 1\n\n",
      p + "cfgFaceLimitArea: 6400\n\n", p + "cfgFaceLimitScale: 0.750000\n\n",
      p + "cfgFaceLimitRoll: 30\n\n",   p + "cfgFaceLimitYaw: 25\n\n",
      p + "cfgFaceLimitPitch: 20\n\n",  p + "cfgFaceLimitEyeSpan: 50\n\n",
      p + "cfgFaceFeatureSave: 0\n\n",  p + "cfgFaceDebug: 0\n\n",
      p + "cfgFaceInfoSavePath: \n\n",
  };
  // Compares the whole list, so the order of the lines and their double newlines are fixed as
  // well. A new logged field needs its line here.
  EXPECT_EQ(Notes().Lines(), expected);
  for (const Notice& n : Notes().Notices()) {
    EXPECT_EQ(n.value, 3);
    EXPECT_EQ(n.reserved, 0);
    // The callback runs while g_engineMutex is held. A callback that called an exported function
    // taking this lock would wait for itself.
    EXPECT_TRUE(n.engineLocked);
  }
  EXPECT_EQ(
      std::memcmp(Engine().Config(), &static_cast<const VisageConfig&>(VisageDefaultConfig()), sizeof(VisageConfig)),
      0);
}

TEST_F(Lifecycle, RecordsOutsideTheLimitsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // A copy, because Config() points at the engine's own record and would show any change on both
  // sides of the comparison.
  const VisageConfig kept = *Engine().Config();
  VisageConfig unterminated = Config();
  // Fills the array to its last byte, which leaves no terminator; reading such a path as a string
  // would run past its end.
  std::memset(unterminated.cfgFaceInfoSavePath, 'a', sizeof unterminated.cfgFaceInfoSavePath);
  VisageConfig noWidth = Config();
  noWidth.cfgOutputWidth = 0;
  VisageConfig hugeHeight = Config();
  hugeHeight.cfgOutputHeight = kVisageMaxOutputSide + 1;
  for (const VisageConfig& bad : {unterminated, noWidth, hugeHeight}) {
    Notes().Clear();
    EXPECT_EQ(VisageAPI_UpdateConfig(bad), -1);
    ASSERT_EQ(Notes().Lines().size(), 1u);
    EXPECT_EQ(Notes().Lines()[0].find("Visagekit::UpdateConfig: Bad parameters, "), 0u);
    // The whole record is compared, so a refused configuration must not be taken over even in
    // part.
    EXPECT_EQ(std::memcmp(Engine().Config(), &kept, sizeof kept), 0);
  }
  VisageConfig largest = Config();
  largest.cfgOutputWidth = largest.cfgOutputHeight = kVisageMaxOutputSide;
  // The largest side is itself allowed; one more, as in hugeHeight, is refused.
  EXPECT_EQ(VisageAPI_UpdateConfig(largest), 0);
}

TEST_F(Lifecycle, LongLinesAreCutAndEmptyFormatsWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The path line of a 1023-character folder is longer than a line may be.
  VisageConfig cfg = Config();
  std::memset(cfg.cfgFaceInfoSavePath, 'a', 1023);
  cfg.cfgFaceInfoSavePath[1023] = '\0';
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(VisageAPI_UpdateConfig(cfg), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string line = Notes().Lines().back();
  // The full line would have 55 + 1023 + 2 = 1080 characters. It is cut to 1022: the 55 of the
  // prefix, 966 times 'a', and a newline that is kept at the end so the next line starts on its
  // own.
  ASSERT_EQ(line.size(), 1022u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.substr(0, 55), "#AI# qnqn Visagekit::__SetEngine: cfgFaceInfoSavePath: ");
  EXPECT_EQ(line.substr(55, 1021 - 55), std::string(1021 - 55, 'a'));
  EXPECT_NE(printed.find(line), std::string::npos);

  Notes().Clear();
  const char* empty = "";
  ::testing::internal::CaptureStdout();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat"
  // An empty and a null format must both return before anything is printed or sent to the
  // callback.
  Engine().__Log(3, empty);
  Engine().__Log(3, nullptr);
#pragma GCC diagnostic pop
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(Notes().Notices().empty());
}

// The first run mixes registrations with configuration updates, the second with a
// de-initialisation. Every call must end as saved or refused, whatever the order in which the
// threads get their turn.
TEST_F(Lifecycle, CallsFromSeveralThreadsAreSerialisedEvenAgainstDeinitialisation) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const cv::Mat photo = FacePhoto();
  std::atomic<int> saved{0}, refused{0}, other{0};
  // `threads` registering `photos` photos each, beside `also`.
  auto run = [&](int threads, int photos, const std::function<void()>& also) {
    // The counters serve both runs, so they start from zero each time. They are read only after
    // run() has joined its threads.
    saved = refused = other = 0;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&] {
        for (int i = 0; i < photos; ++i) {
          // Each call gets its own copy of the pixels, so no two threads share a buffer.
          const int result = Single(photo.clone());
          (result == 1 ? saved : result == -1 ? refused : other)++;
        }
      });
    }
    running.emplace_back(also);
    for (std::thread& t : running) t.join();
  };
  run(3, 3, [&] {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(VisageAPI_UpdateConfig(Config()), 0);
  });
  // 3 threads with 3 photos each make 9. The updates keep the same save folder, so none may cost a
  // registration, and 9 files mean that no two saves shared a name.
  EXPECT_EQ(saved.load(), 9);
  EXPECT_EQ(static_cast<int>(Notes().With(VISAGE_NOTIFY_FACE_SAVED).size()), 9);
  EXPECT_EQ(SavedFiles().size(), 9u);

  // A de-initialisation in the middle of registrations waits for the one
  // running; those after it are refused.
  run(2, 4, [] { EXPECT_EQ(VisageAPI_DeinitEngine(), 0); });
  // How many of the 2 x 4 = 8 calls come before the de-initialisation depends on timing, so only
  // the sum is fixed.
  EXPECT_EQ(saved.load() + refused.load(), 8);
  EXPECT_EQ(other.load(), 0);
  EXPECT_FALSE(Engine().IsInited());
}

}  // namespace
}  // namespace orvo::face::testing
