#pragma once
// CControlUI: one element of a window's control tree. The tree is plain
// state; every member may be called from any thread (the toolkit's model lock
// guards it) and a change asks the window's backend to draw again. Handlers
// (notifications, events) run on the thread that caused them, without the
// lock held, except the size and init events, which run while the layout or
// the tree is being built.
#include <map>
#include <mutex>
#include <string>

#include "platform/duilib/UIDefine.h"

namespace orvo::ui {
// The one lock of the control model (recursive: a layout calls back into the
// controls it places).
std::recursive_mutex& ModelMutex();
}  // namespace orvo::ui
#define DUI_LOCK std::lock_guard<std::recursive_mutex> duiLock_(orvo::ui::ModelMutex())

// Attribute parsing shared by the controls and the builder.
namespace orvo::ui {
bool ParseBool(LPCTSTR value);
int ParseInt(LPCTSTR value);
RECT ParseRect(LPCTSTR value);   // "l,t,r,b"
SIZE ParseSize(LPCTSTR value);   // "cx,cy"
DWORD ParseColor(LPCTSTR value); // "#AARRGGBB", "0xAARRGGBB" or decimal
}  // namespace orvo::ui

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // Removes the control from nothing and deletes it: raises OnDestroy first
  // (while the whole object still exists), then deletes. Containers destroy
  // their children this way.
  static void Destroy(CControlUI* control);

  virtual CDuiString GetName() const;
  virtual void SetName(LPCTSTR name);
  virtual LPCTSTR GetClass() const;
  virtual LPVOID GetInterface(LPCTSTR name);
  virtual UINT GetControlFlags() const;
  virtual bool Activate();

  virtual CPaintManagerUI* GetManager() const;
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  virtual CControlUI* GetParent() const;

  // Text. With automatic translation on, the shown text is the translation
  // of the text (GetDisplayText); GetText always answers the text as set.
  virtual CDuiString GetText() const;
  virtual void SetText(LPCTSTR text);
  CDuiString GetDisplayText() const;
  void SetAutoTransText(bool on);
  bool IsAutoTransText() const;

  virtual CDuiString GetToolTip() const;  // the text itself when automatic tool tips are on
  virtual void SetToolTip(LPCTSTR text);
  void SetAutoToolTip(bool on);

  // Visibility: shown when the control's own flag and its internal flag (set
  // by its ancestors and tab layouts) are both true.
  virtual bool IsVisible() const;
  virtual void SetVisible(bool visible = true);
  virtual void SetInternVisible(bool visible = true);
  bool IsOwnVisible() const;  // the control's own flag alone

  virtual bool IsEnabled() const;
  virtual void SetEnabled(bool enable = true);
  virtual bool IsFocused() const;
  virtual void SetFocus();

  UINT_PTR GetTag() const;
  void SetTag(UINT_PTR tag);
  CDuiString GetUserData() const;
  void SetUserData(LPCTSTR text);
  CDuiString GetVirtualWnd() const;  // own "virtualwnd", else the nearest ancestor's
  void SetVirtualWnd(LPCTSTR name);

  // Attributes: the control's known attributes change its state; any other
  // name is kept as a custom attribute.
  virtual void SetAttribute(LPCTSTR name, LPCTSTR value);
  // `name="value" name2="value2"` pairs, as in the layout files.
  void SetAttributeList(LPCTSTR list);
  void AddCustomAttribute(LPCTSTR name, LPCTSTR value);
  CDuiString GetCustomAttribute(LPCTSTR name) const;
  bool RemoveCustomAttribute(LPCTSTR name);

  // Position (client coordinates of the window) and sizing.
  virtual RECT GetPos() const;
  virtual RECT GetClientPos() const;  // the position less the insets of a container
  virtual void SetPos(RECT rc, bool needInvalidate = true);
  int GetWidth() const;
  int GetHeight() const;
  int GetX() const;
  int GetY() const;
  RECT GetPadding() const;
  void SetPadding(RECT rc);
  SIZE GetFixedXY() const;  // a floating control's offset in its parent
  void SetFixedXY(SIZE xy);
  int GetFixedWidth() const;  // 0: stretched
  void SetFixedWidth(int cx);
  int GetFixedHeight() const;
  void SetFixedHeight(int cy);
  int GetMinWidth() const;
  void SetMinWidth(int cx);
  int GetMaxWidth() const;
  void SetMaxWidth(int cx);
  int GetMinHeight() const;
  void SetMinHeight(int cy);
  int GetMaxHeight() const;
  void SetMaxHeight(int cy);
  bool IsFloat() const;
  void SetFloat(bool floatCtrl = true);
  // The size a layout gives the control within the available size.
  virtual SIZE EstimateSize(SIZE available);
  // The width the control needs to show its whole text on one line, text
  // padding included, when a layout may widen it for its text (see
  // CLabelUI); 0 for a control that keeps the width it is given.
  virtual int GetTextWidthNeed();

  // Look (kept as state for the backend to draw).
  DWORD GetBkColor() const;
  void SetBkColor(DWORD color);
  DWORD GetBorderColor() const;
  void SetBorderColor(DWORD color);
  int GetBorderSize() const;
  void SetBorderSize(int size);
  CDuiString GetBkImage() const;
  void SetBkImage(LPCTSTR image);
  // Any image attribute by its attribute name ("normalimage", "hotimage", ...).
  CDuiString GetImage(LPCTSTR key) const;
  void SetImage(LPCTSTR key, LPCTSTR image);

  // Events of this control (handlers: bool (*)(void*)).
  CEventSource OnInit;     // argument: the control, after DoInit
  CEventSource OnDestroy;  // argument: the control, before it is deleted
  CEventSource OnSize;     // argument: the control, after its size changed
  CEventSource OnEvent;    // argument: the TEventUI; false consumes the event

  // Called once, when the control first joins a window's tree.
  virtual void Init();
  virtual void DoInit();
  // Runs OnEvent, then DoEvent unless a handler consumed it.
  void Event(TEventUI& event);
  virtual void DoEvent(TEventUI& event);

  // Walks the subtree (this control first for UIFIND_ME_FIRST); answers the
  // first control for which proc answers non-null.
  virtual CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags);

  void Invalidate();
  void NeedUpdate();
  void NeedParentUpdate();

 protected:
  // Sends a notification of this control through its window, if it has one.
  void SendNotify(LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0);

  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  bool m_bInited = false;
  bool m_bDestroyRaised = false;
  CDuiString m_sName;
  CDuiString m_sText;
  CDuiString m_sToolTip;
  CDuiString m_sUserData;
  CDuiString m_sVirtualWnd;
  UINT_PTR m_pTag = 0;
  bool m_bVisible = true;
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bFloat = false;
  bool m_bAutoTrans = false;
  bool m_bAutoToolTip = false;
  RECT m_rcItem{};
  RECT m_rcPadding{};
  SIZE m_cXY{};
  SIZE m_cxyFixed{};
  SIZE m_cxyMin{};
  SIZE m_cxyMax{9999, 9999};
  DWORD m_dwBkColor = 0;
  DWORD m_dwBorderColor = 0;
  int m_nBorderSize = 0;
  std::map<std::wstring, std::wstring> m_images;
  std::map<std::wstring, std::wstring> m_custom;
};

// A text control: font by id, colours, alignment and padding of the text.
//
// Labels, buttons and options that show a translated text (autotranstext)
// on one line grow with it: a width chosen for the English text becomes at
// least as wide as the text and its padding in the language shown, as far
// as the layout has room (the room of its stretching neighbours, less what
// their own translated texts need; never beyond the control's maximum
// width). A text that ends in an ellipsis (endellipsis), a multi-line text
// and a text shown as it is (names, numbers) keep the width they are given.
class CLabelUI : public CControlUI {
 public:
  LPCTSTR GetClass() const override;
  LPVOID GetInterface(LPCTSTR name) override;
  void SetAttribute(LPCTSTR name, LPCTSTR value) override;
  void SetText(LPCTSTR text) override;
  int GetTextWidthNeed() override;

  int GetFont() const;
  void SetFont(int index);
  DWORD GetTextColor() const;
  void SetTextColor(DWORD color);
  DWORD GetDisabledTextColor() const;
  void SetDisabledTextColor(DWORD color);
  RECT GetTextPadding() const;
  void SetTextPadding(RECT rc);
  CDuiString GetAlign() const;  // "left", "center" (default) or "right"
  void SetAlign(LPCTSTR align);
  bool IsEndEllipsis() const;
  void SetEndEllipsis(bool on);
  bool IsMultiLine() const;
  void SetMultiLine(bool on);

 protected:
  int m_iFont = -1;
  DWORD m_dwTextColor = 0;
  DWORD m_dwDisabledTextColor = 0;
  RECT m_rcTextPadding{};
  CDuiString m_sAlign = L"center";
  bool m_bEndEllipsis = false;
  bool m_bMultiLine = false;

 private:
  // The last measured text, so a layout measures each text once.
  CDuiString m_sMeasuredText;
  int m_iMeasuredFont = -2;
  CPaintManagerUI* m_pMeasuredManager = nullptr;
  int m_nMeasuredWidth = 0;
};
