// The six functions the library exports. Each forwards to the engine object
// unchanged; an exception that a dependency throws (memory exhaustion, an
// OpenCV failure) ends the call with -1 and a log line instead of crossing
// the library boundary. Locks are held by scope, so none stays taken.
#include "face/api/VisageAPI.h"

#include "face/api/Visagekit.h"

#include <exception>

namespace {

template <class Call>
int Guarded(const char* name, Call&& call) {
  try {
    return call(*GetVisageInstance());
  } catch (const std::exception& e) {
    try {
      GetVisageInstance()->__Log(3, "%s: Failed: %s", name, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      GetVisageInstance()->__Log(3, "%s: Failed", name);
    } catch (...) {
    }
  }
  return -1;
}

}  // namespace

VISAGE_API int VisageAPI_InitEngine(const char* pAllModelsRootPath, VisageCallBack* cb) {
  return Guarded("VisageAPI_InitEngine", [&](Visagekit& engine) { return engine.InitEngine(pAllModelsRootPath, cb); });
}

VISAGE_API int VisageAPI_UpdateConfig(VisageConfig cfg) {
  return Guarded("VisageAPI_UpdateConfig", [&](Visagekit& engine) { return engine.UpdateConfig(cfg); });
}

VISAGE_API int VisageAPI_DoRegFaceSingle(unsigned char* rgbData, int width, int height) {
  return Guarded("VisageAPI_DoRegFaceSingle",
                 [&](Visagekit& engine) { return engine.DoRegFaceSingle(rgbData, width, height); });
}

VISAGE_API int VisageAPI_DoRegFaceLoop(unsigned char* rgbData, int width, int height, bool restart) {
  return Guarded("VisageAPI_DoRegFaceLoop",
                 [&](Visagekit& engine) { return engine.DoRegFaceLoop(rgbData, width, height, restart); });
}

VISAGE_API int VisageAPI_DoCheckRegFace() {
  return Guarded("VisageAPI_DoCheckRegFace", [](Visagekit& engine) { return engine.DoCheckRegFace(); });
}

VISAGE_API int VisageAPI_DeinitEngine() {
  return Guarded("VisageAPI_DeinitEngine", [](Visagekit& engine) { return engine.DeinitEngine(); });
}
