#pragma once
// A window that shows one layout file as it is (screenshots, the gallery).
#include <filesystem>

#include "platform/duilib/WinImplBase.h"

namespace orvo::ui::qt {

class LayoutWindow : public WindowImplBase {
 public:
  // A path to a layout file, or a file name in the program's skin folder.
  explicit LayoutWindow(const std::wstring& layout) {
    std::filesystem::path p(layout);
    if (!std::filesystem::exists(p)) p = std::filesystem::path(CPaintManagerUI::GetInstancePath().str()) / L"skin" / layout;
    p = std::filesystem::absolute(p);
    folder_ = p.parent_path().wstring() + L"/";
    file_ = p.filename().wstring();
  }
  LPCTSTR GetWindowClassName() const override { return L"OrvoLayoutWindow"; }

  // Shows a layout modally over owner, centred, with this title (an About
  // box: a button named closebtn, or Escape, closes it). The close code;
  // -1 when the layout cannot be built.
  static int RunModal(HWND owner, const std::wstring& layout, LPCTSTR title) {
    LayoutWindow window(layout);
    if (!window.CreateDuiWindow(owner, title, WS_POPUP | WS_VISIBLE, 0)) return -1;
    window.CenterWindow();
    return static_cast<int>(window.ShowModal());
  }

 protected:
  CDuiString GetSkinFolder() override { return folder_.c_str(); }
  CDuiString GetSkinFile() override { return file_.c_str(); }

 private:
  std::wstring folder_;
  std::wstring file_;
};

}  // namespace orvo::ui::qt
