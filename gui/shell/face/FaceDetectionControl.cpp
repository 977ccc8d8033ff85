/*
 * Turns a photo into a cropped face picture at a path the caller chose, using a face engine that
 * reports back through a callback. A registration takes the lock, makes the save folder, starts
 * the engine if none is ready, then runs it on the photo and again on the resulting crop. The
 * engine's return value tells whether the face was accepted, while OnNotify, called during that
 * run, moves the saved picture and sets a flag; success needs both. Destination and flag are
 * members shared with the callback, so registrations must not overlap.
 */
#include "gui/shell/face/FaceDetectionControl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

namespace {

// The engine's log lines end with a line break; the program log adds its own.
CString EngineLine(const char* text) {
  // A null text becomes an empty line, and "ready\r\n" becomes "ready".
  std::string line = text ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return CString::FromUtf8(line);
}

}  // namespace

CFaceDetectionControl* CFaceDetectionControl::GetInstance() {
  // A function-local static is initialised once even when two threads arrive together.
  static CFaceDetectionControl* const instance = new CFaceDetectionControl();
  return instance;
}

CFaceDetectionControl::CFaceDetectionControl() : m_config(VisageDefaultConfig()) {
  // The engine's record: 3 channels, photos of at least 180 x 180, face
  // pictures fitted into 480 x 480, no feature files, no debug dumps, and
  // the pictures saved into the program folder's Temp folder.
  m_config.cfgDims = 3;
  m_config.cfgInputMinWidth = 180;
  m_config.cfgInputMinHeight = 180;
  m_config.cfgOutputWidth = 480;
  m_config.cfgOutputHeight = 480;
  m_config.cfgFaceFeatureSave = 0;
  m_config.cfgFaceDebug = 0;
  m_sSaveFolder = GetExeFolder() + L"/Temp";
  m_saveFolderUtf8 = m_sSaveFolder.ToUtf8();
  std::memset(m_config.cfgFaceInfoSavePath, 0, sizeof m_config.cfgFaceInfoSavePath);
  // The strict comparison keeps at least one zero byte from the memset as terminator: a path one
  // byte shorter than the field fits, one of equal length does not.
  if (m_saveFolderUtf8.size() < sizeof m_config.cfgFaceInfoSavePath) {
    std::memcpy(m_config.cfgFaceInfoSavePath, m_saveFolderUtf8.data(), m_saveFolderUtf8.size());
  } else {
    // The path is not cut to fit, since a shortened one would name another folder; EnsureEngine
    // reports this flag as its reason.
    m_bSaveFolderFits = false;
  }
}

CFaceDetectionControl::~CFaceDetectionControl() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pVisage.reset();
}

// The caller must hold m_lock, because the engine pointer and the availability flag are both
// written here. An engine that is held but no longer ready is dropped and a new one is created.
bool CFaceDetectionControl::EnsureEngine() {
  if (m_pVisage && m_pVisage->IsReady()) return true;
  m_pVisage.reset();
  CString reason;
  if (!m_bSaveFolderFits) {
    reason = L"The program folder's path is too long for the engine: " + m_sSaveFolder;
  } else {
    // The new engine stays in a local until it has accepted the configuration, so m_pVisage never
    // holds an unconfigured one.
    std::shared_ptr<IVisage> visage = CreateVisage(this);
    if (!visage->IsReady()) {
      reason = visage->GetUnavailableReason();
    } else if (visage->UpdateConfig(m_config) != 0) {
      // An engine without this record would save nowhere useful.
      reason = L"The face engine refused its configuration.";
    } else {
      m_pVisage = std::move(visage);
    }
  }
  m_bEngineAvailable = m_pVisage != nullptr;
  if (!m_bEngineAvailable) GetLogger()->Error(L"%s: The face engine is not available: %s", LOG_FUNC, reason.GetString());
  return m_bEngineAvailable;
}

// Both the move in OnNotify and the second pass take their path from here, so they name the same
// file even when the caller gave no destination.
CString CFaceDetectionControl::CropDestination() const {
  return m_sCropDestination.IsEmpty() ? GetExeFolder() + L"/FacePicture_Crop.png" : m_sCropDestination;
}

int CFaceDetectionControl::RegisterOnce(const CString& path) {
  // Cleared before each pass, or the first pass's move would also vouch for the second.
  m_bMoved = false;
  int result = m_pVisage->DoRegFaceSingle(path);
  if (result == 1 && !m_bMoved) {
    // Whatever lies at the destination is not this photo's face.
    GetLogger()->Error(L"%s: The accepted face did not reach %s.", LOG_FUNC, CropDestination().GetString());
    result = 0;
  }
  return result;
}

int CFaceDetectionControl::RegisterFacePhoto(CString photoPath, CString cropDestination) {
  std::lock_guard<std::mutex> lock(m_lock);
  // EEXIST is the normal case once the folder has been made. Other errors are only logged, and the
  // registration goes on.
  if (::mkdir(m_saveFolderUtf8.c_str(), 0777) != 0 && errno != EEXIST) {
    GetLogger()->Error(L"%s: Cannot make %s: %S", LOG_FUNC, m_sSaveFolder.GetString(), std::strerror(errno));
  }
  // Must be set before the engine runs, because OnNotify reads it during the call.
  m_sCropDestination = cropDestination;
  if (!EnsureEngine()) return -1;
  int result = RegisterOnce(photoPath);
  // The saved picture is checked once more and replaced by its own crop.
  if (result == 1) result = RegisterOnce(CropDestination());
  // If the second pass refuses the crop, its code is returned while the first pass's picture stays
  // at the destination; the result, not the file's presence, tells success.
  return result;
}

CString CFaceDetectionControl::GetFaceResultText(int result) {
  switch (result) {
    case 1:
      return L"Success";
    case 0:
      return L"Failed to add the face! No face were detected in this photo.";
    case -1:
      return L"Failed to add the face!";
    case VISAGE_ERR_FACE_NUMBER:
      return L"Failed to add the face! More than one face were detected in this photo.";
    case VISAGE_ERR_FACE_SIZE:
      return L"Failed to add the face! The face in the photo is too large or too small.";
    case VISAGE_ERR_FACE_POSE:
      return L"Failed to add the face! Please use the front view of your face.";
    case VISAGE_ERR_FACE_QUALITY:
      return L"Failed to add the face! The face was not clear enough.";
    case VISAGE_ERR_FACE_MASK:
      return L"Failed to add the face! Please select another photo without mask.";
    default:
      return L"";
  }
}

CString CFaceDetectionControl::GetRegisterResultText(int result) {
  // A result of -1 can also come from the engine itself, so the flag decides which text applies.
  // IsEngineAvailable takes m_lock, which is not recursive, so this must not be called with the
  // lock held.
  if (result == -1 && !IsEngineAvailable()) return kFaceEngineUnavailableText;
  return GetFaceResultText(result);
}

bool CFaceDetectionControl::IsEngineAvailable() {
  // Waits for a running registration to end. Before the first registration the answer is true, the
  // flag's initial value.
  std::lock_guard<std::mutex> lock(m_lock);
  return m_bEngineAvailable;
}

// Runs inside a registration that already holds m_lock, so taking the lock here would deadlock.
void CFaceDetectionControl::OnNotify(int code, int value, int reserved, const char* text) {
  (void)value;
  (void)reserved;
  switch (code) {
    case VISAGE_NOTIFY_LOG:
      GetLogger()->Info(L"%s:Visage LOG: %s.", LOG_FUNC, EngineLine(text).GetString());
      return;
    case VISAGE_NOTIFY_FACE_SAVED: {
      // Only a picture the engine saved in its own folder, under its own
      // name form, is moved; anything else is left where it is.
      const std::string saved = text ? text : "";
      // The part before the last slash must equal the save folder exactly. With /app/Temp, a name
      // /app/Temp/x goes on to the name check, while /app/Temp/sub/x is ignored.
      const size_t slash = saved.rfind('/');
      if (slash == std::string::npos || saved.compare(0, slash, m_saveFolderUtf8) != 0 || slash != m_saveFolderUtf8.size() ||
          !VisageIsSavedFaceBaseName(saved.c_str() + slash + 1)) {
        GetLogger()->Warn(L"%s: A face picture outside the engine's folder was ignored: %s", LOG_FUNC,
                          CString::FromUtf8(saved).GetString());
        return;
      }
      // The reported name has no extension, so .png is added for the move. A rename cannot cross
      // file systems; on such a failure m_bMoved stays false and RegisterOnce turns an accepted
      // result into 0.
      const CString destination = CropDestination();
      // One rename: the destination is replaced at once, and nothing of the
      // picture stays in the Temp folder.
      if (std::rename((saved + ".png").c_str(), destination.ToUtf8().c_str()) != 0) {
        GetLogger()->Error(L"%s: Cannot move %s.png to %s: %S", LOG_FUNC, CString::FromUtf8(saved).GetString(),
                           destination.GetString(), std::strerror(errno));
        return;
      }
      m_bMoved = true;
      return;
    }
    // The refusal codes are only logged here; the operator's text is made from the registration's
    // result.
    case VISAGE_ERR_FACE_NUMBER:
      GetLogger()->Info(L"%s:Visage Check Face number faild.", LOG_FUNC);
      return;
    case VISAGE_ERR_FACE_SIZE:
      GetLogger()->Info(L"%s:Visage Check Face size faild.", LOG_FUNC);
      return;
    case VISAGE_ERR_FACE_POSE:
      GetLogger()->Info(L"%s:Visage Check Face pose faild.", LOG_FUNC);
      return;
    case VISAGE_ERR_FACE_QUALITY:
      GetLogger()->Info(L"%s:Visage Check Face quality faild.", LOG_FUNC);
      return;
    case VISAGE_ERR_FACE_MASK:
      GetLogger()->Info(L"%s:Visage Check Face mask faild.", LOG_FUNC);
      return;
    default:
      return;
  }
}
