/*
 * Shows door devices as a paged grid of tiles and sends open, close and door mode commands for
 * them over the device link. LoadPage reads one page of doors from the database and rebuilds the
 * tiles; in between, a timer and link notices update the existing tiles in place. Link callbacks
 * post their work to the window's thread, where the tiles and the command state are used. A
 * command marks the page busy, starts m_command under an event name, sends the request, waits in a
 * modal dialog that TakeAck can end, then shows the outcome.
 */
#include "gui/access/AccessRealtimeView.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <utility>

#include "core/log/Logger.h"
#include "data/account/Account.h"
#include "data/device/DeviceManager.h"
#include "gui/access/DoorCommandWaitDlg.h"
#include "gui/access/OpenCloseDoorDlg.h"
#include "gui/access/OpendoorDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

// Parsed by PageSize when the layout has no page size combo; the number must agree with
// kDefaultPageSize, which is the fallback if the parse fails.
constexpr wchar_t kDefaultPageSizeText[] = L"16/Page";
constexpr int kDefaultPageSize = 16;
// The look of a tile: the card drawn behind it (smaller than its cell, so
// neighbouring cards keep a gap) and its texts.
constexpr int kTileCardWidth = 360;
constexpr int kTileCardHeight = 160;
constexpr DWORD kLocationTextColor = 0xFF5D5D5D;
constexpr DWORD kSeparatorColor = 0xFFE6E6E6;
constexpr DWORD kOpenTextColor = 0xFFFFFFFF;
constexpr DWORD kCloseTextColor = 0xFF6B6B6B;
constexpr DWORD kOnlineTextColor = 0xFF687586;
constexpr DWORD kOfflineTextColor = 0xFFD64545;
constexpr int kTileFont = 8;
constexpr wchar_t kInputOnImage[] = L"AccessRealtimeInputOn.png";
constexpr wchar_t kInputOffImage[] = L"AccessRealtimeInputOFF.png";
// The dest box keeps the icon in the left 16 pixels of the state label; the label's text padding
// of 22 in Init leaves room for it.
constexpr wchar_t kOnlineImage[] = L"file='IconDeviceOn.png' dest='0,0,16,16'";
constexpr wchar_t kOfflineImage[] = L"file='IconDeviceOff.png' dest='0,0,16,16'";
// The order matters: ShowInputStatus picks an icon by its index here, and Init places them from
// left to right in the same order.
const wchar_t* const kInputNames[] = {kOptInput1, kOptInput2, kOptInput3, kOptInput4};

// Places a floating child at (x, y) with the size (w, h) in its tile.
template <class T>
T* Floating(T* control, int x, int y, int w, int h) {
  // A floating control is left out of the container's own arrangement, so the tile's children stay
  // at these coordinates whatever else is added.
  control->SetFloat(true);
  control->SetFixedXY(SIZE{x, y});
  control->SetFixedWidth(w);
  control->SetFixedHeight(h);
  return control;
}

// Text that does not start with a number gives 0 rather than an error.
int ToInt(const CString& text) { return static_cast<int>(std::wcstol(text.GetString(), nullptr, 10)); }

// Keeps order and count, so the result matches the text list entry by entry.
std::vector<int> ToInts(const std::vector<CString>& texts) {
  std::vector<int> ids;
  ids.reserve(texts.size());
  for (const CString& t : texts) ids.push_back(ToInt(t));
  return ids;
}

// The decimal form that ToInt reads back; door IDs travel as text in the target and checked lists.
CString IdText(int id) {
  CString text;
  text.Format(L"%d", id);
  return text;
}

// Marks the page busy for the length of a command's dialogs.
class CBusyScope {
 public:
  // The flag must outlive the scope. Scopes must not nest, because the end of an inner one would
  // clear the flag while the outer command still runs; hence the callers test m_bBusy before they
  // make one.
  explicit CBusyScope(bool* busy) : busy_(busy) { *busy_ = true; }
  ~CBusyScope() { *busy_ = false; }
  CBusyScope(const CBusyScope&) = delete;
  CBusyScope& operator=(const CBusyScope&) = delete;

 private:
  bool* busy_;
};

}  // namespace

// ------------------------------------------------------------- the door tile

CAccessDoorContainerUI::CAccessDoorContainerUI(const DoorDeviceInfo& device)
    : m_device(device), m_bOnline(device.State == 1) {}

CAccessDoorContainerUI::~CAccessDoorContainerUI() = default;

LPCTSTR CAccessDoorContainerUI::GetClass() const { return L"AccessDoorContainer"; }

// Callers hold plain control pointers and use this name to find out whether one is a door tile
// before they cast it.
LPVOID CAccessDoorContainerUI::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"AccessDoorContainer") == 0) return this;
  return CContainerUI::GetInterface(name);
}

UINT CAccessDoorContainerUI::GetControlFlags() const { return 1; }

// Builds the tile's children in code. They are added from back to front: the card comes first, so
// that the texts, icons and buttons are drawn over it.
void CAccessDoorContainerUI::Init() {
  auto* background = Floating(new COptionUI, 0, 0, kTileCardWidth, kTileCardHeight);
  background->SetImage(L"normalimage", L"AccessDoorViewBK.png");
  background->SetImage(L"hotimage", L"Offline Devices_hover.png");
  background->SetImage(L"disabledimage", L"AccessDoorViewBK.png");
  // Disabled, the option serves as a picture: a click cannot select it.
  background->SetEnabled(false);
  Add(background);

  auto* location = Floating(new CLabelUI, 42, 30, 126, 14);
  location->SetFont(kTileFont);
  location->SetAttribute(L"align", L"left");
  location->SetTextColor(kLocationTextColor);
  location->SetAutoTransText(true);
  location->SetAttribute(L"endellipsis", L"true");
  location->SetAutoToolTip(true);
  location->SetText(m_device.LocationName);
  Add(location);

  // The four icons start at x = 188, 230, 272 and 314; each is 30 wide, which leaves gaps of 12
  // and ends at 344, inside the 360 wide card.
  int x = 188;
  for (const wchar_t* name : kInputNames) {
    auto* icon = Floating(new CLabelUI, x, 20, 30, 34);
    icon->SetName(name);
    icon->SetBkImage(kInputOffImage);
    // Hidden until ShowInputStatus has a character for this input; a device without a status shows
    // no icons.
    icon->SetVisible(false);
    Add(icon);
    x += 42;
  }

  auto* separator = Floating(new CLabelUI, 20, 62, 332, 1);
  separator->SetBkColor(kSeparatorColor);
  Add(separator);

  // The online mark between the separator and the buttons.
  auto* state = Floating(new CLabelUI, 20, 72, 200, 16);
  state->SetName(kLabDoorState);
  state->SetFont(kTileFont);
  state->SetAttribute(L"align", L"left");
  state->SetAttribute(L"textpadding", L"22,0,0,0");
  state->SetAutoTransText(true);
  Add(state);

  // Open and Close carry the tile as their tag.
  auto button = [this](LPCTSTR name, int x, LPCTSTR text, LPCTSTR normal, LPCTSTR hot, DWORD color) {
    auto* b = Floating(new CButtonUI, x, 100, 102, 36);
    b->SetName(name);
    b->SetImage(L"hotimage", hot);
    b->SetImage(L"normalimage", normal);
    b->SetText(text);
    b->SetAutoTransText(true);
    b->SetFont(kTileFont);
    b->SetTextColor(color);
    b->SetAttribute(L"align", L"center");
    // RunDoorCommand compares this tag with the button's parent tile and does nothing when they
    // differ.
    b->SetTag(reinterpret_cast<UINT_PTR>(this));
    Add(b);
  };
  button(kBtnItemOpen, 48, L"Open", L"btn_ok_normal.png", L"btn_ok_hot.png", kOpenTextColor);
  button(kBtnItemClose, 222, L"Close", L"ResetButtonNormal.png", L"btn_cancel_hot.png", kCloseTextColor);

  auto* check = Floating(new COptionUI, 20, 30, 14, 14);
  check->SetName(kOptCheck);
  check->SetImage(L"normalimage", L"ButtonCheckboxOff.png");
  check->SetSelectedImage(L"ButtonCheckboxON.png");
  Add(check);

  // These calls find their controls by name, so they must follow the Add calls above; earlier they
  // would find nothing and the icons and the state text would stay unset.
  ShowInputStatus(m_device.InputStatus);
  SetDoorId(m_device.ID);
  SetOnline(m_bOnline);
  CContainerUI::Init();
}

CControlUI* CAccessDoorContainerUI::Child(LPCTSTR name) { return FindSubControl(name); }

// The flag is stored even when the label cannot be found. It is also what a door command goes by
// later, so the text on the tile and the decision to send agree.
void CAccessDoorContainerUI::SetOnline(bool online) {
  m_bOnline = online;
  if (CLabelUI* state = static_cast<CLabelUI*>(Child(kLabDoorState))) {
    state->SetText(online ? kTextOnline : kTextOffline);
    state->SetTextColor(online ? kOnlineTextColor : kOfflineTextColor);
    state->SetBkImage(online ? kOnlineImage : kOfflineImage);
  }
}

void CAccessDoorContainerUI::SetCheck(bool check) {
  CControlUI* box = Child(kOptCheck);
  if (auto* option = box ? static_cast<COptionUI*>(box->GetInterface(L"Option")) : nullptr) option->Selected(check);
}

bool CAccessDoorContainerUI::IsChecked() {
  CControlUI* box = Child(kOptCheck);
  auto* option = box ? static_cast<COptionUI*>(box->GetInterface(L"Option")) : nullptr;
  return option && option->IsSelected();
}

// Shows at most the last four characters of the status, aligned to the right. With "01", first is
// 4 - 2 = 2: the third icon shows off, the fourth shows on, and the first two stay hidden. With
// "110100" the last four, "0100", are used and the second icon alone shows on.
void CAccessDoorContainerUI::ShowInputStatus(const CString& status) {
  for (const wchar_t* name : kInputNames) {
    // All icons are hidden first, so that a status shorter than the one before leaves no old icon
    // behind.
    if (CControlUI* icon = Child(name)) icon->SetVisible(false);
  }
  if (status.IsEmpty()) return;
  const CString last = status.Right(4);
  // The last character goes to the fourth icon, the one before to the
  // third, and so on.
  const int first = 4 - last.GetLength();
  for (int i = 0; i < last.GetLength(); ++i) {
    CControlUI* icon = Child(kInputNames[first + i]);
    if (!icon) return;
    // Any character other than 1 counts as off.
    icon->SetBkImage(last[i] == L'1' ? kInputOnImage : kInputOffImage);
    icon->SetVisible(true);
  }
}

// ------------------------------------------------------------------ the grid

AccessDoorViewList::AccessDoorViewList(const std::vector<DoorDeviceInfo>& doors, int columns,
                                       CPaintManagerUI* manager)
    : m_pPaintManager(manager), m_nColumns(columns) {
  // When the page builds its layout the door list is still empty, so the grid starts without tiles
  // and LoadPage fills it.
  SetDoors(columns, doors);
}

AccessDoorViewList::~AccessDoorViewList() = default;

void AccessDoorViewList::RemoveAll() { CTileLayoutUI::RemoveAll(); }

// Appends to what the grid already holds; a caller that wants to replace the doors must call
// RemoveAll first, as FillTiles does.
void AccessDoorViewList::SetDoors(int columns, const std::vector<DoorDeviceInfo>& doors) {
  m_nColumns = columns;
  SetFixedColumns(columns);
  for (const DoorDeviceInfo& door : doors) {
    // m_pAdding names the new tile just for the length of Add. After Add the grid owns the tile,
    // so nothing here deletes it.
    m_pAdding = new CAccessDoorContainerUI(door);
    m_pAdding->SetTag(0);
    Add(m_pAdding);
    m_pAdding = nullptr;
  }
}

// ------------------------------------------------------------- the page

CAccessRealtimeView::CAccessRealtimeView(CPaintManagerUI* manager, CIPCControl* link)
    : CBaseView(manager),
      CLinkNoticeObserver(link),
      m_pLink(link ? link : CIPCControl::GetInstance()),
      m_pager(kDefaultPageSize) {
  // The builder gets this page as its callback, so CreateControl runs during Create and m_pGrid is
  // set before the constructor returns. If the layout cannot be built, the page stays empty and
  // the later code has to cope with null controls.
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kAccessRealtimeViewLayout, nullptr, this, manager, nullptr)) Add(root);
}

CAccessRealtimeView::~CAccessRealtimeView() {
  // No link notice reaches the page from here on.
  Detach();
}

// OnDeviceLayoutSize climbs the parents of a control and recognises the page by this name.
LPVOID CAccessRealtimeView::GetInterface(LPCTSTR name) {
  if (name && std::wcscmp(name, L"AccessRealtimeView") == 0) return this;
  return CBaseView::GetInterface(name);
}

// The builder asks here for class names it does not know itself. The grid is made with 3 columns
// until FillTiles sets the real number; any other unknown name becomes a plain button.
CControlUI* CAccessRealtimeView::CreateControl(LPCTSTR className) {
  if (!className) return nullptr;
  if (std::wcscmp(className, kAccessDoorViewListElement) == 0) {
    m_pGrid = new AccessDoorViewList(m_pageDevices, 3, m_pManager);
    return m_pGrid;
  }
  return new CButtonUI;
}

HWND CAccessRealtimeView::Owner() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

// Looks up the controls of the layout once. A control that is missing or of another kind is left
// null instead of being cast wrongly, which is why the users of these pointers test them first.
void CAccessRealtimeView::BindControls() {
  auto find = [this](LPCTSTR name, LPCTSTR kind) -> CControlUI* {
    CControlUI* c = FindSubControl(name);
    return c && c->GetInterface(kind) ? c : nullptr;
  };
  m_pDeviceLayout = static_cast<CHorizontalLayoutUI*>(find(kDeviceLayout, L"HorizontalLayout"));
  // The handler is registered as a plain function without an object, so it has to find the page
  // again from the control it is given.
  if (m_pDeviceLayout) m_pDeviceLayout->OnSize += &CAccessRealtimeView::OnDeviceLayoutSize;
  m_pComboPage = static_cast<CComboExUI*>(find(kRealtimeComboPage, L"ComboEx"));
  // The first size shows in the combo; choosing any size still reloads.
  if (m_pComboPage && m_pComboPage->GetCurSel() < 0) m_pComboPage->SelectItem(0, false, false);
  m_pLabTotal = static_cast<CLabelUI*>(find(kRealtimeLabPageCount, L"Label"));
  m_pLabPage = static_cast<CLabelUI*>(find(kRealtimeLabPage, L"Label"));
  m_pBtnFirst = static_cast<CButtonUI*>(find(kRealtimeBtnFirstPage, L"Button"));
  m_pBtnPrevious = static_cast<CButtonUI*>(find(kRealtimeBtnPrePage, L"Button"));
  m_pBtnNext = static_cast<CButtonUI*>(find(kRealtimeBtnNextPage, L"Button"));
  m_pBtnLast = static_cast<CButtonUI*>(find(kRealtimeBtnLastPage, L"Button"));
  m_pBtnGo = static_cast<CButtonUI*>(find(kRealtimeBtnPageGo, L"Button"));
  m_pEditGo = static_cast<CEditUI*>(find(kRealtimeEditPageGo, L"Edit"));
  if (m_pEditGo) m_pEditGo->SetAttribute(L"numberonly", L"true");
  m_pCheckAll = static_cast<COptionUI*>(find(kRealtimeCheckboxCheckall, L"Option"));
  m_pEmergency = static_cast<COptionUI*>(find(kTriggeredBtnCheck, L"Option"));
  m_pLockDown = static_cast<COptionUI*>(find(kLockdownBtnCheck, L"Option"));
  m_pAlwaysOpen = static_cast<COptionUI*>(find(kAlwaysBtnCheck, L"Option"));
}

// Runs its work once. The controls must be bound before the first load, which reads the page size
// from the combo and writes the labels.
void CAccessRealtimeView::InitPage() {
  if (m_bPageInited) return;
  m_bPageInited = true;
  BindControls();
  // Link notices go to the window's thread from now on.
  Attach(Owner());
  LoadPage();
  // Makes the column check at once instead of waiting for the first tick; the page is loaded again
  // if the computed and the applied column counts differ.
  OnTimer(kRealtimeLayoutTimerId);
  SetTimer(Owner(), kRealtimeLayoutTimerId, kRealtimeLayoutTimerMs, nullptr);
  SetTimer(Owner(), kRealtimeRefreshTimerId, kRealtimeRefreshTimerMs, nullptr);
}

bool CAccessRealtimeView::OnDeviceLayoutSize(void* control) {
  auto* layout = static_cast<CControlUI*>(control);
  // The control itself is tested first, then its parents up to the root; without a page above it
  // the event is dropped.
  for (CControlUI* c = layout; c; c = c->GetParent()) {
    if (auto* page = static_cast<CAccessRealtimeView*>(c->GetInterface(L"AccessRealtimeView"))) {
      page->OnDeviceLayoutSized(layout);
      break;
    }
  }
  // True lets the event source go on to any further handlers.
  return true;
}

// Works out how many columns fit but does not touch the grid. The layout timer applies the number
// later, so a window being dragged does not read the database on every size event and the tiles
// are not rebuilt inside their own layout pass.
void CAccessRealtimeView::OnDeviceLayoutSized(CControlUI* layout) {
  const int width = layout->GetWidth();
  const int height = layout->GetHeight();
  if (width == m_nLastWidth && height == m_nLastHeight) return;
  m_nLastWidth = width;
  m_nLastHeight = height;
  // The integer division drops a partly fitting column; the next line keeps at least two columns
  // however narrow the layout is.
  int columns = (width - 16) / kDoorColumnWidth;
  if (columns <= 2) columns = 2;
  RECT rc{};
  // A minimised window's rectangle lies off the screen: its size says
  // nothing about the columns.
  if (GetWindowRect(Owner(), &rc) && rc.right > 0) m_nComputedColumns = columns;
}

// A tick that comes while the page is hidden, busy or paused is dropped and not made up for; a
// later tick does the same work. The busy test matters because modal dialogs keep delivering timer
// messages, and a reload would replace the tiles under a running command.
void CAccessRealtimeView::OnTimer(UINT id) {
  if (!IsVisible() || m_bBusy || ArePeriodicReadsPaused()) return;
  if (id == kRealtimeLayoutTimerId) {
    if (m_nComputedColumns != m_nAppliedColumns) {
      // Set before the load: LoadPage does no reading while this count is below 1, and FillTiles
      // derives the number of rows from it.
      m_nAppliedColumns = m_nComputedColumns;
      LoadPage();
    }
  } else if (id == kRealtimeRefreshTimerId) {
    RefreshOnlineState();
  }
}

// A larger choice in the combo is cut to the request limit. GetCheckedDoorIds looks at the tiles
// of one page, so the cap also bounds the doors of a command for the checked tiles.
int CAccessRealtimeView::PageSize() const {
  const int size = m_pComboPage ? CPager::PageSizeOf(m_pComboPage, kDefaultPageSize)
                                : CPager::ParsePageSize(kDefaultPageSizeText, kDefaultPageSize);
  // One request carries the doors of one page at most.
  return std::min(size, kMaxDoorsPerRequest);
}

// Copies the stored modes to the switches. The change is made without a notification, since Notify
// would otherwise take it for a click of the operator and write the mode or send it to the devices
// again. A setting that cannot be read leaves its switch as it is.
void CAccessRealtimeView::SetModeSwitches(bool includeEmergency) {
  const struct {
    COptionUI* option;
    const wchar_t* key;
  } switches[] = {{includeEmergency ? m_pEmergency : nullptr, kModeOpenDoorAtEmergency},
                  {m_pLockDown, kModeLockDown},
                  {m_pAlwaysOpen, kModeAlwaysOpen}};
  for (const auto& s : switches) {
    if (!s.option) continue;
    bool on = false;
    if (RunLogged(LOG_FUNC, [&] { on = CAccountManager::GetInstance()->GetSystemSetting(s.key); })) {
      s.option->Selected(on, false);
    }
  }
}

// Goes by the switches on the page and not by the database, so they must be put back whenever a
// mode change fails.
bool CAccessRealtimeView::IsModeLocked() const {
  return (m_pAlwaysOpen && m_pAlwaysOpen->IsSelected()) || (m_pLockDown && m_pLockDown->IsSelected());
}

// Reads the page again from the start: the mode switches, one page of doors, the total and the
// labels. The switches are updated even when no column count is applied yet; the doors then wait
// for the layout timer.
void CAccessRealtimeView::LoadPage() {
  SetModeSwitches(true);
  if (m_nAppliedColumns < 1) return;
  m_pager.SetPageSize(PageSize());
  // Both callbacks below only note a failure here, so that two failed reads lead to one message,
  // shown after the page is in a consistent state.
  bool failed = false;
  m_pager.Load(
      [&](int offset, int count) {
        std::vector<DoorDeviceInfo> devices;
        if (!RunLogged(LOG_FUNC, [&] {
              // RefreshOnlineState uses the same filter arguments and the pager's offset; keep the
              // two calls alike, or the refresh would read other doors than the tiles show.
              devices = CDeviceManager::GetInstance()->GetDoorDeviceList(offset, count, L"", 2, L"", true);
            })) {
          failed = true;
        }
        // After a failed read the list is empty, so the old tiles are removed and do not stay
        // under a new page number.
        m_pageDevices = std::move(devices);
        return FillTiles(offset, count);
      },
      [&] {
        int total = 0;
        if (!RunLogged(LOG_FUNC, [&] { total = CDeviceManager::GetInstance()->GetDeviceCount(L"", 2); })) {
          failed = true;
        }
        return total;
      });
  UpdatePageLabels();
  // The new tiles start unchecked, so the box for all of them must not stay checked from the page
  // before.
  if (m_pCheckAll) m_pCheckAll->Selected(false, true);
  if (failed) ShowDatabaseErrorBox(Owner());
}

// Replaces the tiles with m_pageDevices and returns how many devices were read, even without a
// grid, so that the pager still gets its number.
int CAccessRealtimeView::FillTiles(int, int count) {
  if (!m_pGrid) return static_cast<int>(m_pageDevices.size());
  m_pGrid->RemoveAll();
  m_pGrid->SetDoors(m_nComputedColumns > 0 ? m_nComputedColumns : 3, m_pageDevices);
  // A new tile knows just the stored device state; this pass also takes the link into account, so
  // tiles do not show online while the link is down.
  ShowOnlineStates();
  m_pGrid->SetItemSize(SIZE{kDoorTileWidth, kDoorTileHeight});
  const int shown = std::min(static_cast<int>(m_pageDevices.size()), count);
  const int columns = std::max(m_nAppliedColumns, 1);
  // Rounds up to whole rows: 16 doors in 3 columns give (16 + 2) / 3 = 6 rows, 15 doors give 5,
  // and no doors give 0.
  const int rows = (shown + columns - 1) / columns;
  // The fixed height makes room for all rows of the page.
  if (CControlUI* total = FindSubControl(kInfoTotalLayout)) total->SetFixedHeight(rows * kDoorTileHeight);
  return static_cast<int>(m_pageDevices.size());
}

void CAccessRealtimeView::UpdatePageLabels() {
  if (!m_pLabPage) return;
  // Back to the top left of the grid (and of what scrolls it).
  for (CControlUI* c = m_pGrid; c && c != this; c = c->GetParent()) {
    // Each container from the grid up to the page is reset, since any of them may be the one that
    // scrolls.
    if (auto* box = static_cast<CContainerUI*>(c->GetInterface(L"Container"))) box->SetScrollPos(SIZE{0, 0});
  }
  if (m_pLabTotal) m_pLabTotal->SetText(IdText(m_pager.GetTotal()));
  CString page;
  page.Format(L"%d/%d", m_pager.GetPage(), m_pager.GetPageCount());
  m_pLabPage->SetText(page);
}

// Updates the tiles in place, so the operator's check marks and the scroll position survive,
// unlike after LoadPage. A door without a tile is skipped; it gets one at the next load.
void CAccessRealtimeView::RefreshOnlineState() {
  std::vector<DoorDeviceInfo> devices;
  const int size = PageSize();
  // A run of failing ticks is told once; the later ticks try again quietly
  // until the database answers (a message every 5 s would bury the window).
  const bool read = m_refresh.Run(Owner(), LOG_FUNC, [&] {
    devices = CDeviceManager::GetInstance()->GetDoorDeviceList(m_pager.GetOffset(), size, L"", 2, L"", true);
  });
  // After a failed read the tiles keep what they last showed.
  if (!read) return;
  m_pageDevices = std::move(devices);
  for (const DoorDeviceInfo& device : m_pageDevices) {
    CAccessDoorContainerUI* tile = FindDoorTile(device.ID);
    if (tile) tile->SetOnline(IsShownOnline(device.State, m_pLink));
  }
}

// Uses the device record each tile already holds and reads nothing from the database, so it also
// works when the database is busy.
void CAccessRealtimeView::ShowOnlineStates() {
  if (!m_pGrid) return;
  for (int i = 0; i < m_pGrid->GetCount(); ++i) {
    CControlUI* item = m_pGrid->GetItemAt(i);
    auto* tile = item ? static_cast<CAccessDoorContainerUI*>(item->GetInterface(L"AccessDoorContainer")) : nullptr;
    if (tile) tile->SetOnline(IsShownOnline(tile->GetDevice().State, m_pLink));
  }
}

// Finds a tile among those of the page shown; null means that the door is on another page or gone,
// which callers must expect.
CAccessDoorContainerUI* CAccessRealtimeView::FindDoorTile(int id) {
  if (!m_pGrid) return nullptr;
  for (int i = 0; i < m_pGrid->GetCount(); ++i) {
    CControlUI* item = m_pGrid->GetItemAt(i);
    auto* tile = item ? static_cast<CAccessDoorContainerUI*>(item->GetInterface(L"AccessDoorContainer")) : nullptr;
    if (tile && tile->GetDoorId() == id) return tile;
  }
  return nullptr;
}

// Collects the checked tiles of the page shown, in grid order; doors of other pages are never
// included. With onlineOnly it goes by the state the tile shows and does not ask the database.
std::vector<CString> CAccessRealtimeView::GetCheckedDoorIds(bool onlineOnly) {
  std::vector<CString> ids;
  if (!m_pGrid) return ids;
  for (int i = 0; i < m_pGrid->GetCount(); ++i) {
    CControlUI* item = m_pGrid->GetItemAt(i);
    auto* tile = item ? static_cast<CAccessDoorContainerUI*>(item->GetInterface(L"AccessDoorContainer")) : nullptr;
    if (!tile || !tile->IsChecked()) continue;
    if (onlineOnly && !tile->IsOnline()) continue;
    ids.push_back(IdText(tile->GetDoorId()));
  }
  return ids;
}

void CAccessRealtimeView::CheckAllTiles(bool check) {
  if (!m_pGrid) return;
  for (int i = 0; i < m_pGrid->GetCount(); ++i) {
    CControlUI* item = m_pGrid->GetItemAt(i);
    if (auto* tile = item ? static_cast<CAccessDoorContainerUI*>(item->GetInterface(L"AccessDoorContainer")) : nullptr) {
      tile->SetCheck(check);
    }
  }
}

// Keeps the box for all tiles in step after one tile's box changed. One cleared box is enough to
// clear it; after a box was checked, the tiles are gone through until one is found unchecked.
void CAccessRealtimeView::UpdateCheckAll(bool check) {
  if (!m_pCheckAll || !m_pGrid) return;
  if (!check) {
    // Without a notification: otherwise Notify would pass the change to CheckAllTiles, and
    // clearing one tile would clear all the others too.
    m_pCheckAll->Selected(false, false);
    return;
  }
  bool all = true;
  for (int i = 0; i < m_pGrid->GetCount() && all; ++i) {
    CControlUI* item = m_pGrid->GetItemAt(i);
    auto* tile = item ? static_cast<CAccessDoorContainerUI*>(item->GetInterface(L"AccessDoorContainer")) : nullptr;
    all = tile && tile->IsChecked();
  }
  m_pCheckAll->Selected(all, false);
}

// ------------------------------------------------------------ notifications

void CAccessRealtimeView::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  // Handled before the subtree test below, because the sender of this notification need not lie in
  // the page.
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnWindowInit(msg);
    return;
  }
  // Every notification of the main window arrives here; only this page's
  // own controls count.
  if (!IsInSubtree(this, msg.pSender)) return;
  CControlUI* sender = msg.pSender;
  // The tiles repeat the same control names, so their buttons and boxes are told apart from others
  // by name; controls bound once are compared by pointer.
  const CDuiString name = sender->GetName();
  const bool changed = msg.sType == DUI_MSGTYPE_SELECTCHANGED;
  const bool click = msg.sType == DUI_MSGTYPE_CLICK;
  auto* button = static_cast<CButtonUI*>(sender->GetInterface(L"Button"));
  if (changed && sender == m_pEmergency) {
    OnEmergencySwitchChanged();
  } else if (changed && sender == m_pAlwaysOpen) {
    OnAlwaysOpenSwitchChanged();
  } else if (changed && sender == m_pLockDown) {
    OnLockDownSwitchChanged();
  } else if (click && name == kBtnItemOpen) {
    OnOpenDoorBtnClicked(button);
  } else if (click && name == kBtnItemClose) {
    OnCloseDoorBtnClicked(button);
  } else if (click && name == kRealtimeBtnOpenDoor) {
    OnOpenAllDoorBtnClicked();
  } else if (click && name == kRealtimeBtnCloseDoor) {
    OnCloseAllDoorBtnClicked();
  } else if (changed && sender == m_pCheckAll) {
    CheckAllTiles(m_pCheckAll->IsSelected());
  } else if (changed && name == kOptCheck) {
    auto* option = static_cast<COptionUI*>(sender->GetInterface(L"Option"));
    UpdateCheckAll(option && option->IsSelected());
  } else if (click && sender == m_pBtnFirst) {
    if (m_pager.First()) LoadPage();
  } else if (click && sender == m_pBtnPrevious) {
    if (m_pager.Previous()) LoadPage();
  } else if (click && sender == m_pBtnNext) {
    if (m_pager.Next()) LoadPage();
  } else if (click && sender == m_pBtnLast) {
    if (m_pager.Last()) LoadPage();
  } else if (click && sender == m_pBtnGo) {
    const CDuiString text = m_pEditGo ? m_pEditGo->GetText() : CDuiString();
    // 0 stands for text without a usable number. With 5 pages, "9" and an empty box both fall
    // outside 1 to 5 and the box is set to 1; GoTo still receives the text as typed, since it was
    // copied before.
    const int wanted = CPager::ParsePageSize(text, 0);
    if (wanted < 1 || wanted > m_pager.GetPageCount()) {
      if (m_pEditGo) m_pEditGo->SetText(L"1");
    }
    m_pager.GoTo(text);
    LoadPage();
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && sender == m_pComboPage) {
    m_pager.SetPage(1);
    if (m_pEditGo) m_pEditGo->SetText(L"");
    if (m_pComboPage->GetCurSel() != m_nPageSizeSelection) {
      m_nPageSizeSelection = m_pComboPage->GetCurSel();
      LoadPage();
    }
  }
}

// --------------------------------------------------------------- link notices

int CAccessRealtimeView::OnRemoteControlAck(const RemoteControlAck* ack) {
  if (!ack) return 0;
  // The posted work runs after this call has returned, when the caller's pointer may no longer be
  // valid, so the lambda carries a copy of the answer.
  const RemoteControlAck copy = *ack;
  PostNotice([this, copy] { TakeAck(copy); });
  return 0;
}

int CAccessRealtimeView::OnDoorModeChanged(const char*) {
  // While a restore holds the database the page is read again after it;
  // a read now would wait for the whole restore.
  PostNotice([this] {
    // The notice concerns the door modes, so the emergency switch is left alone.
    if (IsVisible() && !ArePeriodicReadsPaused()) SetModeSwitches(false);
  });
  return 0;
}

// The argument is ignored. The link is asked when the posted work runs, so after a quick down and
// up the tiles show the latest state and not that of an old notice.
int CAccessRealtimeView::OnLinkStateChanged(bool) {
  PostNotice([this] {
    // Down: every tile offline at once, without the database. Up: the
    // states are read again (unless the page is hidden or busy, or a
    // restore holds the database: the next read then shows them).
    if (!IsLinked()) {
      ShowOnlineStates();
    } else if (IsVisible() && !m_bBusy) {
      RefreshOnlineState();
    }
  });
  return 0;
}

int CAccessRealtimeView::OnInputStatusChanged(int deviceId) {
  {
    // The set is filled by the link's callback and emptied on the window's thread, so both sides
    // take this lock. It is released before the post.
    std::lock_guard<std::mutex> guard(m_inputLock);
    // A set, so that several changes of one door cost one database read.
    m_changedInputs.insert(deviceId);
  }
  // Several changes waiting for the window's thread are shown by one pass.
  PostNotice([this] { ShowInputChanges(); });
  return 0;
}

void CAccessRealtimeView::ShowInputChanges() {
  // As for the door modes: the page is read again after a restore.
  if (ArePeriodicReadsPaused()) return;
  std::set<int> changed;
  {
    std::lock_guard<std::mutex> guard(m_inputLock);
    // Taking the whole set with a swap keeps the lock short: the database reads below run without
    // it and do not hold up the link's callback.
    changed.swap(m_changedInputs);
  }
  for (int id : changed) {
    // A door that is not on the page needs no read; its status comes with the device list when its
    // page is loaded.
    if (!FindDoorTile(id)) continue;
    CString status;
    if (!RunLogged(LOG_FUNC, [&] { status = CDeviceManager::GetInstance()->GetDeviceInputStatus(id); })) continue;
    // Looked up again: nothing above gives the window's thread away, but
    // the tile is only trusted where it is used.
    if (CAccessDoorContainerUI* tile = FindDoorTile(id)) tile->ShowInputStatus(status);
  }
}

// Ends the wait when the command takes the answer and now has all it needs. With no dialog open
// m_pWait is null and the answer is only recorded.
void CAccessRealtimeView::TakeAck(const RemoteControlAck& ack) {
  if (m_command.OnAck(ack) && m_command.IsAnswered() && m_pWait) m_pWait->EndWait();
}

// ------------------------------------------------------------ door commands

void CAccessRealtimeView::WaitForAnswers(const CString& waitText) {
  // The dialog can ask for itself whether the answers are in. That covers answers taken before it
  // opened, for example while RunDoorMode shows a message box after sending.
  CDoorCommandWaitDlg wait(Owner(), [this] { return m_command.IsAnswered(); });
  wait.SetMessage(waitText);
  // The dialog lives on this stack frame, so the pointer is valid during ShowModal alone and must
  // be cleared before the function returns.
  m_pWait = &wait;
  wait.ShowModal();
  m_pWait = nullptr;
  // Ends the command whether it was answered or the wait was given up. The result functions still
  // read m_command after this.
  m_command.Finish();
}

void CAccessRealtimeView::OnOpenDoorBtnClicked(CButtonUI* sender) { RunDoorCommand(sender, true); }

void CAccessRealtimeView::OnCloseDoorBtnClicked(CButtonUI* sender) { RunDoorCommand(sender, false); }

void CAccessRealtimeView::OnOpenAllDoorBtnClicked() { RunAllDoorsCommand(true); }

void CAccessRealtimeView::OnCloseAllDoorBtnClicked() { RunAllDoorsCommand(false); }

// Opens or closes the door of the tile whose button was clicked. Every check that can stop the
// command comes before m_command.Start, so an early return leaves no command waiting.
void CAccessRealtimeView::RunDoorCommand(CButtonUI* sender, bool open) {
  if (m_bBusy) return;
  CBusyScope busy(&m_bBusy);
  const HWND owner = Owner();
  if (RefusedInDoorMode()) return;
  m_commandTargets.clear();
  m_command.Clear();
  int doorId = 0;
  int relayFlag = 0;
  int securityRelayFlag = 0;
  if (sender) {
    // The button's tile: its parent, which the button's tag names too.
    CControlUI* parent = sender->GetParent();
    auto* tile = parent ? static_cast<CAccessDoorContainerUI*>(parent->GetInterface(L"AccessDoorContainer")) : nullptr;
    if (!tile || sender->GetTag() != reinterpret_cast<UINT_PTR>(tile)) return;
    if (!tile->IsOnline()) {
      ShowMessageBox(owner, kCaptionConfirmation, kTextDeviceOffline, MB_OK);
      return;
    }
    doorId = tile->GetDoorId();
    std::vector<DeviceRelayInfo> relays;
    if (!RunGuarded(owner, LOG_FUNC, [&] { relays = CDeviceManager::GetInstance()->GetDeviceRelays(doorId); })) return;
    // With one relay or none there is nothing to choose: both flags stay 0, the same values
    // RunAllDoorsCommand sends.
    if (relays.size() > 1) {
      COpenCloseDoorDlg chooser(owner, open ? 0 : 1);
      chooser.SetDeviceId(doorId);
      // Any result other than 1 gives up the command before anything is sent.
      if (chooser.ShowModal() != 1) return;
      relayFlag = chooser.GetFlags(false);
      securityRelayFlag = chooser.GetFlags(true);
    }
    m_commandTargets.push_back(IdText(doorId));
  }
  // Reached with an empty list only when there was no button, as the other failures have returned
  // already.
  if (m_commandTargets.empty()) {
    ShowMessageBox(owner, kCaptionConfirmation, kTextSelectObjects, MB_OK);
    return;
  }
  const CString eventName = MakeEventName(open ? kEventNameOpenLength : kEventNameCloseLength);
  RemoteControlRequest request{};
  BuildRemoteControlRequest(eventName, {RemoteControlDoor{doorId, relayFlag, securityRelayFlag}}, &request);
  // Started before the request goes out, so that an answer finds the command it belongs to; if the
  // request is refused, Finish takes it back.
  m_command.Start(eventName, {doorId});
  // A negative result means that the request did not go out, so there is nothing to wait for.
  if ((open ? m_pLink->RequestRemoteControl(&request) : m_pLink->RequestEmergencyCloseDoor(&request)) < 0) {
    m_command.Finish();
    ShowMessageBox(owner, kCaptionConfirmation, kTextOpenService, MB_OK);
    return;
  }
  WaitForAnswers(open ? kTextUnlocking : kTextLocking);
  ShowOneDoorResult(open);
}

// Works on the checked tiles of the page shown. m_checkedDoors holds all of them and
// m_commandTargets the online ones among them; the request goes to the second list, while the
// results dialog gets both, so offline doors are not lost from the result.
void CAccessRealtimeView::RunAllDoorsCommand(bool open) {
  if (m_bBusy) return;
  CBusyScope busy(&m_bBusy);
  const HWND owner = Owner();
  if (RefusedInDoorMode()) return;
  m_commandTargets.clear();
  m_checkedDoors.clear();
  m_command.Clear();
  m_checkedDoors = GetCheckedDoorIds(false);
  if (m_checkedDoors.empty()) {
    ShowMessageBox(owner, kCaptionConfirmation, kTextSelectObjects, MB_OK);
    return;
  }
  if (ShowMessageBox(owner, kCaptionConfirmation, open ? kTextConfirmOpenAll : kTextConfirmCloseAll, MB_YESNO) !=
      IDYES) {
    return;
  }
  // Collected after the question and not before it: link notices are still handled while the box
  // is open and can turn tiles offline.
  m_commandTargets = GetCheckedDoorIds(true);
  // With no checked door online nothing is sent, and the results dialog below opens without any
  // answers.
  if (!m_commandTargets.empty()) {
    const std::vector<int> ids = ToInts(m_commandTargets);
    std::vector<RemoteControlDoor> doors;
    for (int id : ids) doors.push_back(RemoteControlDoor{id, 0, 0});
    const CString eventName = MakeEventName(open ? kEventNameOpenLength : kEventNameCloseLength);
    auto request = std::make_unique<RemoteControlRequest>();
    if (!BuildRemoteControlRequest(eventName, doors, request.get())) {
      GetLogger()->Error(L"%s:%d new faild.", open ? L"CAccessRealtimeView::OnOpenAllDoorBtnClicked"
                                                   : L"CAccessRealtimeView::OnCloseAllDoorBtnClicked",
                         __LINE__);
      ShowMessageBox(owner, kCaptionConfirmation, open ? kTextOpenDoorFailed : kTextCloseDoorFailed, MB_OK);
      return;
    }
    m_command.Start(eventName, ids);
    const int sent =
        open ? m_pLink->RequestRemoteControl(request.get()) : m_pLink->RequestEmergencyCloseDoor(request.get());
    if (sent < 0) {
      m_command.Finish();
      ShowMessageBox(owner, kCaptionConfirmation, kTextOpenService, MB_OK);
      return;
    }
    WaitForAnswers(open ? kTextUnlocking : kTextLocking);
    // Counts the checked doors, not those sent. One checked door that is online gets a plain
    // message; three checked doors with one online still get the list, and so does a single
    // offline door, because this block is then skipped.
    if (m_checkedDoors.size() == 1) {
      ShowOneDoorResult(open);
      return;
    }
  }
  ShowDoorResults(open ? kResultOpenDoors : kResultCloseDoors, !open);
}

// Single door commands are refused while either mode is switched on; the message is shown here, so
// callers just return.
bool CAccessRealtimeView::RefusedInDoorMode() {
  if (!IsModeLocked()) return false;
  ShowMessageBox(Owner(), kCaptionConfirmation, kTextModeRefusal, MB_OK);
  return true;
}

void CAccessRealtimeView::ShowOneDoorResult(bool open) {
  // The missing answer is tested first, since success or failure means something only once the
  // command is answered.
  const wchar_t* result = !m_command.IsAnswered()  ? kTextNoAnswerFromDevice
                          : m_command.Succeeded() ? (open ? kTextOpenDoorSucceeded : kTextCloseDoorSucceeded)
                                                  : (open ? kTextOpenDoorFailed : kTextCloseDoorFailed);
  ShowMessageBox(Owner(), kCaptionConfirmation, result, MB_OK);
}

void CAccessRealtimeView::ShowDoorResults(int kind, bool closing) {
  COpendoorDlg results(Owner(), kind);
  results.SetResults(m_command.GetAcks(), m_commandTargets, m_checkedDoors, closing ? 1 : 0);
  results.ShowModal();
}

// --------------------------------------------------------------- door modes

void CAccessRealtimeView::OnEmergencySwitchChanged() {
  if (!m_pEmergency) return;
  const bool on = m_pEmergency->IsSelected();
  // Stays negative when the call fails before it returns a value, so that case counts as a failed
  // write too.
  int written = -1;
  RunLogged(LOG_FUNC, [&] {
    written = CAccountManager::GetInstance()->SetSystemSetting(kModeOpenDoorAtEmergency, on ? L"1" : L"0");
  });
  if (written < 0) {
    // The switch shows what is stored.
    m_pEmergency->Selected(!on, false);
    ShowMessageBox(Owner(), kCaptionConfirmation, kTextModeWriteFailed, MB_OK);
  }
}

void CAccessRealtimeView::OnAlwaysOpenSwitchChanged() { RunDoorMode(true); }

void CAccessRealtimeView::OnLockDownSwitchChanged() { RunDoorMode(false); }

// Switches a mode on or off. The switch has already changed when this runs, so each path that
// fails must put it back, without a notification, or the page would show a mode that is not in
// force.
void CAccessRealtimeView::RunDoorMode(bool alwaysOpen) {
  COptionUI* mode = alwaysOpen ? m_pAlwaysOpen : m_pLockDown;
  COptionUI* other = alwaysOpen ? m_pLockDown : m_pAlwaysOpen;
  if (!mode) return;
  const bool on = mode->IsSelected();
  if (m_bBusy) {
    // Undoes the click, because another command is still running and this one is not carried out.
    mode->Selected(!on, false);
    return;
  }
  CBusyScope busy(&m_bBusy);
  const HWND owner = Owner();
  const wchar_t* key = alwaysOpen ? kModeAlwaysOpen : kModeLockDown;
  const wchar_t* otherKey = alwaysOpen ? kModeLockDown : kModeAlwaysOpen;
  m_commandTargets.clear();
  m_checkedDoors.clear();
  m_command.Clear();
  // True when the value was written; a read or write error is logged and counts as not written.
  auto store = [&](const wchar_t* which, const wchar_t* value) {
    int written = -1;
    RunLogged(LOG_FUNC, [&] { written = CAccountManager::GetInstance()->SetSystemSetting(which, value); });
    return written >= 0;
  };

  if (!on) {
    // Back to normal: the devices are reset; the key is cleared once the
    // request has gone out.
    if (m_pLink->RequestReset() < 0) {
      mode->Selected(true, false);
      ShowMessageBox(owner, kCaptionConfirmation, kTextOpenService, MB_OK);
      return;
    }
    // The devices have been reset by now, but the stored mode is still on when this fails, so the
    // switch goes back to what is stored.
    if (!store(key, L"0")) {
      mode->Selected(true, false);
      ShowMessageBox(owner, kCaptionConfirmation, kTextModeWriteFailed, MB_OK);
    }
    return;
  }

  if (!RunGuarded(owner, LOG_FUNC, [&] {
        // The lists come from the database and not from the check marks, as a mode is not limited
        // to the page shown. The first is the full list for the results dialog, the second holds
        // the devices whose answers are awaited.
        m_checkedDoors = CDeviceManager::GetInstance()->GetDeviceIDList(2);
        m_commandTargets = CDeviceManager::GetInstance()->GetDeviceIDList(1);
      })) {
    // The first read may have worked before the second failed, so both lists are emptied rather
    // than kept half filled.
    m_checkedDoors.clear();
    m_commandTargets.clear();
    mode->Selected(false, false);
    return;
  }
  if (m_commandTargets.empty()) {
    // Nothing is stored: no device was told anything.
    mode->Selected(false, false);
    ShowMessageBox(owner, kCaptionConfirmation, kTextNoDeviceOnline, MB_OK);
    return;
  }
  const CString eventName = MakeEventName(kEventNameModeLength);
  m_command.Start(eventName, ToInts(m_commandTargets));
  const int sent = alwaysOpen ? m_pLink->RequestAlwaysOpen(eventName) : m_pLink->RequestLockDown(eventName);
  if (sent < 0) {
    m_command.Finish();
    mode->Selected(false, false);
    ShowMessageBox(owner, kCaptionConfirmation, kTextOpenService, MB_OK);
    return;
  }
  // The request went out: the mode is stored, and the other mode ends.
  if (store(key, L"1")) {
    store(otherKey, L"0");
    // Changed without a notification, since that would lead back into this function for the other
    // mode, which, finding the page busy, would switch it on again.
    if (other) other->Selected(false, false);
  } else {
    // The devices were told all the same, so the code goes on to wait for their answers and to
    // show the results.
    mode->Selected(false, false);
    ShowMessageBox(owner, kCaptionConfirmation, kTextModeWriteFailed, MB_OK);
  }
  WaitForAnswers(alwaysOpen ? kTextUnlocking : kTextLocking);
  ShowDoorResults(alwaysOpen ? kResultAlwaysOpen : kResultLockDown, !alwaysOpen);
}
