#pragma once
// Face enrolment: CFaceDetectionControl configures the face engine, takes
// its notifications, moves the face picture the engine saved to the file
// the caller asked for, and turns the engine's results into the operator's
// texts. The person dialog and the photo import call RegisterFacePhoto.
//
// One object serves the program (GetInstance); its calls are serialised by
// its own lock, so the dialog's and an import's worker never overlap. The
// engine is started by the first registration, on the caller's thread (it
// loads the models: callers run registrations on a worker thread), and is
// tried again by later registrations while it could not be started.
#include <memory>
#include <mutex>
#include <string>

#include "face/api/VisageAPI.h"
#include "gui/shell/face/Visage.h"

// What the operator sees when the engine could not be started.
inline constexpr wchar_t kFaceEngineUnavailableText[] = L"The face engine is not available.";

class CFaceDetectionControl : public VisageCallBack {
 public:
  // The program's object, made on first use and never destroyed.
  static CFaceDetectionControl* GetInstance();

  // Fills the engine's record for the program folder as it is now; the
  // engine is started by the first registration. The program uses
  // GetInstance; tests make their own over a program folder of their own.
  CFaceDetectionControl();
  // Stops the engine when this object started it.
  ~CFaceDetectionControl() override;
  CFaceDetectionControl(const CFaceDetectionControl&) = delete;
  CFaceDetectionControl& operator=(const CFaceDetectionControl&) = delete;

  // Checks the photo and, when the engine accepts it, leaves its face
  // picture at cropDestination (replacing what was there), then checks that
  // picture once more and replaces it by its own crop. Answers the result:
  // 1 accepted; 0 no usable face, or the picture could not be saved or did
  // not reach the destination; -1 engine not available or photo unusable;
  // 0x5001..0x5005 refused.
  int RegisterFacePhoto(CString photoPath, CString cropDestination);

  // The operator's text of a result ("" for an unknown one).
  CString GetFaceResultText(int result);
  // The text to show for a registration's result: kFaceEngineUnavailableText
  // when it is -1 because the engine could not be started, else
  // GetFaceResultText.
  CString GetRegisterResultText(int result);
  // False after a registration found the engine unavailable, until one
  // starts it.
  bool IsEngineAvailable();

  // The engine's notifications, on the registering thread, inside its calls.
  void OnNotify(int code, int value, int reserved, const char* text) override;

  // The record the engine is given (the save folder is <program>/Temp).
  const VisageConfig& GetConfig() const { return m_config; }

 private:
  // Starts the engine and applies the record when no started engine is
  // held; false (logged once, with the reason) when that fails.
  bool EnsureEngine();
  // One registration of a file; 1 only when its saved picture reached the
  // crop destination.
  int RegisterOnce(const CString& path);
  CString CropDestination() const;

  std::mutex m_lock;
  CString m_sCropDestination;
  std::shared_ptr<IVisage> m_pVisage;
  VisageConfig m_config;
  CString m_sSaveFolder;       // <program folder>/Temp
  std::string m_saveFolderUtf8;
  bool m_bSaveFolderFits = true;
  bool m_bEngineAvailable = true;
  bool m_bMoved = false;  // a saved picture reached the destination in this call
};
