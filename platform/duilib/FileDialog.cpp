/*
 * Runs a file chooser through the backend and keeps the accepted path, from which the getters cut
 * name, extension, title and folder on each call. DoModal copies the caller's texts into a
 * request, loops until a choice stands or the user cancels, and writes the path only on success.
 * After a cancel the getters therefore still answer from the earlier path, or from an empty one.
 */
#include "platform/duilib/FileDialog.h"

#include <filesystem>

#include "platform/duilib/backend/UIBackend.h"
#include "platform/text/Unicode.h"

namespace {
std::wstring Text(LPCTSTR s) { return s ? std::wstring(s) : std::wstring(); }

// The name part of a path (after the last "/").
std::wstring NameOf(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}
}  // namespace

CFileDialogBase::CFileDialogBase(BOOL openFileDialog, LPCTSTR defExt, LPCTSTR fileName, DWORD flags, LPCTSTR filter,
                                 HWND parent)
    : m_bOpen(openFileDialog != FALSE), m_fileName(Text(fileName)), m_filter(Text(filter)) {
  m_defExt = Text(defExt);
  // The dot is dropped here because DoModal adds its own: ".xlsx" and "xlsx" both turn "report"
  // into "report.xlsx".
  if (!m_defExt.empty() && m_defExt[0] == L'.') m_defExt.erase(0, 1);
  m_ofn.hwndOwner = parent;
  m_ofn.Flags = flags;
}

INT_PTR CFileDialogBase::DoModal() {
  orvo::ui::FileDialogRequest request;
  request.save = !m_bOpen;
  request.owner = m_ofn.hwndOwner;
  request.title = Text(m_ofn.lpstrTitle);
  request.filter = m_filter;
  request.defaultExt = m_defExt;
  request.fileName = m_fileName;
  request.initialDir = Text(m_ofn.lpstrInitialDir);
  while (true) {
    std::wstring chosen;
    if (!orvo::ui::GetBackend()->ChooseFile(request, &chosen) || chosen.empty()) return IDCANCEL;
    // This comes before the existence test, so that the test sees the final name. Any dot in the
    // name counts as an extension.
    if (request.save && !m_defExt.empty() && NameOf(chosen).find(L'.') == std::wstring::npos) {
      chosen += L"." + m_defExt;
    }
    std::error_code ec;
    // With the error code given, a failed lookup does not throw; it counts as "does not exist" and
    // the name is accepted unasked.
    if (request.save && std::filesystem::exists(orvo::text::WideToUtf8(chosen), ec) && !ConfirmReplace(chosen)) {
      // As the system dialog does: the chooser comes back with that name.
      const std::filesystem::path p(chosen);
      request.initialDir = p.parent_path().wstring();
      request.fileName = p.filename().wstring();
      continue;
    }
    m_path = chosen;
    return IDOK;
  }
}

bool CFileDialogBase::ConfirmReplace(const CString&) { return true; }

CString CFileDialogBase::GetFileName() const { return NameOf(m_path.str()); }

CString CFileDialogBase::GetFileExt() const {
  const std::wstring name = NameOf(m_path.str());
  // The last dot decides: "a.tar.gz" gives "gz" here and "a.tar" in GetFileTitle.
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

CString CFileDialogBase::GetFileTitle() const {
  const std::wstring name = NameOf(m_path.str());
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

CString CFileDialogBase::GetFolderPath() const {
  const std::wstring& p = m_path.str();
  const size_t slash = p.rfind(L'/');
  if (slash == std::wstring::npos) return CString();
  // A file directly under the root keeps the slash: "/a.txt" gives "/", not an empty folder.
  return p.substr(0, slash == 0 ? 1 : slash);
}
