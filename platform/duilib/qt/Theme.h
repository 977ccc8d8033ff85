#pragma once
// The look of every window, read once from the skin's theme file
// (skin/theme.xml): its Font and Default elements go into each window's paint
// manager before the window's own layout is read (so a layout may override
// them), and its Color and Style elements tell the painter how each kind of
// control and each named style ("style" attribute of a control) is drawn.
// Nothing here touches Qt widgets; any thread may ask.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/duilib/UIManager.h"

namespace orvo::ui::qt {

class Theme {
 public:
  static Theme& Get();

  // The theme file: set explicitly, else the program's skin/theme.xml. A
  // file that cannot be read leaves the built-in fallbacks of the painter.
  void SetFile(const std::wstring& path);
  std::wstring GetFile() const;
  // Reads the file again (the next use reads it anyway when it changed).
  bool Reload();

  // The theme's fonts and per-kind default attributes into a window.
  void ApplyTo(CPaintManagerUI* manager);

  // A look value: the first of the styles in the chain that sets key; a
  // value "@name" is the theme colour of that name. Empty when none sets it.
  std::wstring Lookup(const std::vector<std::wstring>& chain, const std::wstring& key) const;
  std::wstring GetColor(const std::wstring& name) const;
  // The family of the default font (the first default Font element).
  std::wstring GetDefaultFamily() const;

 private:
  struct FontDef {
    int id = 0;
    std::wstring name;
    int size = 13;
    bool bold = false, underline = false, italic = false, isDefault = false;
  };
  void EnsureLoaded() const;
  bool LoadLocked() const;

  mutable std::recursive_mutex m_;
  std::wstring file_;
  mutable bool loaded_ = false;
  mutable std::vector<FontDef> fonts_;
  mutable std::vector<std::pair<std::wstring, std::wstring>> defaults_;
  mutable std::map<std::wstring, std::wstring> colors_;
  mutable std::map<std::wstring, std::map<std::wstring, std::wstring>> styles_;
};

// `name="value" name2='value2'` pairs of an attribute list.
std::map<std::wstring, std::wstring> ParseAttributeList(const std::wstring& list);

}  // namespace orvo::ui::qt
