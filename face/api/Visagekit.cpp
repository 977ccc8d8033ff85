// The engine object's life (initialisation, warm-up, de-initialisation), its
// configuration and its log sink.
#include "face/api/Visagekit.h"

#include "face/api/Locks.h"
#include "face/modules/FaceMaskSSD.h"
#include "face/modules/InsightFaceImpl.h"
#include "face/modules/ScrfdFaceMoudle.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The configured area as a whole number for the log, the fraction dropped;
// values no int can hold are shown at the nearest end (NaN as 0).
int TruncatedArea(float area) {
  // NaN is the one value unequal to itself. It has to be caught first, because both range tests
  // below are false for it and converting it to int is undefined.
  if (area != area) return 0;
  if (area <= -2147483648.0f) return INT_MIN;
  // The bound is 2 to the power 31, which a float holds exactly; INT_MAX itself is not a float
  // value. Anything below it converts, so 6400.9 is logged as 6400.
  if (area >= 2147483648.0f) return INT_MAX;
  return static_cast<int>(area);
}

}  // namespace

Visagekit::Visagekit() {
  // At most three photos are held: reserving keeps appends from allocating.
  regFaceFeatures.reserve(3);
  regFaceImages.reserve(3);
}

Visagekit::~Visagekit() {
  // DeinitEngine takes and releases g_engineMutex itself, so the lock below may only be taken
  // afterwards. The held photos need their own reset because __ReleaseAll does not touch them.
  DeinitEngine();
  std::lock_guard<std::mutex> lock(g_engineMutex);
  __ResetRegFaceList();
}

visage* GetVisageInstance() {
  // A local static is initialised once, on the first call, even if several threads arrive
  // together. Code that runs during another file's static initialisation therefore still gets a
  // constructed object.
  static visage* const g_visageInstance = new visage();  // never destroyed
  return g_visageInstance;
}

namespace {
// The engine object exists from the moment the library is loaded.
[[maybe_unused]] visage* const kCreatedAtLoad = GetVisageInstance();
}  // namespace

// --- Log sink ---

void Visagekit::__LogV(VisageCallBack* target, int level, const char* fmt, va_list args) {
  if (fmt == nullptr || fmt[0] == '\0') return;
  // The zero fill keeps the last two bytes zero whatever the formatting does, so the strlen below
  // stays inside the array.
  char line[1024] = {};
  // At most 1021 characters of text, then the newline and the terminating zero.
  std::vsnprintf(line, 1022, fmt, args);
  const size_t length = std::strlen(line);
  // With the longest text, 1021 characters, the newline lands at index 1021 and the terminator at
  // 1022, both inside the 1024 bytes. A format that already ends in a newline gives a blank line
  // after it.
  line[length] = '\n';
  line[length + 1] = '\0';
  std::printf("%s", line);
  // The callback runs on the logging thread, often while g_engineMutex is held. A handler must not
  // call an operation that takes that mutex, since a std::mutex cannot be locked twice by one
  // thread.
  if (target != nullptr) target->OnNotify(VISAGE_NOTIFY_LOG, level, 0, line);
}

void Visagekit::__Log(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  __LogV(callBack.load(), level, fmt, args);
  va_end(args);
}

void Visagekit::__LogTo(VisageCallBack* target, int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  __LogV(target, level, fmt, args);
  va_end(args);
}

void Visagekit::__Notify(int code, int value, const char* text) {
  // The pointer is loaded once, so the test and the call use the same target even if InitEngine
  // stores another one in between.
  if (VisageCallBack* target = callBack.load()) target->OnNotify(code, value, 0, text);
}

// --- Lifecycle ---

int Visagekit::InitEngine(const char* pAllModelsRootPath, VisageCallBack* cb) {
  static constexpr const char* kFunc = "Visagekit::InitEngine";
  if (cb == nullptr) {
    __Log(3, "%s: Bad parameters,cb(%p) is empty", kFunc, static_cast<void*>(cb));
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_engineMutex);
  // A repeated call succeeds without effect: the new path is not read and the new callback is not
  // stored.
  if (inited.load() == 1) {
    __Log(4, "%s: already inited!", kFunc);
    return 0;
  }
  // Until a callback is stored, this caller hears why its initialisation fails.
  VisageCallBack* const stored = callBack.load();
  // A callback outlives DeinitEngine, because __ReleaseAll leaves it in place. A later attempt
  // that fails while loading therefore reports to the earlier callback, not to `cb`.
  VisageCallBack* const report = stored != nullptr ? stored : cb;
  if (pAllModelsRootPath == nullptr || pAllModelsRootPath[0] == '\0') {
    __LogTo(report, 3, "%s: Bad parameters, pAllModelsRootPath(%p) is empty", kFunc,
            static_cast<const void*>(pAllModelsRootPath));
    return -1;
  }

  __ReleaseAll();  // whatever an interrupted earlier attempt left
  faceAlign = std::make_unique<FaceAlign>();
  if (faceAlign->LoadModel(pAllModelsRootPath) != 0) {
    // The reason is logged before __ReleaseAll, because LoadError returns a reference into the
    // module that is about to be deleted. The three loads below keep the same order.
    __LogTo(report, 3, "%s: load detect facekps module from mem failed: %s", kFunc, faceAlign->LoadError().c_str());
    __ReleaseAll();
    return -1;
  }
  // The detector is held as a raw pointer, so it is stored before loading: on failure __ReleaseAll
  // finds it there and deletes it. The store needs an empty slot, which the release above ensures.
  detectFace.store(new ScrfdFaceMoudle());
  if (detectFace.load()->LoadModel(pAllModelsRootPath) != 0) {
    __LogTo(report, 3, "%s: load DetectFace module from mem failed: %s", kFunc, detectFace.load()->LoadError().c_str());
    __ReleaseAll();
    return -1;
  }
  detectMask = std::make_unique<FaceMaskSSD>();
  if (detectMask->LoadModel(pAllModelsRootPath) != 0) {
    __LogTo(report, 3, "%s: load DetectMask module from mem failed: %s", kFunc, detectMask->LoadError().c_str());
    __ReleaseAll();
    return -1;
  }
  recognizeFace = std::make_unique<InsightFaceImpl>();
  if (recognizeFace->LoadModel(pAllModelsRootPath) != 0) {
    __LogTo(report, 3, "%s: load RecognizeFace module from mem failed: %s", kFunc, recognizeFace->LoadError().c_str());
    __ReleaseAll();
    return -1;
  }

  // The callback changes only once all four models have loaded, so the warm-up below already logs
  // to the new one.
  callBack.store(cb);
  config = std::make_unique<VisageConfig>(VisageDefaultConfig());
  // This must precede the warm-up, which refuses to run while inited is 0. Another thread may now
  // pass a first test early, but it still has to wait for g_engineMutex.
  inited.store(1);
  if (__PreheatAllModel() != 2) {
    // A detector that finds a face in a blank image cannot be trusted: the
    // engine is not left half ready.
    __ReleaseAll();
    // __ReleaseAll does not reset the callback, so the earlier one, possibly null, is put back by
    // hand and `cb` is not kept after a failure.
    callBack.store(stored);
    return -1;
  }
  __Log(6, "InitEngine ready, Name: %s, Version: %s\n", kSdkName, kSdkVersion);
  return 0;
}

// Runs only the detector, not the other three modules. Success is 2, not 0, and InitEngine
// compares with exactly that value.
int Visagekit::__PreheatAllModel() {
  static constexpr const char* kFunc = "Visagekit::__PreheatAllModel";
  DetectFaceModule* const detector = detectFace.load();
  if (inited.load() == 0 || detector == nullptr) {
    __Log(3, "%s: Not init yet or parameter is NULL (%p)", kFunc, static_cast<void*>(detector));
    return -1;
  }
  // Every pixel (1, 0, 0): no face may be found in it.
  const cv::Mat blank = cv::Mat::ones(480, 480, CV_8UC3);
  std::vector<FaceInfo> faces;
  // The detector returns the number of faces, or -1 on failure, so one test refuses both a network
  // that fails and one that sees a face here.
  if (detector->DetectFaces(blank, &faces, kDetectThreshold, 2) != 0) {
    __Log(3, "%s: Warm up fail! (%s)", kFunc, "DetectAlive");
    return -1;
  }
  return 2;
}

// The caller holds g_engineMutex. Calling this on a partly built or already empty engine is fine,
// since deleting null and resetting an empty pointer do nothing.
void Visagekit::__ReleaseAll() {
  inited.store(0);
  // The exchange makes the pointer null before the object is deleted, so a reader without the lock
  // does not load the address of a deleted detector.
  delete detectFace.exchange(nullptr);
  detectMask.reset();
  recognizeFace.reset();
  faceAlign.reset();
  config.reset();
}

int Visagekit::DeinitEngine() {
  static constexpr const char* kFunc = "Visagekit::DeinitEngine";
  std::lock_guard<std::mutex> lock(g_engineMutex);
  if (inited.load() == 0) {
    __Log(6, "%s: Already deinited!", kFunc);
    return 0;
  }
  __ReleaseAll();
  // The callback is still stored here, so it hears that the engine has stopped.
  __Log(6, "%s: Finish deinited!", kFunc);
  return 0;
}

// --- Configuration ---

int Visagekit::UpdateConfig(VisageConfig cfg) {
  static constexpr const char* kFunc = "Visagekit::UpdateConfig";
  if (inited.load() == 0) {
    __Log(3, "Not init yet");
    return -1;
  }
  // The path is later logged with %s, which would read past the array if no zero byte ended it.
  // The search is bounded by the array's size.
  if (std::memchr(cfg.cfgFaceInfoSavePath, '\0', sizeof cfg.cfgFaceInfoSavePath) == nullptr) {
    __Log(3, "%s: Bad parameters, cfgFaceInfoSavePath is not terminated within %zu characters", kFunc,
          sizeof cfg.cfgFaceInfoSavePath);
    return -1;
  }
  if (cfg.cfgOutputWidth < 1 || cfg.cfgOutputWidth > kVisageMaxOutputSide || cfg.cfgOutputHeight < 1 ||
      cfg.cfgOutputHeight > kVisageMaxOutputSide) {
    __Log(3, "%s: Bad parameters, output box %d * %d is not within 1 .. %d", kFunc, cfg.cfgOutputWidth,
          cfg.cfgOutputHeight, kVisageMaxOutputSide);
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_engineMutex);
  // __ReleaseAll also resets `config`, so without this second test __SetEngine could write through
  // a null pointer.
  if (inited.load() == 0) {  // de-initialised while this call waited
    __Log(3, "Not init yet");
    return -1;
  }
  __SetEngine(cfg);
  return 0;
}

// Needs g_engineMutex held and `config` present. The whole record is replaced, so a caller who
// wants to change one field must pass the others too.
int Visagekit::__SetEngine(const VisageConfig& cfg) {
  static constexpr const char* kFunc = "Visagekit::__SetEngine";
  *config = cfg;
  const VisageConfig& c = *config;
  __Log(3, "#AI# qnqn %s: sdkRevision: %s\n", kFunc, kSdkVersion);
  __Log(3, "#AI# qnqn %s: cfgDims: %d\n", kFunc, c.cfgDims);
  __Log(3, "#AI# qnqn %s: cfgInputMinWidth: %d\n", kFunc, c.cfgInputMinWidth);
  __Log(3, "#AI# qnqn %s: cfgInputMinHeight: %d\n", kFunc, c.cfgInputMinHeight);
  __Log(3, "#AI# qnqn %s: cfgOutputWidth: %d\n", kFunc, c.cfgOutputWidth);
  __Log(3, "#AI# qnqn %s: cfgOutputScale: %f\n", kFunc, static_cast<double>(c.cfgOutputScale));
  __Log(3, "#AI# qnqn %s: cfgFaceLimitNum: %d\n", kFunc, c.cfgFaceLimitNum);
  __Log(3, "#AI# qnqn %s: cfgFaceStdCheck: %d\n", kFunc, c.cfgFaceStdCheck);
  __Log(3, "#AI# qnqn %s: cfgFaceLimitArea: %d\n", kFunc, TruncatedArea(c.cfgFaceLimitArea));
  __Log(3, "#AI# qnqn %s: cfgFaceLimitScale: %f\n", kFunc, static_cast<double>(c.cfgFaceLimitScale));
  __Log(3, "#AI# qnqn %s: cfgFaceLimitRoll: %d\n", kFunc, c.cfgFaceLimitRoll);
  __Log(3, "#AI# qnqn %s: cfgFaceLimitYaw: %d\n", kFunc, c.cfgFaceLimitYaw);
  __Log(3, "#AI# qnqn %s: cfgFaceLimitPitch: %d\n", kFunc, c.cfgFaceLimitPitch);
  __Log(3, "#AI# qnqn %s: cfgFaceLimitEyeSpan: %d\n", kFunc, c.cfgFaceLimitEyeSpan);
  __Log(3, "#AI# qnqn %s: cfgFaceFeatureSave: %d\n", kFunc, c.cfgFaceFeatureSave);
  __Log(3, "#AI# qnqn %s: cfgFaceDebug: %d\n", kFunc, c.cfgFaceDebug);
  __Log(3, "#AI# qnqn %s: cfgFaceInfoSavePath: %s\n", kFunc, c.cfgFaceInfoSavePath);
  return 0;
}
