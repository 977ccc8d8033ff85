#include "gui/shell/face/Visage.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <type_traits>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

namespace {

// OpenCV's picture reading (cv::imread), looked up in its library on first
// use rather than linked: that library brings some 140 others (GDAL's among
// them), which the system's loader would otherwise map and relocate before
// the program's first statement, a time in which a stop signal still ends
// the program the default way (platform/win/StopSignals.h).
using ImreadFunction = cv::Mat (*)(const std::string& file, int flags);
static_assert(std::is_same_v<decltype(&cv::imread), ImreadFunction>, "the name below is that of this signature");
constexpr const char kImreadSymbol[] = "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";

// Null when the library or the function is missing (logged once): no photo
// is readable then.
ImreadFunction Imread() {
  static const ImreadFunction function = []() -> ImreadFunction {
    void* library = ::dlopen(ORVO_OPENCV_IMGCODECS, RTLD_NOW | RTLD_LOCAL);
    void* symbol = library ? ::dlsym(library, kImreadSymbol) : nullptr;
    if (!symbol) {
      const char* error = ::dlerror();
      GetLogger()->Error(L"Imread:Photos cannot be read: %S", error ? error : ORVO_OPENCV_IMGCODECS);
      return nullptr;
    }
    return reinterpret_cast<ImreadFunction>(symbol);
  }();
  return function;
}

// Loads the library (once per process: a second load of the same file
// answers the same handle) and looks up the six functions. The library is
// never unloaded.
bool LoadVisageFunctions(const CString& path, VisageFunctions* fn, CString* reason) {
  void* library = ::dlopen(path.ToUtf8().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = ::dlerror();
    *reason = L"The face engine library could not be loaded: " + CString::FromUtf8(error ? error : path.ToUtf8());
    return false;
  }
  void* symbols[6] = {};
  for (int i = 0; i < 6; ++i) {
    symbols[i] = ::dlsym(library, kVisageExportNames[i]);
    if (!symbols[i]) {
      *reason = L"The face engine library " + path + L" lacks " + CString::FromUtf8(kVisageExportNames[i]);
      return false;
    }
  }
  fn->InitEngine = reinterpret_cast<VisageAPI_InitEngine_Fn>(symbols[0]);
  fn->UpdateConfig = reinterpret_cast<VisageAPI_UpdateConfig_Fn>(symbols[1]);
  fn->DoRegFaceSingle = reinterpret_cast<VisageAPI_DoRegFaceSingle_Fn>(symbols[2]);
  fn->DoRegFaceLoop = reinterpret_cast<VisageAPI_DoRegFaceLoop_Fn>(symbols[3]);
  fn->DoCheckRegFace = reinterpret_cast<VisageAPI_DoCheckRegFace_Fn>(symbols[4]);
  fn->DeinitEngine = reinterpret_cast<VisageAPI_DeinitEngine_Fn>(symbols[5]);
  return true;
}

// Reads a photo file as the engine takes it: RGB, 8 bits a channel, rows
// packed. False when it is no regular file, cannot be read as a picture
// (which counts as one channel), has another channel count than the record
// asks for, or is smaller than the record's minimum.
bool ReadEnginePhoto(const CString& path, const VisageConfig& config, cv::Mat* rgb) {
  const std::string file = path.ToUtf8();
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const ImreadFunction imread = Imread();
  if (!imread) return false;
  // A grey or paletted picture is read as three channels.
  cv::Mat bgr = imread(file, cv::IMREAD_COLOR);
  const int channels = bgr.empty() ? 1 : bgr.channels();
  if (channels != 3 || channels != config.cfgDims) return false;
  if (bgr.cols < config.cfgInputMinWidth || bgr.rows < config.cfgInputMinHeight) return false;
  cv::cvtColor(bgr, *rgb, cv::COLOR_BGR2RGB);
  if (!rgb->isContinuous()) *rgb = rgb->clone();
  return true;
}

}  // namespace

CString GetVisageLibraryPath() { return GetExeFolder() + L"/" + CString::FromUtf8(kVisageLibraryFile); }

CVisage::CVisage(VisageCallBack* callback) {
  const CString library = GetVisageLibraryPath();
  if (!LoadVisageFunctions(library, &m_fn, &m_sReason)) return;
  const CString models = GetFaceModelFolder();
  if (m_fn.InitEngine(models.ToUtf8().c_str(), callback) != 0) {
    // The engine sent its own reason to the callback as a log line.
    m_sReason = L"The face engine did not start on the model folder " + models;
    return;
  }
  m_bReady = true;
}

CVisage::~CVisage() {
  if (m_bReady) m_fn.DeinitEngine();
}

int CVisage::UpdateConfig(const VisageConfig& config) {
  if (!m_bReady) return -1;
  const int result = m_fn.UpdateConfig(config);
  if (result == 0) m_config = config;
  return result;
}

int CVisage::DoRegFaceSingle(CString imagePath) {
  cv::Mat rgb;
  if (!m_bReady || !ReadEnginePhoto(imagePath, m_config, &rgb)) return -1;
  return m_fn.DoRegFaceSingle(rgb.data, rgb.cols, rgb.rows);
}

int CVisage::DoRegFaceLoop(CString imagePath, bool restart) {
  cv::Mat rgb;
  if (!m_bReady || !ReadEnginePhoto(imagePath, m_config, &rgb)) return -1;
  return m_fn.DoRegFaceLoop(rgb.data, rgb.cols, rgb.rows, restart);
}

int CVisage::DoCheckRegFace() { return m_bReady ? m_fn.DoCheckRegFace() : -1; }

std::shared_ptr<IVisage> CreateVisage(VisageCallBack* callback) { return std::make_shared<CVisage>(callback); }
