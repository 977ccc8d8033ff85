#pragma once
// What window tests share: the program's layouts copied into a test's
// program folder, and the answer to the next message box with what it said.
#include <filesystem>

#include "platform/duilib/testing/UITestDriver.h"

namespace gui_test {

// Copies every layout (.xml) of a folder into a skin folder (made when
// missing); a layout already there is replaced.
inline void CopyLayouts(const std::filesystem::path& from, const std::filesystem::path& skin) {
  namespace fs = std::filesystem;
  fs::create_directories(skin);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().extension() == ".xml") {
      fs::copy_file(entry.path(), skin / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
}

// What a message box showed.
struct MessageSeen {
  CDuiString caption;
  CDuiString text;
  bool shown = false;
};

// Presses a message box's button of that name in the row its type shows
// (OK stands in two rows).
inline void PressMessageBoxButton(orvo::ui::testing::UIDriver& ui, LPCTSTR button) {
  CPaintManagerUI* pm = ui.GetManager();
  for (LPCTSTR row : {L"layout_ok", L"layout_ok_cancel", L"layout_yes_no"}) {
    CControlUI* layout = pm->FindControl(row);
    if (!layout || !layout->IsVisible()) continue;
    if (CControlUI* b = pm->FindSubControlByName(layout, button)) b->Activate();
  }
}

// The next modal window is a message box: keeps its caption and text, then
// presses the button of that name in the row its type shows.
inline void AnswerMessageBox(MessageSeen* seen, LPCTSTR button = L"btn_ok") {
  orvo::ui::testing::AnswerNextModal([seen, button](orvo::ui::testing::UIDriver& ui) {
    if (seen) {
      seen->shown = true;
      seen->caption = ui.GetText(L"label_title");
      seen->text = ui.GetText(L"label_msg");
    }
    PressMessageBoxButton(ui, button);
  });
}

}  // namespace gui_test
