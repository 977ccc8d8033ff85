#pragma once
// What the whole-engine tests share: a callback that records every
// notification, and a fixture that starts the process's engine on a folder of
// designed models with its own save folder.
#include "face/api/VisageAPI.h"
#include "face/api/Visagekit.h"
#include "tests/face/support/EngineScenes.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvo::face::testing {

struct Notice {
  int code = 0;
  int value = 0;
  int reserved = 0;
  std::string text;
  // Whether g_engineMutex, and any of the three module locks, were held when
  // it arrived (recorded only while Recorder::probeLocks is set).
  bool engineLocked = false;
  bool moduleLocked = false;
};

class Recorder : public VisageCallBack {
 public:
  void OnNotify(int code, int value, int reserved, const char* text) override;

  std::vector<Notice> Notices() const;
  // The notices with this code, in order.
  std::vector<Notice> With(int code) const;
  // The texts of the log lines, in order.
  std::vector<std::string> Lines() const;
  // Whether a log line contains `part`.
  bool Logged(const std::string& part) const;
  void Clear();

  bool probeLocks = false;

 private:
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
};

// The callback of every test of the process. Never destroyed: the engine
// keeps its callback after de-initialisation.
Recorder& TheRecorder();

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // (Re)starts the engine on `models` and applies Config(); fails the test
  // when either does not succeed.
  void Start(const EngineModels& models = {});
  // The default configuration with this test's save folder, or with `folder`.
  VisageConfig Config() const;
  static VisageConfig ConfigSavingInto(const std::string& folder);
  // A missing folder inside the save folder, for saves that must fail.
  std::string MissingFolder() const { return saves_.Path() + "/missing"; }
  void Apply(const VisageConfig& cfg);

  static int Single(const cv::Mat& photo);
  static int Loop(const cv::Mat& photo, bool restart = false);

  // The files of the save folder, by name.
  std::vector<std::string> SavedFiles() const;
  // The saved face photo whose base path a 0x4002 notice named, RGB.
  static cv::Mat ReadSaved(const std::string& basePath);

  static Visagekit& Engine() { return *GetVisageInstance(); }
  static Recorder& Notes() { return TheRecorder(); }

  std::unique_ptr<TempModelFolder> models_;
  TempModelFolder saves_;
};

// A file's permission bits.
unsigned ModeOf(const std::string& path);
// A file's whole content.
std::string ReadFile(const std::string& path);

}  // namespace orvo::face::testing
