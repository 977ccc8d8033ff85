#pragma once
// The face engine's interface: the one header that the engine library
// (libvisagekit.so) and its callers share. It needs nothing but the C++
// standard library, so the desktop program includes it without OpenCV.
//
// A caller either links the library or loads it at run time with dlopen and
// looks the six functions up by name (kVisageExportNames, the *_Fn types).
//
// Calling order: VisageAPI_InitEngine once; VisageAPI_UpdateConfig; then any
// number of VisageAPI_DoRegFaceSingle calls, or rounds of three
// VisageAPI_DoRegFaceLoop calls followed by VisageAPI_DoCheckRegFace;
// VisageAPI_DeinitEngine last. Every call runs on the caller's thread and
// every notification arrives synchronously inside the call that causes it.
// The configuration update and the registration calls deliver their
// notifications while the engine's (non-recursive) lock is held, so
// VisageCallBack::OnNotify must not call VisageAPI_UpdateConfig or any
// registration function.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// --- Notification and result codes ---

// Notification: one log line. value = its level (3 error or detail, 4
// verdict or warning, 6 lifecycle); text = the line, ending in a newline.
inline constexpr int VISAGE_NOTIFY_LOG = 0x4001;
// Notification: a face was saved. value = 1; text = the base path of the
// saved files without extension: the photo is text + ".png", the feature
// file (when asked for) text + ".txt". Sent only once the files are written.
inline constexpr int VISAGE_NOTIFY_FACE_SAVED = 0x4002;
// Refusals of a registration photo, sent as a notification (text empty) and
// then returned as the registration's result.
// value = the number of faces found (two or more).
inline constexpr int VISAGE_ERR_FACE_NUMBER = 0x5001;
// value = -1 face too small, +1 face too large.
inline constexpr int VISAGE_ERR_FACE_SIZE = 0x5002;
// value = -1: head turned, tilted or nodded too far, or its landmarks not found.
inline constexpr int VISAGE_ERR_FACE_POSE = 0x5003;
// value = -1: face not sharp enough.
inline constexpr int VISAGE_ERR_FACE_QUALITY = 0x5004;
// value = the number of masked faces, or -1 when the mask detector refused the image.
inline constexpr int VISAGE_ERR_FACE_MASK = 0x5005;

// --- Configuration record ---

// Passed by value across the library boundary: its layout is fixed (checked
// below). The engine keeps a copy; VisageAPI_UpdateConfig replaces it whole.
struct VisageConfig {
  int32_t cfgDims;              // channel count a photo must have (3)
  int32_t cfgInputMinWidth;     // smallest accepted photo width (180)
  int32_t cfgInputMinHeight;    // smallest accepted photo height (180)
  int32_t cfgOutputWidth;       // box the saved face photo is fitted into (480),
  int32_t cfgOutputHeight;      // 1..kVisageMaxOutputSide each (480)
  float cfgOutputScale;         // carried and logged only (1.67)
  int32_t cfgFaceLimitNum;      // most faces one detection returns (2)
  int32_t cfgFaceStdCheck;      // carried and logged only (1)
  float cfgFaceLimitArea;       // carried and logged only (6400)
  float cfgFaceLimitScale;      // carried and logged only (0.75)
  int32_t cfgFaceLimitRoll;     // carried and logged only (30)
  int32_t cfgFaceLimitYaw;      // carried and logged only (25)
  int32_t cfgFaceLimitPitch;    // carried and logged only (20)
  int32_t cfgFaceLimitEyeSpan;  // carried and logged only (50)
  int32_t cfgFaceFeatureSave;   // nonzero: write the feature file beside the photo (0)
  // Folder of the saved photos, feature files and debug dumps, UTF-8, zero
  // terminated within the field (a record without the zero is refused).
  char cfgFaceInfoSavePath[1024];
  int32_t cfgFaceDebug;  // nonzero: dump every input photo as a PNG (0)
};

static_assert(std::is_standard_layout_v<VisageConfig> && std::is_trivially_copyable_v<VisageConfig>);
static_assert(sizeof(float) == 4 && alignof(VisageConfig) == 4);
static_assert(sizeof(VisageConfig) == 1088);
static_assert(offsetof(VisageConfig, cfgDims) == 0);
static_assert(offsetof(VisageConfig, cfgInputMinWidth) == 4);
static_assert(offsetof(VisageConfig, cfgInputMinHeight) == 8);
static_assert(offsetof(VisageConfig, cfgOutputWidth) == 12);
static_assert(offsetof(VisageConfig, cfgOutputHeight) == 16);
static_assert(offsetof(VisageConfig, cfgOutputScale) == 20);
static_assert(offsetof(VisageConfig, cfgFaceLimitNum) == 24);
static_assert(offsetof(VisageConfig, cfgFaceStdCheck) == 28);
static_assert(offsetof(VisageConfig, cfgFaceLimitArea) == 32);
static_assert(offsetof(VisageConfig, cfgFaceLimitScale) == 36);
static_assert(offsetof(VisageConfig, cfgFaceLimitRoll) == 40);
static_assert(offsetof(VisageConfig, cfgFaceLimitYaw) == 44);
static_assert(offsetof(VisageConfig, cfgFaceLimitPitch) == 48);
static_assert(offsetof(VisageConfig, cfgFaceLimitEyeSpan) == 52);
static_assert(offsetof(VisageConfig, cfgFaceFeatureSave) == 56);
static_assert(offsetof(VisageConfig, cfgFaceInfoSavePath) == 60);
static_assert(offsetof(VisageConfig, cfgFaceDebug) == 1084);

// The largest output box side VisageAPI_UpdateConfig accepts.
inline constexpr int32_t kVisageMaxOutputSide = 8192;

// The engine's default configuration, which VisageAPI_InitEngine installs.
// The save folder is empty: a caller sets it before applying the record.
inline VisageConfig VisageDefaultConfig() {
  VisageConfig cfg{};
  cfg.cfgDims = 3;
  cfg.cfgInputMinWidth = 180;
  cfg.cfgInputMinHeight = 180;
  cfg.cfgOutputWidth = 480;
  cfg.cfgOutputHeight = 480;
  cfg.cfgOutputScale = 1.67f;
  cfg.cfgFaceLimitNum = 2;
  cfg.cfgFaceStdCheck = 1;
  cfg.cfgFaceLimitArea = 6400.0f;
  cfg.cfgFaceLimitScale = 0.75f;
  cfg.cfgFaceLimitRoll = 30;
  cfg.cfgFaceLimitYaw = 25;
  cfg.cfgFaceLimitPitch = 20;
  cfg.cfgFaceLimitEyeSpan = 50;
  cfg.cfgFaceFeatureSave = 0;
  cfg.cfgFaceDebug = 0;
  return cfg;
}

// --- Saved face files ---

// The name the engine gives a saved face (the part of the notified base path
// after the last "/"): decimal digits (milliseconds since the library was
// loaded), then, when that name was taken, "-" and more digits ("1234",
// "1234-2"). Files are created new, never over another file, with mode 0600.
inline bool VisageIsSavedFaceBaseName(const char* name) {
  if (name == nullptr) return false;
  const char* p = name;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '\0') return true;
  if (*p++ != '-' || *p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == '\0';
}

// --- Callback ---

// Implemented by the caller, which keeps the object alive for as long as it
// calls into the library: the engine keeps the pointer after
// VisageAPI_DeinitEngine and still reports to it.
class VisageCallBack {
 public:
  virtual ~VisageCallBack() = default;
  // code: one of the codes above; value: by code; reserved: always 0; text:
  // never null, valid only during the call (copy what you keep).
  virtual void OnNotify(int code, int value, int reserved, const char* text) = 0;
};

// --- Exported functions ---

#define VISAGE_API extern "C" __attribute__((visibility("default")))

// pAllModelsRootPath: the absolute model folder. 0 ready or already
// initialised; -1 null callback, empty path, a model missing or unfit, or a
// detector that finds a face in a blank image (the reason goes to the
// callback as a log line; nothing stays loaded).
VISAGE_API int VisageAPI_InitEngine(const char* pAllModelsRootPath, VisageCallBack* cb);
// 0 applied; -1 not initialised, or a record that is refused (save folder not
// terminated, output box side out of range).
VISAGE_API int VisageAPI_UpdateConfig(VisageConfig cfg);
// rgbData: width x height pixels of R, G, B bytes, rows packed; read only.
// 1 saved (VISAGE_NOTIFY_FACE_SAVED sent); 0 no usable face or the save
// failed; -1 not initialised or photo unusable; VISAGE_ERR_FACE_NUMBER ..
// VISAGE_ERR_FACE_MASK refused (after the same notification).
VISAGE_API int VisageAPI_DoRegFaceSingle(unsigned char* rgbData, int width, int height);
// One photo of three: 1 held (fewer than three held), 2 third held (or three
// held already and restart false), -2 not similar enough to the photo held
// before it; otherwise as VisageAPI_DoRegFaceSingle. restart drops the held
// photos first.
VISAGE_API int VisageAPI_DoRegFaceLoop(unsigned char* rgbData, int width, int height, bool restart);
// With three photos held: 1 the most representative saved; 0 they do not
// match (list emptied) or the save failed (list kept); -1 not three held or
// not initialised.
VISAGE_API int VisageAPI_DoCheckRegFace();
// Always 0. Releases the models and the configuration; keeps the callback and
// the held photos.
VISAGE_API int VisageAPI_DeinitEngine();

// For callers that load the library at run time.
inline constexpr char kVisageLibraryFile[] = "libvisagekit.so";
inline constexpr const char* kVisageExportNames[] = {"VisageAPI_InitEngine",      "VisageAPI_UpdateConfig",
                                                     "VisageAPI_DoRegFaceSingle", "VisageAPI_DoRegFaceLoop",
                                                     "VisageAPI_DoCheckRegFace",  "VisageAPI_DeinitEngine"};
using VisageAPI_InitEngine_Fn = decltype(&VisageAPI_InitEngine);
using VisageAPI_UpdateConfig_Fn = decltype(&VisageAPI_UpdateConfig);
using VisageAPI_DoRegFaceSingle_Fn = decltype(&VisageAPI_DoRegFaceSingle);
using VisageAPI_DoRegFaceLoop_Fn = decltype(&VisageAPI_DoRegFaceLoop);
using VisageAPI_DoCheckRegFace_Fn = decltype(&VisageAPI_DoCheckRegFace);
using VisageAPI_DeinitEngine_Fn = decltype(&VisageAPI_DeinitEngine);
