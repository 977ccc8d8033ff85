/*
 * Runs a personnel or photo import from a chosen file and reports the outcome. SelectFile stores
 * the path; the OK button then starts the import on a worker thread while a modal wait dialog
 * keeps messages flowing on the window's thread. After the join, the worker's result becomes
 * either an error message, which leaves the dialog open for another try, or counts, after which it
 * closes with 1. The second dialog in the file lists the reasons when the import gave some.
 */
#include "gui/shell/personnel/ImportDlg.h"

#include <algorithm>
#include <thread>

#include "core/log/Logger.h"
#include "gui/shell/common/FileDialog.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/face/FaceDetectionControl.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/framework/WaitDlg.h"
#include "gui/shell/personnel/PersonnelImport.h"

DUI_BEGIN_MESSAGE_MAP(CImportDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CImportDlg::OnControlClick)
DUI_END_MESSAGE_MAP()

CImportDlg::CImportDlg(int mode, HWND parent) : COrvoBaseDlg(nullptr, parent), m_nMode(mode) {}

void CImportDlg::InitWindow() {
  if (CControlUI* title = m_pm.FindControl(kLabelTitle))
    title->SetText(m_nMode == kImportPersonnel ? L"Import Personnel" : L"Import Face");
  // For a person workbook the file type label keeps the text from the layout.
  if (m_nMode == kImportPhotos) {
    if (CControlUI* type = m_pm.FindControl(kLabFileType)) type->SetText(L".zip/.7z/.rar");
  }
  m_pEditFileName = static_cast<CEditUI*>(m_pm.FindControl(kImportEditFileName));
}

void CImportDlg::OnControlClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    ImportPersonnel(m_nMode);
  } else if (name == kBtnCancel) {
    Close(2);
  } else if (name == kBtnSelectFile) {
    SelectFile();
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

void CImportDlg::SelectFile() {
  const bool photos = m_nMode == kImportPhotos;
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_EXPLORER | OFN_NOCHANGEDIR,
                  photos ? kPhotoArchiveFilter : L"xlsx Files(*.xlsx)|*.xlsx|", nullptr);
  const CString title = CTranslateManager::GetText(photos ? L"Import Face" : L"Import Personnel").str();
  dlg.m_ofn.lpstrTitle = title;
  // Cancelling keeps the file chosen before.
  if (dlg.DoModal() != IDOK) return;
  // The import uses this full path; the edit box shows just the file name and is not read back.
  m_sFilePath = dlg.GetPathName();
  if (m_pEditFileName) m_pEditFileName->SetText(dlg.GetFileName());
}

void CImportDlg::Message(const CString& text) { ShowMessageBox(GetHWND(), kCaptionConfirmation, text, MB_OK); }

void CImportDlg::ImportPersonnel(int mode) {
  if (m_sFilePath.IsEmpty()) {
    Message(kSelectFileText);
    return;
  }
  const CString path = m_sFilePath;
  // A face object set on the dialog takes precedence over the shared instance.
  CFaceDetectionControl* face = m_pFace ? m_pFace : CFaceDetectionControl::GetInstance();
  // The worker fills these through references, so they are declared before it starts and are read
  // only after the join.
  PersonnelImportResult persons;
  PhotoImportResult photos;
  // The import reads, checks and writes on a worker with its own database
  // connection; the wait dialog keeps this window's thread running.
  CWaitDlg wait(GetHWND());
  wait.SetMessage(CTranslateManager::GetText(kImportingText).str());
  std::thread worker([&] {
    // An exception leaving a thread's function would end the whole program, so all of them are
    // caught here.
    try {
      if (mode == kImportPersonnel)
        persons = ImportPersonnelWorkbook(path);
      else
        photos = ImportPersonnelPhotos(path, face);
    } catch (...) {
      // Whatever stopped it, nothing was kept of a workbook import (its
      // writes are one transaction) and the dialog says it failed.
      GetLogger()->Error(L"%s:the import stopped at an error.", L"CImportDlg::ImportPersonnel");
      // Half-filled results are dropped, so that the status read below comes from a fresh object.
      persons = PersonnelImportResult();
      photos = PhotoImportResult();
    }
    // Placed after the try block so that the wait is ended on success and on failure alike.
    wait.SetState(kWaitFinished);
  });
  wait.ShowModal();
  // Needed before the results are read and before wait goes out of scope, as the worker uses both.
  // Destroying a thread that is still joinable would also terminate the program.
  worker.join();

  const ImportStatus status = mode == kImportPersonnel ? persons.status : photos.status;
  // Each of these failure branches returns without closing, so the operator can pick another file
  // or cancel.
  if (status == ImportStatus::kBadFile) {
    // A photo archive over a bound says which.
    Message(mode == kImportPersonnel ? CString(kCheckFileText) : photos.error);
    return;
  }
  if (status == ImportStatus::kNotWorkbook) {
    Message(kNotWorkbookText);
    return;
  }
  if (status == ImportStatus::kFailed) {
    Message(kImportFailedText);
    return;
  }
  // The counts, and a line for each reason: a short result is a message,
  // one with reasons the result window.
  CString counts;
  std::vector<CString> lines;
  size_t total = 0;
  if (mode == kImportPersonnel) {
    counts = FormatImportCounts(persons, false);
    lines = ImportNoticeLines(persons);
    // The count of notices is passed apart from the lines, so the result window can tell how many
    // are not among them.
    total = persons.noticeCount;
  } else {
    counts = FormatPhotoCounts(photos);
    lines = PhotoNoticeLines(photos);
    total = lines.size();
  }
  // Tested, and the total taken, before the lines are moved into the result window.
  if (lines.empty()) {
    Message(counts);
  } else {
    CImportResultDlg result(GetHWND(), mode == kImportPersonnel ? L"Import Personnel" : L"Import Face", counts,
                            std::move(lines), total);
    result.ShowModal();
  }
  Close(1);
}

DUI_BEGIN_MESSAGE_MAP(CImportResultDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CImportResultDlg::OnControlClick)
DUI_END_MESSAGE_MAP()

CImportResultDlg::CImportResultDlg(HWND parent, const CString& title, const CString& summary,
                                   std::vector<CString> lines, size_t total)
    : COrvoBaseDlg(nullptr, parent),
      m_sTitle(title),
      m_sSummary(summary),
      m_lines(std::move(lines)),
      m_nTotal(std::max(total, m_lines.size())) {}

// Fills in the title, the summary and the reasons, one per line up to kImportResultLines. If there
// are more, a last line gives the number left out.
void CImportResultDlg::InitWindow() {
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) title->SetText(m_sTitle);
  if (CControlUI* summary = m_pm.FindControl(kLabSummary)) summary->SetText(m_sSummary);
  CString text;
  const size_t shown = std::min(m_lines.size(), kImportResultLines);
  for (size_t i = 0; i < shown; ++i) {
    if (i) text += L"\n";
    text += m_lines[i];
  }
  // The constructor makes m_nTotal at least the number of lines, and shown is at most that number,
  // so the unsigned subtraction below cannot wrap.
  if (m_nTotal > shown) {
    CString more = CTranslateManager::GetText(kMoreInTheLogText).str();
    CString count;
    // The cast makes the argument match %llu whatever the width of size_t. With a total of 250 and
    // 100 lines shown, $1$ becomes 150.
    count.Format(L"%llu", static_cast<unsigned long long>(m_nTotal - shown));
    more.Replace(L"$1$", count);
    text += L"\n" + more;
  }
  if (CControlUI* reasons = m_pm.FindControl(kEdtReasons)) reasons->SetText(text);
}

void CImportResultDlg::OnControlClick(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == kBtnOk) {
    Close(1);
    return;
  }
  COrvoBaseDlg::OnClick(msg);
}
