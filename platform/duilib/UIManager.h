#pragma once
// CPaintManagerUI: the control tree of one window and everything around it:
// finding controls, notifications to the window's notifiers, message
// filters, control timers, focus, fonts by id, default attributes, the
// layout pass and the resource path. Mouse and keyboard messages a backend
// sends to the window are turned here into control events.
#include <atomic>
#include <map>
#include <vector>

#include "platform/duilib/UIContainer.h"

// A font of the layout ("Font" element). The headless backend measures a
// character as size/2 pixels wide (size for East Asian wide characters) and
// a line as size pixels high.
struct TFontInfo {
  int id = -1;
  CDuiString sFontName;
  int iSize = 12;
  bool bBold = false;
  bool bUnderline = false;
  bool bItalic = false;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  void Init(HWND hWnd, LPCTSTR name = nullptr);
  HWND GetPaintWindow() const;
  CDuiString GetName() const;
  // A device context for measuring text with this window's fonts.
  HDC GetPaintDC();

  // The control tree.
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const;
  // Destroys the tree (every control's OnDestroy runs).
  void DestroyRoot();
  bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
  // Forgets a control that goes away (focus, timers).
  void ReapObjects(CControlUI* control);
  // Delayed cleanup: a control destroyed while this manager handles a
  // message or sends a notification (a handler removing the row whose
  // button was clicked) leaves the tree and raises OnDestroy at once, but
  // is deleted only when the handling is over, from the window's queue, so
  // the callers further up still hold a living control. Answers false (the
  // caller deletes it now) when nothing is being handled.
  bool DeferDelete(CControlUI* control);

  CControlUI* FindControl(LPCTSTR name) const;
  CControlUI* FindControl(POINT pt) const;  // the top-most visible, enabled control there
  CControlUI* FindSubControlByName(CControlUI* parent, LPCTSTR name) const;
  CControlUI* FindSubControlByClass(CControlUI* parent, LPCTSTR className, int index = 0) const;

  // Notifications go to every notifier, in the order they were added. A
  // notifier may destroy the sender (a row button whose handler reloads
  // the list): the notification then goes to no later notifier.
  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  void SendNotify(TNotifyUI& msg, bool async = false);
  void SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0, bool async = false);

  // Pre-message filters run before the window handles a message; message
  // filters run inside the toolkit's handling (MessageHandler).
  bool AddPreMessageFilter(IMessageFilterUI* filter);
  bool RemovePreMessageFilter(IMessageFilterUI* filter);
  bool AddMessageFilter(IMessageFilterUI* filter);
  bool RemoveMessageFilter(IMessageFilterUI* filter);
  bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

  // Control timers: the control gets a UIEVENT_TIMER event and the window's
  // notifiers a "timer" notification (sender the control, wParam the id).
  bool SetTimer(CControlUI* control, UINT timerId, UINT elapseMs);
  bool KillTimer(CControlUI* control, UINT timerId);
  void KillTimer(CControlUI* control);
  void RemoveAllTimers();

  CControlUI* GetFocus() const;
  // Moves the focus: "killfocus" from the old control, "setfocus" from the new.
  void SetFocus(CControlUI* control);

  // Fonts by id (the layout's Font elements).
  void AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic, bool isDefault = false);
  HFONT GetFont(int id);  // the default font for an unknown id
  TFontInfo GetFontInfo(int id) const;
  SIZE GetTextExtent(LPCTSTR text, int fontId);

  // Default attributes of a control kind ("Button", "Edit", ...).
  void AddDefaultAttributeList(LPCTSTR controlName, LPCTSTR list);
  CDuiString GetDefaultAttributeList(LPCTSTR controlName) const;

  // The window's size, caption and sizing limits from its layout.
  SIZE GetInitSize() const;
  void SetInitSize(int cx, int cy);
  SIZE GetMinInfo() const;
  void SetMinInfo(int cx, int cy);
  SIZE GetMaxInfo() const;
  void SetMaxInfo(int cx, int cy);
  RECT GetCaptionRect() const;
  void SetCaptionRect(RECT rc);

  // Layout: a change marks the tree; UpdateLayout lays it out over the
  // window's client area. The first layout of a window sends "windowinit".
  void NeedUpdate();
  void Invalidate();
  bool IsUpdateNeeded() const;
  void UpdateLayout();
  // Counts changes of the tree, so a backend can tell whether to redraw.
  uint64_t GetChangeCount() const;

  // The folder layouts and images are read from (ends with "/").
  static CDuiString GetInstancePath();
  static CDuiString GetCurrentPath();
  static CDuiString GetResourcePath();
  static void SetResourcePath(LPCTSTR path);
  // Replaces every "%[text]" by the translation of text.
  static void ProcessMultiLanguageTokens(CDuiString& text);
  // Runs the calling thread's event loop until PostQuitMessage.
  static void MessageLoop();

 private:
  struct ControlTimer {
    CControlUI* control;
    UINT id;
    UINT_PTR windowTimerId;
  };
  // A notification on its way to the notifiers; ReapObjects marks it when
  // its sender goes away meanwhile.
  struct Delivery {
    CControlUI* sender;
    bool senderGone;
  };
  void SendEvent(CControlUI* control, int type, POINT pt, WPARAM wParam = 0, LPARAM lParam = 0, wchar_t key = 0);
  bool HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  // Counts the handlings in progress; the last one to end asks for the
  // delayed cleanup when controls wait for it.
  class DispatchScope {
   public:
    explicit DispatchScope(CPaintManagerUI* pm);
    ~DispatchScope();

   private:
    CPaintManagerUI* pm_;
  };
  void DeleteDelayed();

  HWND m_hWnd = nullptr;
  CDuiString m_sName;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pHover = nullptr;
  CControlUI* m_pCapture = nullptr;
  std::vector<INotifyUI*> m_notifiers;
  std::vector<Delivery*> m_deliveries;
  std::vector<IMessageFilterUI*> m_preFilters;
  std::vector<IMessageFilterUI*> m_filters;
  std::vector<ControlTimer> m_timers;
  UINT_PTR m_nextTimerId = 0x10000;
  std::map<int, TFontInfo> m_fonts;
  TFontInfo m_defaultFont;
  std::map<std::wstring, std::wstring> m_defaults;
  SIZE m_szInit{};
  SIZE m_szMin{};
  SIZE m_szMax{};
  RECT m_rcCaption{};
  bool m_bUpdateNeeded = true;
  bool m_bFirstLayout = true;
  uint64_t m_changes = 0;
  struct PaintDC* m_pDC = nullptr;
  std::atomic<int> m_nDispatch{0};
  std::vector<CControlUI*> m_delayedCleanup;
  bool m_bCleaningUp = false;
};
