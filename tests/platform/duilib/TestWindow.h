/*
 * Puts a real toolkit window, built from a layout folder and file given at construction, in a
 * test's hands. Clicks are logged and can end the window with a code, while an optional hook sees
 * messages as they arrive, so a test drives the window first and reads the log afterwards.
 */
#pragma once
// A plain window over a layout file, for the toolkit's tests.
#include <functional>
#include <string>

#include "platform/duilib/testing/UITestDriver.h"

class CTestWindow : public WindowImplBase {
 public:
  CTestWindow(std::wstring folder, std::wstring file) : folder_(std::move(folder)), file_(std::move(file)) {}

  // Every click: recorded, then the default handling; btn_ok closes with 1,
  // btn_cancel with 2.
  void OnClick(TNotifyUI& msg) override {
    const CDuiString name = msg.pSender->GetName();
    clicks += name.str() + L";";
    if (name == L"btn_ok") Close(1);
    else if (name == L"btn_cancel") Close(2);
    else WindowImplBase::OnClick(msg);
  }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
    // The hook only watches: bHandled stays FALSE so the message goes on to its usual handling.
    // The check is needed because calling an empty std::function throws.
    if (onMessage) onMessage(uMsg, wParam, lParam);
    bHandled = FALSE;
    return 0;
  }

  std::wstring clicks;
  std::function<void(UINT, WPARAM, LPARAM)> onMessage;

 protected:
  CDuiString GetSkinFolder() override { return CDuiString(folder_); }
  CDuiString GetSkinFile() override { return CDuiString(file_); }
  LPCTSTR GetWindowClassName() const override { return L"TestWindow"; }

 private:
  std::wstring folder_;
  std::wstring file_;
};

inline std::wstring TestData() { return CString::FromUtf8(ORVO_DUILIB_TEST_DATA).str(); }
