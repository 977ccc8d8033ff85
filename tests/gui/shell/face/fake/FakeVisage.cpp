// A small stand-in for the face engine library, built by the tests and put
// into a test's program folder as libvisagekit.so. It exports the engine's
// six functions and decides by the photo's top-left pixel (R, G, B):
//   red    (R > 200, G < 50, B < 50):  two faces: notifies 0x5001 with 2, answers 0x5001;
//   blue   (R < 50, G < 50, B > 200):  no usable face: answers 0;
//   yellow (R > 200, G > 200, B < 50): saves the photo as a face picture in a
//                                      folder "Elsewhere" beside the save folder,
//                                      notifies 0x4002 with that path, answers 1;
//   white  (all > 200):                saves the face picture in the save folder
//                                      under a name the engine never gives
//                                      ("face-<n>"), notifies 0x4002 with it,
//                                      answers 1;
//   anything else: accepted: saves the photo (as it came) as "<n>.png" in the
//                  save folder, notifies 0x4002 with "<folder>/<n>", answers 1.
// Photos below the configured minimum answer -1, as the engine does.
// InitEngine fails (-1, with a log line) when the model folder holds a file
// named "broken". FakeVisage_* report what the tests check.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face/api/VisageAPI.h"

namespace {

VisageCallBack* g_callback = nullptr;
bool g_inited = false;
VisageConfig g_config = VisageDefaultConfig();
std::atomic<int> g_registrations{0};
std::atomic<int> g_inits{0};
int g_nextName = 1000;

void Notify(int code, int value, const std::string& text) {
  if (g_callback) g_callback->OnNotify(code, value, 0, text.c_str());
}

// Writes the photo as a PNG at base + ".png"; true when written.
bool SavePicture(unsigned char* rgb, int width, int height, const std::string& base) {
  cv::Mat view(height, width, CV_8UC3, rgb);
  cv::Mat bgr;
  cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
  return cv::imwrite(base + ".png", bgr);
}

}  // namespace

VISAGE_API int VisageAPI_InitEngine(const char* pAllModelsRootPath, VisageCallBack* cb) {
  ++g_inits;
  if (!cb || !pAllModelsRootPath || !*pAllModelsRootPath) return -1;
  g_callback = cb;
  struct stat st {};
  if (::stat((std::string(pAllModelsRootPath) + "/broken").c_str(), &st) == 0) {
    Notify(VISAGE_NOTIFY_LOG, 3, "Fake engine: the models are broken\n");
    return -1;
  }
  if (::stat(pAllModelsRootPath, &st) != 0) {
    Notify(VISAGE_NOTIFY_LOG, 3, std::string("Fake engine: no model folder ") + pAllModelsRootPath + "\n");
    return -1;
  }
  g_inited = true;
  g_config = VisageDefaultConfig();
  Notify(VISAGE_NOTIFY_LOG, 6, "Fake engine ready\n");
  return 0;
}

VISAGE_API int VisageAPI_UpdateConfig(VisageConfig cfg) {
  if (!g_inited) return -1;
  g_config = cfg;
  Notify(VISAGE_NOTIFY_LOG, 6, std::string("cfgFaceInfoSavePath: ") + g_config.cfgFaceInfoSavePath + "\n");
  return 0;
}

VISAGE_API int VisageAPI_DoRegFaceSingle(unsigned char* rgb, int width, int height) {
  ++g_registrations;
  if (!g_inited || !rgb || width < g_config.cfgInputMinWidth || height < g_config.cfgInputMinHeight) return -1;
  const int r = rgb[0], g = rgb[1], b = rgb[2];
  if (r > 200 && g < 50 && b < 50) {
    Notify(VISAGE_ERR_FACE_NUMBER, 2, "");
    return VISAGE_ERR_FACE_NUMBER;
  }
  if (r < 50 && g < 50 && b > 200) return 0;
  const std::string folder = g_config.cfgFaceInfoSavePath;
  const std::string name = std::to_string(g_nextName++);
  if (r > 200 && g > 200 && b < 50) {
    const std::string elsewhere = folder + "/../Elsewhere";
    ::mkdir(elsewhere.c_str(), 0777);
    if (!SavePicture(rgb, width, height, elsewhere + "/" + name)) return 0;
    Notify(VISAGE_NOTIFY_FACE_SAVED, 1, elsewhere + "/" + name);
    return 1;
  }
  const std::string base = folder + "/" + ((r > 200 && g > 200 && b > 200) ? "face-" + name : name);
  if (!SavePicture(rgb, width, height, base)) return 0;
  Notify(VISAGE_NOTIFY_FACE_SAVED, 1, base);
  return 1;
}

VISAGE_API int VisageAPI_DoRegFaceLoop(unsigned char* rgb, int width, int height, bool) {
  return VisageAPI_DoRegFaceSingle(rgb, width, height);
}

VISAGE_API int VisageAPI_DoCheckRegFace() { return g_inited ? 0 : -1; }

VISAGE_API int VisageAPI_DeinitEngine() {
  g_inited = false;
  return 0;
}

// --- what the tests read ---
extern "C" __attribute__((visibility("default"))) int FakeVisage_Registrations() { return g_registrations.load(); }
extern "C" __attribute__((visibility("default"))) int FakeVisage_Inits() { return g_inits.load(); }
