/*
 * Drives the process's single engine through the exported functions and records what it reports
 * back. Start() de-initialises the engine, writes a model folder, initialises from it and applies
 * a configuration, and TearDown() de-initialises again, so tests do not inherit a running engine.
 * Notifications from any thread end up in one recorder behind a mutex, and its queries work on
 * copies. The remaining helpers read back the files that a save produced.
 */
#include "tests/face/engine/EngineTest.h"

#include "face/api/Locks.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

namespace orvo::face::testing {

namespace {

// Asked from another thread: a thread may not test a lock it holds itself.
bool HeldElsewhere(std::mutex& m) {
  // get() waits for the probing thread, so the answer describes the moment of the notification,
  // while the notifying thread is still inside the callback.
  return std::async(std::launch::async,
                    [&m] {
                      if (!m.try_lock()) return true;
                      m.unlock();
                      return false;
                    })
      .get();
}

}  // namespace

void Recorder::OnNotify(int code, int value, int reserved, const char* text) {
  Notice notice{code, value, reserved, text != nullptr ? text : "<null>"};
  // The probe runs before mutex_ is taken, so the recorder holds no lock of its own while it tests
  // the engine's.
  if (probeLocks) {
    notice.engineLocked = HeldElsewhere(g_engineMutex);
    notice.moduleLocked =
        HeldElsewhere(g_detectMutex) || HeldElsewhere(g_alignMutex) || HeldElsewhere(g_recognizeMutex);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.push_back(std::move(notice));
}

std::vector<Notice> Recorder::Notices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_;
}

std::vector<Notice> Recorder::With(int code) const {
  std::vector<Notice> found;
  // Notices() locks and returns a copy. This method must not lock mutex_ itself, since a
  // std::mutex cannot be taken twice by one thread.
  for (const Notice& n : Notices()) {
    if (n.code == code) found.push_back(n);
  }
  return found;
}

std::vector<std::string> Recorder::Lines() const {
  std::vector<std::string> lines;
  for (const Notice& n : With(VISAGE_NOTIFY_LOG)) lines.push_back(n.text);
  return lines;
}

bool Recorder::Logged(const std::string& part) const {
  for (const std::string& line : Lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

void Recorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.clear();
  probeLocks = false;
}

Recorder& TheRecorder() {
  static Recorder* const recorder = new Recorder();
  return *recorder;
}

void EngineTest::TearDown() {
  VisageAPI_DeinitEngine();
  // Comes after the de-initialisation, which writes a log line of its own.
  Notes().Clear();
}

void EngineTest::Start(const EngineModels& models) {
  // An initialised engine answers a new initialisation with 0 and keeps its state, so without this
  // step the new models would be ignored.
  VisageAPI_DeinitEngine();
  models_ = std::make_unique<TempModelFolder>();
  ASSERT_TRUE(WriteEngineModels(models_->Path(), models)) << "designed models not written";
  ASSERT_EQ(VisageAPI_InitEngine(models_->Path().c_str(), &Notes()), 0);
  ASSERT_NO_FATAL_FAILURE(Apply(Config()));
  // Drops the lines of initialisation and configuration, so a test sees only what it causes. It
  // also switches probeLocks off.
  Notes().Clear();
}

VisageConfig EngineTest::Config() const { return ConfigSavingInto(saves_.Path()); }

VisageConfig EngineTest::ConfigSavingInto(const std::string& folder) {
  VisageConfig cfg = VisageDefaultConfig();
  std::strncpy(cfg.cfgFaceInfoSavePath, folder.c_str(), sizeof cfg.cfgFaceInfoSavePath - 1);
  return cfg;
}

void EngineTest::Apply(const VisageConfig& cfg) { ASSERT_EQ(VisageAPI_UpdateConfig(cfg), 0); }

int EngineTest::Single(const cv::Mat& photo) { return VisageAPI_DoRegFaceSingle(photo.data, photo.cols, photo.rows); }

int EngineTest::Loop(const cv::Mat& photo, bool restart) {
  return VisageAPI_DoRegFaceLoop(photo.data, photo.cols, photo.rows, restart);
}

std::vector<std::string> EngineTest::SavedFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(saves_.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

cv::Mat EngineTest::ReadSaved(const std::string& basePath) {
  const cv::Mat bgr = cv::imread(basePath + ".png", cv::IMREAD_COLOR);
  cv::Mat rgb;
  // An unreadable file gives an empty image, because cvtColor throws on empty input.
  if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  // A missing file gives 0, which no expected mode equals.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace orvo::face::testing
