#pragma once
// The face engine object behind the six exported functions. One object per
// process (GetVisageInstance), created while the library loads and never
// destroyed. It owns its configuration record and its four modules, which
// InitEngine creates from the model folder and DeinitEngine deletes, and the
// list of photos held by a three-photo registration.
//
// Locks: g_engineMutex guards the configuration, the modules and the held
// photos; every public operation takes it after its first test (or for its
// whole run, InitEngine and DeinitEngine) and the networks take their own
// module lock inside it.
//
// The operations with a double underscore are the registration's steps; they
// are public so that each can be checked on its own, and are called only with
// g_engineMutex held.
#include "face/api/VisageAPI.h"
#include "face/modules/FaceAlign.h"
#include "face/modules/FaceInfo.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

class DetectFaceModule;
class DetectMaskModule;
class RecognizeFaceModule;

class Visagekit {
 public:
  static constexpr const char* kSdkName = "Visage-OpenAPI";
  static constexpr const char* kSdkVersion = "4.0.1.3";
  static constexpr int kFeatureSize = 128;
  static constexpr float kDetectThreshold = 0.4f;
  // The least similarity of two faces of one person.
  static constexpr double kSimilarityThreshold = 0.85;
  // The fixed acceptance limits (the configuration's fields of the same
  // names are carried and logged only).
  static constexpr float kLimitArea = 6400.0f;
  static constexpr float kLimitEyeSpan = 50.0f;
  static constexpr float kLimitScale = 0.75f;
  static constexpr int kLimitRoll = 30;
  static constexpr int kLimitYaw = 25;
  static constexpr int kLimitPitch = 20;
  static constexpr float kLimitQuality = 100.0f;
  static constexpr double kCropScale = 1.67;

  using Feature = std::array<float, kFeatureSize>;

  Visagekit();
  virtual ~Visagekit();
  Visagekit(const Visagekit&) = delete;
  Visagekit& operator=(const Visagekit&) = delete;

  // --- Lifecycle (the exported functions' targets) ---
  int InitEngine(const char* pAllModelsRootPath, VisageCallBack* cb);
  int DeinitEngine();
  int UpdateConfig(VisageConfig cfg);
  int DoRegFaceSingle(unsigned char* rgbData, int width, int height);
  int DoRegFaceLoop(unsigned char* rgbData, int width, int height, bool restart);
  int DoCheckRegFace();

  // --- Log sink: standard output and, when set, the callback ---
  // The line is the formatted text cut to 1021 characters, plus a newline; a
  // null or empty format writes nothing.
  [[gnu::format(printf, 3, 4)]] void __Log(int level, const char* fmt, ...);

  // --- Acceptance checks: 0 accept, -1 refuse (notified where a face was judged) ---
  int __FaceSizeCheck(const cv::Mat& image, const FaceInfo* face);
  int __FacePoseCheck(const cv::Mat& image, FaceInfo* face);
  int __FaceQualityCheck(const cv::Mat& image, const FaceInfo* face);
  int __FaceMaskCheck(const cv::Mat& image);

  // --- Feature, crop and save ---
  // The 128-value feature of the face aligned onto the 112 x 112 reference.
  // 0, or -1 (buffer untouched) when the photo is empty, the alignment fails
  // or the recogniser refuses.
  int __GetFaceFeature(const cv::Mat& photo, const FaceInfo& face, float* feature);
  // Replaces `photo` by the square around the face box (side x 1.67, kept
  // inside the photo) fitted into the output box. 0; -1 with the photo
  // unchanged (box refused) or empty (empty crop).
  int __doImgCropWithSize(cv::Mat& photo, const FaceInfo& face, int outputWidth, int outputHeight);
  // Resizes `photo` to fit the box, keeping its aspect. 0; -1 for an empty
  // photo or a box side below 1.
  int __doImgResize(cv::Mat& photo, int outputWidth, int outputHeight);
  // Writes the photo (RGB; converted to BGR in place) as a new PNG file in the
  // save folder and, when configured, the feature file beside it, then sends
  // VISAGE_NOTIFY_FACE_SAVED with the base path. 0; -1 for an empty photo
  // (nothing written, no log); -2 when a file cannot be written (logged,
  // nothing left behind, no notification).
  int __SaveFaceInfo(cv::Mat& photo, const float* feature);
  // Creates `<folder>/<stamp>.png` (and `.txt` with `featureLine` when given)
  // as new files of mode 0600; when a name is taken, `<stamp>-1`, `<stamp>-2`...
  // `base` receives the path without extension. false with `error` when a
  // file cannot be written (nothing of the try is left) or no name is free.
  static bool __WriteFaceFiles(const std::string& folder, long long stamp, const std::string& png,
                               const std::string* featureLine, std::string& base, std::string& error);

  // --- Read access for tests ---
  bool IsInited() const { return inited.load() != 0; }
  int HeldFaces() const { return lastIndex.load() + 1; }
  const cv::Mat& HeldImage(int index) const { return regFaceImages[index]; }
  const VisageConfig* Config() const { return config.get(); }

 protected:
  // How one photo fared on the road shared by both registration modes.
  struct PhotoResult {
    bool passed = false;  // every check passed: `crop` and `feature` hold the face
    int result = 0;       // otherwise the registration's result
    cv::Mat crop;         // the fitted face crop (RGB)
    Feature feature{};
  };

  // Steps 5 to 13 of a registration on the engine's own copy of the photo:
  // image test, detection, orientation, checks, feature, crop, mask check.
  // `width` and `height` are the caller's, for the image test's log line.
  PhotoResult __RunPipeline(cv::Mat& photo, int width, int height, const char* func);
  // The debug dump of the photo under `name` in the save folder (mode 0600).
  void __DumpDebugPhoto(const cv::Mat& photo, const std::string& name);
  // Copies the caller's pixels, refusing sizes that cannot describe a buffer.
  static bool __CopyPhoto(const unsigned char* rgbData, int width, int height, cv::Mat& photo);
  // The detection of step 6 (and after the orientation correction): 1 one
  // face, 0 none, else the registration's result (notified).
  int __DetectOneFace(const cv::Mat& photo, std::vector<FaceInfo>& faces, const char* func);
  // The first step of the pose and quality checks: an image, a face with its
  // five key points, an aligner; otherwise logged (no notification) and false.
  bool __CanJudgeFace(const cv::Mat& image, const FaceInfo* face, const char* func);
  // The save of an accepted face with the driver's verdict: 1 saved; 0 (logged)
  // when the photo is empty or a file cannot be written.
  int __SaveAccepted(cv::Mat& photo, const float* feature, const char* func);
  // Sends a notification to the callback, if any.
  void __Notify(int code, int value, const char* text);
  // The sink's work, towards `target` (may be null: standard output only).
  void __LogV(VisageCallBack* target, int level, const char* fmt, va_list args);
  [[gnu::format(printf, 4, 5)]] void __LogTo(VisageCallBack* target, int level, const char* fmt, ...);
  void __ResetRegFaceList();
  int __PreheatAllModel();
  int __SetEngine(const VisageConfig& cfg);
  // Deletes every module and the configuration; inited becomes 0.
  void __ReleaseAll();

  // inited, callBack, the detector's address and lastIndex are read by the
  // first tests before g_engineMutex is taken, so they are atomic; they are
  // written only with the lock held.
  std::atomic<int> inited{0};
  std::unique_ptr<VisageConfig> config;
  std::atomic<VisageCallBack*> callBack{nullptr};
  std::unique_ptr<FaceAlign> faceAlign;
  // Owned (deleted by __ReleaseAll).
  std::atomic<DetectFaceModule*> detectFace{nullptr};
  std::unique_ptr<DetectMaskModule> detectMask;
  std::unique_ptr<RecognizeFaceModule> recognizeFace;
  std::vector<std::unique_ptr<Feature>> regFaceFeatures;
  std::vector<cv::Mat> regFaceImages;
  std::atomic<int> lastIndex{-1};
};

// The engine object of the process.
class visage : public Visagekit {
 public:
  visage() = default;
  ~visage() override = default;
};

visage* GetVisageInstance();
