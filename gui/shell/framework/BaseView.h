#pragma once
// Pages of the main window, and the helper objects bound to list rows.
#include "platform/duilib/UIlib.h"

// A page: a container in the main window's tree that receives every
// notification of the window (it registers itself as a notifier) and
// dispatches them through its message map. Its own map has one entry,
// "windowinit" of any control to OnWindowInit; a page's map chains to it.
// Because every page sees every notification, an entry naming a control also
// fires for a control of that name on another page of the same window.
class CBaseView : public CContainerUI, public CNotifyPump, public INotifyUI {
 public:
  explicit CBaseView(CPaintManagerUI* manager);
  ~CBaseView() override;

  void DoInit() override {}
  // Once, when the window is first laid out.
  virtual void OnWindowInit(TNotifyUI& msg);
  void Notify(TNotifyUI& msg) override;

  DUI_DECLARE_MESSAGE_MAP()
};

// The helper object of one list row: it builds the row from its layout,
// becomes the row's tag (and the tag of the row's action buttons, so a click
// handler finds the helper from the sender), and lives exactly as long as
// the row: when the list removes or clears the row, OnListItemDestroy
// deletes it. Each list derives its own helper with the setters it needs.
//
// When the row layout cannot be built, GetRow() is null and the caller,
// which has no row to hand to a list, deletes the helper itself.
class CListItemBase {
 public:
  // Builds the row layout (a file in the window's skin folder); the row is
  // the built root when it is a CListContainerElementUI.
  CListItemBase(CPaintManagerUI* manager, LPCTSTR rowLayout);
  virtual ~CListItemBase();
  CListItemBase(const CListItemBase&) = delete;
  CListItemBase& operator=(const CListItemBase&) = delete;

  CPaintManagerUI* GetManager() const { return m_pManager; }
  CListContainerElementUI* GetRow() const { return m_pRow; }
  // A control of the row by name (null when there is no row or no such
  // control).
  CControlUI* FindRowControl(LPCTSTR name) const;
  // Makes this helper the tag of a button of the row; false when missing.
  bool BindButton(LPCTSTR name);
  // The helper a row or one of its bound buttons carries (null for none).
  static CListItemBase* FromControl(CControlUI* control);
  // The same, but only when the control's tag is a helper that exists now
  // (null for a tag that holds anything else: an ID, another kind of
  // record).
  static CListItemBase* FromLiveTag(CControlUI* control);

 private:
  CPaintManagerUI* m_pManager = nullptr;
  CListContainerElementUI* m_pRow = nullptr;
};

// The handler on a row's OnDestroy event: deletes the helper kept in the
// row's tag. False for a null control or a row without a tag.
bool OnListItemDestroy(void* control);
