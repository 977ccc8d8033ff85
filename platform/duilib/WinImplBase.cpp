/*
 * Ties a toolkit window to the paint manager m_pm, which holds its controls. OnCreate registers
 * the object there as message filter and notifier and builds the layout, and OnFinalMessage undoes
 * that. In between, HandleMessage passes a message from stage to stage until one claims it, while
 * control events come back through Notify to OnClick. CWndShadow, at the end, only stores settings
 * and refuses values outside its limits.
 */
#include "platform/duilib/WinImplBase.h"

#include <cwchar>

DUI_BASE_BEGIN_MESSAGE_MAP(WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, WindowImplBase::OnClick)
DUI_END_MESSAGE_MAP()

WindowImplBase::~WindowImplBase() {
  // The window must go while this object (and its paint manager) still
  // exists, so its destroy messages reach these handlers.
  DestroyOnDelete();
}

// Unhooks this object before the controls go, so that nothing raised while the tree is torn down
// comes back to MessageHandler or Notify.
void WindowImplBase::OnFinalMessage(HWND) {
  m_pm.RemovePreMessageFilter(this);
  m_pm.RemoveNotifier(this);
  m_pm.DestroyRoot();
  m_pm.RemoveAllTimers();
}

void WindowImplBase::Notify(TNotifyUI& msg) { NotifyPump(msg); }

// Other names are ignored, so a derived class that overrides this must call it to keep the frame
// buttons working. Minimise, maximise and restore travel as WM_SYSCOMMAND through HandleMessage,
// where HandleCustomMessage can still intercept them.
void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn") Close();
  else if (name == L"minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == L"maxbtn") SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == L"restorebtn") SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

// TRUE makes MessageHandler consume the key, FALSE lets it travel on. Escape uses Close's default
// code, so ShowModal then answers IDOK, just as after "closebtn".
LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam) {
  if (wParam == VK_RETURN) return FALSE;
  if (wParam == VK_ESCAPE) {
    Close();
    return TRUE;
  }
  return FALSE;
}

UINT WindowImplBase::GetClassStyle() const { return CS_DBLCLKS; }

CControlUI* WindowImplBase::CreateControl(LPCTSTR) { return nullptr; }

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
  if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    if (ResponseDefaultKeyEvent(wParam)) {
      // An edit with the focus still gets its Enter (its "return"), as a
      // native edit control would.
      CControlUI* focus = m_pm.GetFocus();
      if (wParam == VK_RETURN && focus && focus->GetInterface(L"Edit")) return 0;
      // The result is 0 on every path, so only this flag marks the key as consumed.
      bHandled = true;
      return 0;
    }
  }
  return 0;
}

// FALSE lets WM_CLOSE travel on to CWindowWnd, which destroys the window. An override that leaves
// bHandled as it came in (TRUE) keeps the window open.
LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = TRUE;
  m_pm.Init(GetHWND(), GetWindowClassName());
  m_pm.AddPreMessageFilter(this);
  CDuiString folder = GetSkinFolder();
  CDuiString path = folder;
  // A relative or empty folder is taken from the instance path: "skin/" is appended to it, while
  // "/opt/skin/" stays as it is.
  if (folder.IsEmpty() || folder[0] != L'/') path = CPaintManagerUI::GetInstancePath() + folder;
  CPaintManagerUI::SetResourcePath(path);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(GetSkinFile(), nullptr, this, &m_pm);
  // With bHandled already TRUE, HandleMessage returns this -1 directly, which refuses the
  // creation.
  if (!root) return -1;
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  const SIZE size = m_pm.GetInitSize();
  // A layout without a positive width and height leaves the window at the size given to Create.
  if (size.cx > 0 && size.cy > 0) ResizeClient(size.cx, size.cy);
  // Comes last so that an override finds the controls attached, notifications connected and the
  // size set.
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LONG WindowImplBase::GetStyle() { return static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN); }

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT lRes = 0;
  if (m_pm.PreMessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  // Starts TRUE, so a handler that never touches bHandled ends the message; the default handlers,
  // except OnCreate, clear it to pass the message on.
  BOOL bHandled = TRUE;
  switch (uMsg) {
    case WM_CREATE: lRes = OnCreate(uMsg, wParam, lParam, bHandled); break;
    case WM_CLOSE: lRes = OnClose(uMsg, wParam, lParam, bHandled); break;
    case WM_DESTROY: lRes = OnDestroy(uMsg, wParam, lParam, bHandled); break;
    case WM_SETFOCUS: lRes = OnSetFocus(uMsg, wParam, lParam, bHandled); break;
    case WM_KILLFOCUS: lRes = OnKillFocus(uMsg, wParam, lParam, bHandled); break;
    case WM_MOUSEMOVE: lRes = OnMouseMove(uMsg, wParam, lParam, bHandled); break;
    case WM_SIZE: lRes = OnSize(uMsg, wParam, lParam, bHandled); break;
    default: bHandled = FALSE; break;
  }
  if (bHandled) return lRes;
  // Here bHandled comes in FALSE, the reverse of the handlers above: an override must set it TRUE
  // to stop the message.
  lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  if (bHandled) return lRes;
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// ------------------------------------------------------------------ CWndShadow

bool CWndShadow::Initialize(HANDLE) { return true; }
void CWndShadow::Create(HWND parent) { m_hParent = parent; }
// A value outside -20 to 20 is refused and the old size kept.
bool CWndShadow::SetSize(int size) {
  if (size < -20 || size > 20) return false;
  m_nSize = size;
  return true;
}
// Both coordinates must fit or neither changes: (5, 30) answers false and leaves the old position.
bool CWndShadow::SetPosition(int x, int y) {
  if (x < -20 || x > 20 || y < -20 || y > 20) return false;
  m_ptPos = POINT{x, y};
  return true;
}
bool CWndShadow::SetDarkness(unsigned int darkness) {
  if (darkness > 255) return false;
  m_nDarkness = darkness;
  return true;
}
bool CWndShadow::SetSharpness(unsigned int sharpness) {
  if (sharpness > 20) return false;
  m_nSharpness = sharpness;
  return true;
}
bool CWndShadow::SetColor(COLORREF color) {
  m_color = color;
  return true;
}
