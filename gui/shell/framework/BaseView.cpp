/*
 * Connects pages to the window's notifications and ties a helper object to each list row. A page
 * signs up with the paint manager when it is built, passes each notification into its message map
 * and signs off when it is destroyed. A row helper enters a locked, process-wide set, builds its
 * row and keeps its own address in the row's tag. The row's destroy event hands that address back
 * to OnListItemDestroy, which deletes the helper.
 */
#include "gui/shell/framework/BaseView.h"

#include <mutex>
#include <unordered_set>

// ---------------------------------------------------------------------- CBaseView

DUI_BASE_BEGIN_MESSAGE_MAP(CBaseView)
DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, CBaseView::OnWindowInit)
DUI_END_MESSAGE_MAP()

CBaseView::CBaseView(CPaintManagerUI* manager) {
  m_pManager = manager;
  if (m_pManager) m_pManager->AddNotifier(this);
}

CBaseView::~CBaseView() {
  if (m_pManager) m_pManager->RemoveNotifier(this);
}

void CBaseView::OnWindowInit(TNotifyUI&) {}

void CBaseView::Notify(TNotifyUI& msg) { NotifyPump(msg); }

// ------------------------------------------------------------------ CListItemBase

namespace {
// Every helper that exists, so a tag can be told apart from other numbers.
std::mutex& LiveLock() {
  static std::mutex m;
  return m;
}
std::unordered_set<const CListItemBase*>& LiveHelpers() {
  static std::unordered_set<const CListItemBase*> live;
  return live;
}
}  // namespace

CListItemBase::CListItemBase(CPaintManagerUI* manager, LPCTSTR rowLayout) : m_pManager(manager) {
  {
    std::lock_guard<std::mutex> guard(LiveLock());
    LiveHelpers().insert(this);
  }
  CDialogBuilder builder;
  CControlUI* root = builder.Create(rowLayout, nullptr, nullptr, manager, nullptr);
  if (root) {
    m_pRow = static_cast<CListContainerElementUI*>(root->GetInterface(L"ListContainerElement"));
    // A root of another class is destroyed here, since no caller ever gets to see it.
    if (!m_pRow) CControlUI::Destroy(root);
  }
  if (!m_pRow) return;
  m_pRow->SetTag(reinterpret_cast<UINT_PTR>(this));
  m_pRow->OnDestroy += &OnListItemDestroy;
}

CListItemBase::~CListItemBase() {
  {
    std::lock_guard<std::mutex> guard(LiveLock());
    LiveHelpers().erase(this);
  }
  if (!m_pRow) return;
  // Unhooking and clearing the tag keep a helper that is deleted first from being deleted again
  // when its row goes.
  m_pRow->OnDestroy -= &OnListItemDestroy;
  m_pRow->SetTag(0);
}

CControlUI* CListItemBase::FindRowControl(LPCTSTR name) const { return m_pRow ? m_pRow->FindSubControl(name) : nullptr; }

bool CListItemBase::BindButton(LPCTSTR name) {
  CControlUI* button = FindRowControl(name);
  if (!button) return false;
  button->SetTag(reinterpret_cast<UINT_PTR>(this));
  return true;
}

CListItemBase* CListItemBase::FromControl(CControlUI* control) {
  return control ? reinterpret_cast<CListItemBase*>(control->GetTag()) : nullptr;
}

CListItemBase* CListItemBase::FromLiveTag(CControlUI* control) {
  if (!control || control->GetTag() == 0) return nullptr;
  // The tag is only compared with the set, not dereferenced, so a tag holding an ID such as 7
  // gives null.
  auto* item = reinterpret_cast<CListItemBase*>(control->GetTag());
  std::lock_guard<std::mutex> guard(LiveLock());
  return LiveHelpers().count(item) ? item : nullptr;
}

bool OnListItemDestroy(void* control) {
  auto* row = static_cast<CControlUI*>(control);
  if (!row || row->GetTag() == 0) return false;
  delete reinterpret_cast<CListItemBase*>(row->GetTag());
  return true;
}
