#pragma once
// The desktop program's wrapper over the face engine: IVisage and CVisage
// read a photo file and hand its pixels to the engine's exported functions
// (face/api/VisageAPI.h).
//
// The engine library, libvisagekit.so, is loaded at run time from the
// program folder and never unloaded: the engine it holds lives until the
// process ends. CreateVisage starts the engine on the model folder
// <program folder>/models/face. When the library is missing, lacks one of
// its functions, or the engine does not start (a model missing or unfit),
// the wrapper is not ready: every call answers -1 without reaching the
// engine, and GetUnavailableReason says why.
//
// Not thread-safe: its owner (CFaceDetectionControl) serialises the calls.
#include <memory>

#include "face/api/VisageAPI.h"
#include "platform/mfc/CString.h"

class IVisage {
 public:
  virtual ~IVisage() = default;
  // Applies the whole record: the engine's answer (0 applied, -1 refused or
  // not ready).
  virtual int UpdateConfig(const VisageConfig& config) = 0;
  // One photo file: the engine's result (1 accepted and saved, 0 no usable
  // face, 0x5001..0x5005 refused), or -1 when the engine is not ready or the
  // file is not a readable 3-channel picture of at least the configured
  // minimum size (the engine is not called then).
  virtual int DoRegFaceSingle(CString imagePath) = 0;
  // The same photo handling for one photo of the three-photo mode.
  virtual int DoRegFaceLoop(CString imagePath, bool restart) = 0;
  virtual int DoCheckRegFace() = 0;

  // Whether the library was loaded and its engine started.
  virtual bool IsReady() const = 0;
  // Why it is not ready; "" when it is.
  virtual CString GetUnavailableReason() const = 0;
};

// The engine's six functions, looked up in the loaded library.
struct VisageFunctions {
  VisageAPI_InitEngine_Fn InitEngine = nullptr;
  VisageAPI_UpdateConfig_Fn UpdateConfig = nullptr;
  VisageAPI_DoRegFaceSingle_Fn DoRegFaceSingle = nullptr;
  VisageAPI_DoRegFaceLoop_Fn DoRegFaceLoop = nullptr;
  VisageAPI_DoCheckRegFace_Fn DoCheckRegFace = nullptr;
  VisageAPI_DeinitEngine_Fn DeinitEngine = nullptr;
};

class CVisage : public IVisage {
 public:
  // Loads the library and starts the engine with callback (which must
  // outlive every later call: the engine keeps it).
  explicit CVisage(VisageCallBack* callback);
  // Stops the engine when it was started; the library stays loaded.
  ~CVisage() override;
  CVisage(const CVisage&) = delete;
  CVisage& operator=(const CVisage&) = delete;

  int UpdateConfig(const VisageConfig& config) override;
  int DoRegFaceSingle(CString imagePath) override;
  int DoRegFaceLoop(CString imagePath, bool restart) override;
  int DoCheckRegFace() override;
  bool IsReady() const override { return m_bReady; }
  CString GetUnavailableReason() const override { return m_sReason; }

 private:
  VisageFunctions m_fn;
  bool m_bReady = false;
  CString m_sReason;
  // The record last applied: its channel count and minimum size are
  // checked here before a photo goes to the engine.
  VisageConfig m_config = VisageDefaultConfig();
};

// The engine library of this program folder (the engine is started on
// GetFaceModelFolder's folder).
CString GetVisageLibraryPath();

std::shared_ptr<IVisage> CreateVisage(VisageCallBack* callback);
