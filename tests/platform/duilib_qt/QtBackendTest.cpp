// The Qt backend, offscreen: drawing of every control kind, real mouse and
// keyboard input reaching notifications and message maps, modal loops,
// timers, redraws caused by other threads, and the screenshot command.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/duilib/UITreeView.h"
#include "platform/duilib/qt/LayoutWindow.h"
#include "platform/duilib/qt/Painter.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/duilib/qt/Theme.h"
#include "platform/win/Process.h"
#include "tests/support/TempDir.h"

using orvo::ui::qt::QtBackend;

namespace {

// The L"" in front makes the joined literal wide even when the macro is a plain string. File names
// are appended directly, so the folder must end with a separator.
const std::wstring kSkin = L"" ORVO_TEST_SKIN_DIR;

// Creates the one QApplication a process may have, on first use, and keeps it until the process
// ends. Later calls return at once, so every fixture can call this from SetUp.
void EnsureApp() {
  static QApplication* app = nullptr;
  if (app) return;
  // Has to come before the QApplication is made, since that is when Qt chooses its platform
  // plug-in. A value already set in the environment wins, so the tests can also run on a real
  // display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these have to
  // be static and not locals.
  static int argc = 1;
  static char name[] = "platform_duilib_qt_test";
  static char* argv[] = {name, nullptr};
  app = new QApplication(argc, argv);
  orvo::ui::qt::Theme::Get().SetFile(kSkin + L"theme.xml");
  QtBackend::Install();
}

// A window of a layout that records every notification and binds two
// handlers through its message map.
class RecordingWindow : public orvo::ui::qt::LayoutWindow {
 public:
  explicit RecordingWindow(const std::wstring& layout) : LayoutWindow(layout) {}
  // Logs "type:sender", with an empty name when there is no sender, and then passes the message
  // on. The base call must stay: the message map and the default handling are reached through it,
  // and without it saves and returns would remain 0.
  void Notify(TNotifyUI& msg) override {
    events.push_back(msg.sType.str() + L":" + (msg.pSender ? msg.pSender->GetName().str() : L""));
    // A copy of the message, but its pSender is still the control's own pointer and is of no use
    // once that control is gone. The tests read only wParam from it.
    last = msg;
    WindowImplBase::Notify(msg);
  }
  void OnSave(TNotifyUI&) { ++saves; }
  void OnReturn(TNotifyUI&) { ++returns; }
  // Gives dialogs built from this class their results: the code passed to Close is what ShowModal
  // returns. Other names, such as closebtn, get the default handling.
  void OnClick(TNotifyUI& msg) override {
    const CDuiString name = msg.pSender->GetName();
    if (name == L"btn_ok") Close(IDOK);
    else if (name == L"btn_cancel") Close(IDCANCEL);
    else WindowImplBase::OnClick(msg);
  }
  // Nothing in these tests clears the events, so true means that it happened at some time since
  // the window was made, not just after the latest click.
  bool Saw(const std::wstring& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  template <class T>
  T* Find(const wchar_t* name) {
    // The cast is not checked: T has to fit the control's real kind, and a name that is not in the
    // layout gives nullptr.
    return static_cast<T*>(GetPaintManager()->FindControl(name));
  }

  std::vector<std::wstring> events;
  TNotifyUI last;
  int saves = 0;
  int returns = 0;
  DUI_DECLARE_MESSAGE_MAP()
};

DUI_BEGIN_MESSAGE_MAP(RecordingWindow, WindowImplBase)
DUI_ON_CLICK_CTRNAME(L"btn_primary", RecordingWindow::OnSave)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_RETURN, L"edit_name", RecordingWindow::OnReturn)
DUI_END_MESSAGE_MAP()

class QtBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApp(); }

  // Creates, centres and shows the window, then lets pending events run so that positions and the
  // first paint are there when the test goes on. The handle is checked with EXPECT because ASSERT
  // can only be used in a function that returns void.
  HWND Open(RecordingWindow& w) {
    HWND h = w.CreateDuiWindow(nullptr, L"Gallery", 0, 0);
    EXPECT_NE(h, nullptr);
    w.CenterWindow();
    w.ShowWindow(true, true);
    QtBackend::Instance().ProcessPending(30);
    return h;
  }
  // Control positions are client coordinates, while QTest wants widget coordinates. The two differ
  // when the widget has a margin for the shadow around the window, so the point is converted.
  static QPoint Center(HWND h, CControlUI* c) {
    const RECT rc = c->GetPos();
    return QtBackend::Instance().ClientToWidget(h, POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
  }
  // Sends the press and release to the window's widget, as controls are not widgets themselves,
  // then runs the events this causes. When the click opens a pop-up, the call returns only after
  // that pop-up has closed.
  static void Click(HWND h, CControlUI* c) {
    QTest::mouseClick(QtBackend::Instance().GetWidget(h), Qt::LeftButton, {}, Center(h, c));
    QtBackend::Instance().ProcessPending(10);
  }
};

// Fills what a layout file cannot say: selections, tree records, lit minutes.
void FillGallery(RecordingWindow& w) {
  w.Find<CComboUI>(L"combo_page")->SelectItem(0, false, false);
  auto* doors = w.Find<CComboExUI>(L"comboex_door");
  doors->AddString(L"All doors", 0);
  doors->AddString(L"Main gate", 1);
  doors->SelectItem(1, false, false);
  w.Find<CListUI>(L"list_doors")->SelectItem(1, false, false);
  auto* tree = w.Find<CTreeViewExUI>(L"treeex");
  // The tree gets two roots, Staff and Visitors, with IT desk below Staff, so both a nested and a
  // top-level record are drawn.
  CTreeNodeData* staff = tree->InsertNode(nullptr, L"Staff");
  CTreeNodeData* it = tree->InsertNode(staff, L"IT desk");
  CTreeNodeData* guests = tree->InsertNode(nullptr, L"Visitors");
  for (CTreeNodeData* n : {staff, it, guests}) {
    n->SetCheckBoxName(L"");
    n->SetCheckBoxAttributeList(L"width=\"16\" padding=\"8,0,0,0\"");
    n->SetTextAttributeList(L"align=\"left\" textpadding=\"6,0,6,0\"");
  }
  it->SetChecked(true, false);
  std::vector<SYSTEMTIME> days(3);
  // Gives 11, 12 and 13 March 2024. The third field is the day of the week and is left at 0; the
  // day itself is the fourth.
  for (int i = 0; i < 3; ++i) days[i] = SYSTEMTIME{2024, 3, 0, static_cast<WORD>(11 + i), 0, 0, 0, 0};
  w.Find<CCalendarUI>(L"calendar")->SelectDateList(days);
  w.Find<CLedUI>(L"led_8")->TurnOn(30, 30);
  w.Find<CLedUI>(L"led_9")->TurnOn(0, 60);
  w.Find<CLedUI>(L"led_10")->TurnOn(0, 45);
  w.Find<CLedUI>(L"led_12")->TurnOn(15, 30);
}

// True when the area holds at most one colour; the scan stops at the second one it meets. The area
// is first clipped to the image, so no pixel outside is read, and an area wholly outside counts as
// blank.
bool Blank(const QImage& img, const QRect& r) {
  QSet<QRgb> colours;
  const QRect area = r.intersected(img.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      colours.insert(img.pixel(x, y));
      if (colours.size() > 1) return false;
    }
  }
  return true;
}

std::vector<CControlUI*> VisibleControls(CControlUI* root) {
  std::vector<CControlUI*> out;
  // Uses the search as a walk over the tree: the callback answers nullptr for every control, which
  // means "not this one", so the search goes on to the end while the matches collect in out.
  root->FindControl(
      [](CControlUI* c, LPVOID data) -> CControlUI* {
        // Combo items live in the drop-down, not in the window.
        if (c->GetParent() && c->GetParent()->GetInterface(L"Combo")) return nullptr;
        if (c->IsVisible()) static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
        return nullptr;
      },
      &out, UIFIND_VISIBLE | UIFIND_ME_FIRST);
  return out;
}

TEST_F(QtBackendTest, GalleryDrawsEveryControlAndItsTextFits) {
  RecordingWindow w(kSkin + L"Gallery.xml");
  HWND h = Open(w);
  FillGallery(w);
  QtBackend::Instance().ProcessPending(30);
  // Rendered without the shadow, so that client coordinates of the controls are also pixel
  // positions in the image.
  const QImage img = QtBackend::Instance().Render(h, false);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(1060, 650));

  CPaintManagerUI* pm = w.GetPaintManager();
  std::set<std::wstring> kinds;
  int checked = 0;
  for (CControlUI* c : VisibleControls(pm->GetRoot())) {
    const RECT rc = c->GetPos();
    const QRect r(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    kinds.insert(c->GetClass());
    // Only controls with a name have to leave a mark in the picture; an unnamed one may be a mere
    // spacer.
    if (!c->GetName().IsEmpty()) {
      EXPECT_FALSE(r.isEmpty()) << c->GetName().ToUtf8();
      EXPECT_FALSE(Blank(img, r)) << "blank: " << c->GetName().ToUtf8();
      ++checked;
    }
    // Every one-line text fits the room it is drawn in.
    auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
    // GetInterface gives nullptr for a control that is not a label. Those are skipped, as are
    // multi-line labels, whose text may wrap and so is not bound to the width of one line.
    if (!label || label->IsMultiLine()) continue;
    auto* edit = static_cast<CEditUI*>(c->GetInterface(L"Edit"));
    const CDuiString text = edit ? edit->GetShownText() : label->GetDisplayText();
    if (text.IsEmpty()) continue;
    const SIZE need = pm->GetTextExtent(text, label->GetFont());
    // Measured against the rectangle the text is drawn in, not the whole control, so padding that
    // leaves too little room is noticed too.
    const RECT room = orvo::ui::qt::ControlTextRect(c);
    EXPECT_LE(need.cx, room.right - room.left) << "too wide: " << text.ToUtf8();
    EXPECT_LE(need.cy, room.bottom - room.top) << "too high: " << text.ToUtf8();
  }
  // Guards the loop above: a walk that found next to nothing would otherwise pass without having
  // checked anything.
  EXPECT_GT(checked, 40);
  for (const wchar_t* kind : {L"ButtonUI", L"OptionUI", L"EditUI", L"RichEditUI", L"ComboUI", L"ComboExUI", L"ListUI",
                              L"ListLabelElementUI", L"ListHBoxElementUI", L"ListContainerElementUI", L"TreeViewUI",
                              L"TreeNodeUI", L"TreeViewExUI", L"CalendarUI", L"DateTimeUI", L"LedUI", L"TileLayoutUI",
                              L"TabLayoutUI", L"LabelUI"}) {
    EXPECT_TRUE(kinds.count(kind)) << CDuiString(kind).ToUtf8();
  }
  // The screenshot, with the window's shadow, for people to look at.
  const std::string out = std::filesystem::absolute("gallery.png").string();
  EXPECT_TRUE(QtBackend::Instance().SaveScreenshot(h, CString::FromUtf8(out.c_str()).GetString(), true));
  std::printf("gallery screenshot: %s\n", out.c_str());
}

TEST_F(QtBackendTest, SeeThroughWindowIsDrawnAsAVeil) {
  // The mask laid over a window while its dialog is open: its colour is
  // drawn as it is, half transparent, with no opaque window background and
  // no shadow around it.
  RecordingWindow w(kSkin + L"MaskPanel.xml");
  HWND h = Open(w);
  QtBackend::Instance().ProcessPending(30);
  // The shadow is asked for here, so an image no larger than the client area shows that this
  // window has none.
  const QImage img = QtBackend::Instance().Render(h, true);
  ASSERT_FALSE(img.isNull());
  RECT rc{};
  GetClientRect(h, &rc);
  EXPECT_EQ(img.size(), QSize(rc.right, rc.bottom));  // no shadow margin
  const QColor centre = img.pixelColor(img.width() / 2, img.height() / 2);
  // Alpha strictly between 0 and 255 rules out both a window that draws nothing and one with an
  // opaque background.
  EXPECT_GT(centre.alpha(), 0);
  EXPECT_LT(centre.alpha(), 255);
}

TEST_F(QtBackendTest, ClicksReachNotificationsAndMessageMap) {
  RecordingWindow w(kSkin + L"Gallery.xml");
  HWND h = Open(w);
  Click(h, w.Find<CControlUI>(L"btn_primary"));
  // The count comes from OnSave, which only the message map calls, and the next line checks the
  // log, so one click proves both ways.
  EXPECT_EQ(w.saves, 1);
  EXPECT_TRUE(w.Saw(L"click:btn_primary"));
  // The click is sent to the place of the disabled control all the same; no "click" may come of
  // it.
  Click(h, w.Find<CControlUI>(L"btn_disabled"));
  EXPECT_FALSE(w.Saw(L"click:btn_disabled"));

  auto* notify = w.Find<COptionUI>(L"chk_notify");
  Click(h, notify);
  EXPECT_TRUE(notify->IsSelected());
  EXPECT_TRUE(w.Saw(L"selectchanged:chk_notify"));
  auto* week = w.Find<COptionUI>(L"opt_week");
  // Options of one group exclude each other: choosing opt_week has to clear opt_day without a
  // click on it.
  Click(h, week);
  EXPECT_TRUE(week->IsSelected());
  EXPECT_FALSE(w.Find<COptionUI>(L"opt_day")->IsSelected());

  // Rows: a click selects, a double click reaches "itemdbclick".
  CControlUI* row = w.Find<CControlUI>(L"row_2");
  Click(h, row);
  EXPECT_EQ(w.Find<CListUI>(L"list_doors")->GetCurSel(), 2);
  EXPECT_TRUE(w.Saw(L"itemselect:list_doors"));
  EXPECT_TRUE(w.Saw(L"itemclick:row_2"));
  QTest::mouseDClick(QtBackend::Instance().GetWidget(h), Qt::LeftButton, {}, Center(h, row));
  QtBackend::Instance().ProcessPending(10);
  EXPECT_TRUE(w.Saw(L"itemdbclick:row_2"));
  // The arrow keys move the selection of the list last clicked.
  QTest::keyClick(QtBackend::Instance().GetWidget(h), Qt::Key_Down);
  QtBackend::Instance().ProcessPending(10);
  EXPECT_EQ(w.Find<CListUI>(L"list_doors")->GetCurSel(), 3);

  // The calendar picks the day under the mouse.
  auto* cal = w.Find<CCalendarUI>(L"calendar");
  QImage before = QtBackend::Instance().Render(h, false);
  // Walks down the middle of the calendar in steps of 6 pixels. Points that hit no day are
  // skipped, and the first day found is clicked; its notification then ends the loop through the
  // condition.
  for (int y = cal->GetPos().top; y < cal->GetPos().bottom && !w.Saw(L"itemclick:calendar"); y += 6) {
    POINT pt{(cal->GetPos().left + cal->GetPos().right) / 2, y};
    if (orvo::ui::qt::HitTestCalendar(cal, pt).kind != orvo::ui::qt::CalendarHit::kDay) continue;
    const int day = orvo::ui::qt::HitTestCalendar(cal, pt).day;
    QTest::mouseClick(QtBackend::Instance().GetWidget(h), Qt::LeftButton, {}, QtBackend::Instance().ClientToWidget(h, pt));
    QtBackend::Instance().ProcessPending(10);
    EXPECT_TRUE(cal->IsDaySelected(2024, 3, day));
    // last is the newest notification, so the "itemclick" has to be the final one the click
    // caused, with the day number in wParam.
    EXPECT_EQ(w.last.wParam, static_cast<WPARAM>(day));
  }
  // Needed because the loop would also end quietly if no point in the column had hit a day.
  EXPECT_TRUE(w.Saw(L"itemclick:calendar"));
  EXPECT_NE(before, QtBackend::Instance().Render(h, false));

  // The combo opens a pop-up; the keyboard chooses in it.
  auto* combo = w.Find<CComboUI>(L"combo_page");
  // Scheduled before the click, because the pop-up runs its own event loop and Click does not
  // return until it closes. By the time the timer fires the pop-up is open and can take the keys;
  // two Downs and Return choose index 1.
  QTimer::singleShot(50, [] {
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
  });
  Click(h, combo);
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(combo->GetText(), CDuiString(L"32/Page"));
  EXPECT_TRUE(w.Saw(L"itemselect:combo_page"));

  // The close button of the title bar ends the window.
  Click(h, w.Find<CControlUI>(L"closebtn"));
  EXPECT_FALSE(IsWindow(h));
}

TEST(CalendarHitTest, AFixedMonthOffersNoArrowsButItsDays) {
  // The hit test works from the control's date and position alone, so no window is opened here.
  CCalendarUI cal;
  SYSTEMTIME march{};
  march.wYear = 2024;
  march.wMonth = 3;
  march.wDay = 1;
  cal.SetDate(march);
  cal.SetPos(RECT{0, 0, 280, 232}, false);
  // Both points lie 20 pixels from an edge of the 280-pixel-wide control: 20 on the left and 280 -
  // 20 = 260 on the right.
  const POINT prev{20, 18};
  const POINT next{260, 18};
  EXPECT_EQ(orvo::ui::qt::HitTestCalendar(&cal, prev).kind, orvo::ui::qt::CalendarHit::kPrev);
  EXPECT_EQ(orvo::ui::qt::HitTestCalendar(&cal, next).kind, orvo::ui::qt::CalendarHit::kNext);
  cal.SetAttribute(L"fixedmonth", L"true");
  EXPECT_EQ(orvo::ui::qt::HitTestCalendar(&cal, prev).kind, orvo::ui::qt::CalendarHit::kNone);
  EXPECT_EQ(orvo::ui::qt::HitTestCalendar(&cal, next).kind, orvo::ui::qt::CalendarHit::kNone);
  // The days stay where they were: 1 March 2024 is a Friday (sixth column).
  const orvo::ui::qt::CalendarHit day = orvo::ui::qt::HitTestCalendar(&cal, POINT{8 + 5 * 264 / 7 + 10, 6 + 52 + 10});
  EXPECT_EQ(day.kind, orvo::ui::qt::CalendarHit::kDay);
  EXPECT_EQ(day.day, 1);
}

TEST_F(QtBackendTest, TypingEditsTheControlThroughTheNativeEditor) {
  RecordingWindow w(kSkin + L"Gallery.xml");
  HWND h = Open(w);
  auto* name = w.Find<CEditUI>(L"edit_name");
  Click(h, name);
  EXPECT_TRUE(w.Saw(L"setfocus:edit_name"));
  // Clicking the edit opens a native line edit that takes the focus, which is how the test gets
  // hold of it. The cast gives nullptr if anything else has the focus.
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  // Ctrl+A marks the text from the layout, so what is typed next replaces it instead of being
  // added to it.
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "Gate 2");
  QtBackend::Instance().ProcessPending(10);
  EXPECT_EQ(name->GetText(), CDuiString(L"Gate 2"));
  EXPECT_TRUE(w.Saw(L"textchanged:edit_name"));
  // Selection and clipboard work in the editor and reach the control.
  editor->selectAll();
  editor->copy();
  // Moving the caret to the end drops the selection. Without this the paste would replace the
  // marked text and the result would be a single "Gate 2".
  editor->setCursorPosition(editor->text().size());
  editor->paste();
  QtBackend::Instance().ProcessPending(10);
  EXPECT_EQ(name->GetText(), CDuiString(L"Gate 2Gate 2"));
  QTest::keyClick(editor, Qt::Key_Return);
  QtBackend::Instance().ProcessPending(10);
  // Return in the editor has to become a "return" notification from edit_name, which the message
  // map turns into one call of OnReturn.
  EXPECT_EQ(w.returns, 1);

  // Tab moves the focus on; digits-only and the length limit hold.
  auto* password = w.Find<CEditUI>(L"edit_password");
  // Tab is sent to whichever widget has the focus, as a keyboard would do. Focus then moves both
  // in the toolkit and in Qt, so the native editor is now the one of edit_password.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QtBackend::Instance().ProcessPending(10);
  EXPECT_TRUE(w.Saw(L"killfocus:edit_name"));
  EXPECT_TRUE(password->IsFocused());
  auto* secret = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);

  auto* port = w.Find<CEditUI>(L"edit_port");
  Click(h, port);
  auto* portEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(portEditor, nullptr);
  QTest::keyClick(portEditor, Qt::Key_A, Qt::ControlModifier);
  // The "a" is refused because the field takes digits only, and 6 and 7 fall to the length limit,
  // so "12a34567" leaves "12345".
  QTest::keyClicks(portEditor, "12a34567");
  QtBackend::Instance().ProcessPending(10);
  EXPECT_EQ(port->GetText(), CDuiString(L"12345"));

  // Leaving the edit closes the editor; the control keeps the text.
  Click(h, w.Find<CControlUI>(L"btn_secondary"));
  EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
  EXPECT_EQ(port->GetText(), CDuiString(L"12345"));
}

// The drop-down of a date or time picker takes typing at once: its field
// has the focus with its first part selected; Enter keeps the value,
// Escape drops it. It is drawn in the theme: no icons on its buttons, the
// painter's own month arrows.
TEST_F(QtBackendTest, ThePickersDropDownTakesTypingAtOnce) {
  RecordingWindow w(kSkin + L"Gallery.xml");
  HWND h = Open(w);
  struct Case {
    const wchar_t* picker;
    const char* typed;  // as an operator types it; then Enter, or Escape when drop is set
    bool drop;
    const wchar_t* text;  // the control's text afterwards
  };
  // The cases run in order on one window. The last one types another date and drops it with
  // Escape, so it expects 2025-03-01, the value the second case left behind.
  const Case cases[] = {
      {L"dt_date", "2026-12-14", false, L"2026-12-14"},
      {L"dt_date", "20250301", false, L"2025-03-01"},
      {L"dt_time", "07:30:05", false, L"07:30:05"},
      {L"dt_time", "07:45", false, L"07:45:00"},
      {L"dt_datetime", "2027-01-02 08:09", false, L"2027-01-02 08:09:00"},
      {L"dt_datetime", "2027-1-2 8:9", false, L"2027-01-02 08:09:00"},
      {L"dt_date", "1999-01-01", true, L"2025-03-01"},
  };
  // Midnight on 15 March 2024. Pickers with a time part start each case from it, so a leftover of
  // an earlier case cannot pass for the result. The date picker is left out because its last case
  // relies on the value before.
  SYSTEMTIME start{2024, 3, 5, 15, 0, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(CString(c.picker).ToUtf8());
    auto* picker = w.Find<CDateTimeUI>(c.picker);
    ASSERT_NE(picker, nullptr);
    if (std::wstring(c.picker) != L"dt_date") picker->SetTime(&start);
    bool seenField = false, plainButtons = true, ownArrows = true;
    // Scheduled first, since the click below returns only when the drop-down has closed. The
    // callback therefore has to end with a key that closes it, whatever it finds.
    QTimer::singleShot(50, [&] {
      QWidget* popup = QApplication::activePopupWidget();
      auto* field = popup ? popup->findChild<QDateTimeEdit*>("orvo_datetime_field") : nullptr;
      // No click or Tab has been sent to the drop-down at this point, so the field must have taken
      // the focus by itself.
      seenField = field && QApplication::focusWidget() == field;
      if (popup) {
        for (QPushButton* b : popup->findChildren<QPushButton*>()) plainButtons = plainButtons && b->icon().isNull();
        for (QToolButton* b : popup->findChildren<QToolButton*>()) {
          const QString name = b->objectName();
          if (name == "qt_calendar_prevmonth" || name == "qt_calendar_nextmonth") {
            // The month arrows are known by the object names Qt gives them. A cache key unlike
            // that of the style's standard arrow is taken as the sign that another icon was put
            // in.
            ownArrows = ownArrows && b->icon().cacheKey() !=
                                         popup->style()->standardIcon(name.endsWith("prevmonth") ? QStyle::SP_ArrowLeft
                                                                                                 : QStyle::SP_ArrowRight)
                                             .cacheKey();
          }
        }
      }
      // Falls back to the pop-up when nothing has the focus, so the closing key still arrives and
      // a missing field shows as a failed check, not as a test that hangs.
      QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : popup;
      if (!target) return;
      // As a keyboard sends them: Shift goes down before a ":".
      for (const char* k = c.typed; *k; ++k) {
        if (*k == ':') QTest::keyPress(target, Qt::Key_Shift);
        QTest::keyClicks(target, QString(QChar(*k)));
        if (*k == ':') QTest::keyRelease(target, Qt::Key_Shift);
      }
      QTest::keyClick(target, c.drop ? Qt::Key_Escape : Qt::Key_Return);
    });
    Click(h, picker);
    QtBackend::Instance().ProcessPending(20);
    EXPECT_TRUE(seenField);
    EXPECT_TRUE(plainButtons);
    EXPECT_TRUE(ownArrows);
    EXPECT_EQ(picker->GetText().str(), std::wstring(c.text));
    // Each case must leave no pop-up open, or the click of the next one would go to it.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }
}

TEST_F(QtBackendTest, ReadOnlyRichEditShowsItsEndAndScrollsWithTheWheel) {
  RecordingWindow w(kSkin + L"Gallery.xml");
  HWND h = Open(w);
  auto* note = w.Find<CRichEditUI>(L"richedit_note");
  note->SetReadOnly(true);
  std::wstring text;
  // Forty lines are more than the control can show, which gives the scroll range that the checks
  // below need.
  for (int i = 1; i <= 40; ++i) text += L"\r\nline " + std::to_wstring(i);
  note->SetText(text.c_str());
  note->EndDown();
  QtBackend::Instance().ProcessPending(10);
  const auto atEnd = orvo::ui::qt::GetRichEditScroll(note);
  EXPECT_GT(atEnd.range, 0);
  // EndDown puts the position at the end of the range. The image taken here is the reference for
  // the return to the end later on.
  EXPECT_EQ(atEnd.pos, atEnd.range);
  const QImage end = QtBackend::Instance().Render(h, false);

  // The wheel scrolls the text up, and back down to its end, which it then
  // follows again.
  auto wheel = [&](int steps) {
    // An angle delta of 120 is one notch of a wheel, and a positive one turns it away from the
    // user, which scrolls up. The event is sent to the window's widget at the middle of the
    // control.
    const QPointF at = Center(h, note);
    QWheelEvent event(at, at, QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(QtBackend::Instance().GetWidget(h), &event);
    QtBackend::Instance().ProcessPending(10);
  };
  wheel(1);
  EXPECT_FALSE(note->IsScrolledToEnd());
  // One notch moves the text by 48, counted back from the end.
  EXPECT_EQ(orvo::ui::qt::GetRichEditScroll(note).pos, atEnd.range - 48);
  EXPECT_NE(QtBackend::Instance().Render(h, false), end);
  // A hundred notches down are far more than the one taken up, so this also checks that the
  // position stops at the end. The picture must then equal the one taken there before.
  wheel(-100);
  EXPECT_TRUE(note->IsScrolledToEnd());
  EXPECT_EQ(QtBackend::Instance().Render(h, false), end);
  note->HomeUp();
  EXPECT_EQ(orvo::ui::qt::GetRichEditScroll(note).pos, 0);
}

TEST_F(QtBackendTest, ModalDialogDisablesOwnerAndReturnsItsCode) {
  const orvo::testing::TempDir dir("orvo-qt-modal");
  const std::filesystem::path layout = dir / "Ask.xml";
  {
    // Written and closed in a block of its own, so the whole layout is on disk before a dialog
    // reads it.
    std::FILE* f = std::fopen(layout.c_str(), "w");
    std::fputs(
        "<Window size=\"320,140\"><VerticalLayout style=\"window\" inset=\"16,16,16,16\" childpadding=\"12\">"
        "<Label text=\"Delete the door?\"/><HorizontalLayout height=\"32\" childpadding=\"8\"><Control/>"
        "<Button name=\"btn_cancel\" text=\"Cancel\" width=\"90\"/><Button name=\"btn_ok\" style=\"primary\" "
        "text=\"Delete\" width=\"90\"/></HorizontalLayout></VerticalLayout></Window>",
        f);
    std::fclose(f);
  }
  RecordingWindow owner(kSkin + L"Gallery.xml");
  HWND ownerWnd = Open(owner);
  // Runs once for each button, with a new dialog each time, while the owner stays the same. The
  // second round thus also needs the owner to be enabled again after the first.
  for (UINT expected : {static_cast<UINT>(IDCANCEL), static_cast<UINT>(IDOK)}) {
    RecordingWindow dialog(layout.wstring());
    HWND dlg = dialog.CreateDuiWindow(ownerWnd, L"Ask", 0, 0);
    ASSERT_NE(dlg, nullptr);
    dialog.CenterWindow();
    bool ownerWasDisabled = false;
    // Set up before ShowModal, which blocks until the dialog is closed; the timer fires inside its
    // loop.
    QTimer::singleShot(50, [&] {
      QWidget* ownerWidget = QtBackend::Instance().GetWidget(ownerWnd);
      // Both views have to agree: Qt's own flag, which stops real input, and the answer of
      // IsWindowEnabled, which the program asks.
      ownerWasDisabled = !ownerWidget->isEnabled() && !IsWindowEnabled(ownerWnd);
      // A click on the owner does nothing while the dialog is open.
      QTest::mouseClick(ownerWidget, Qt::LeftButton, {}, Center(ownerWnd, owner.Find<CControlUI>(L"btn_primary")));
      Click(dlg, dialog.Find<CControlUI>(expected == IDOK ? L"btn_ok" : L"btn_cancel"));
    });
    EXPECT_EQ(dialog.ShowModal(), expected);
    EXPECT_TRUE(ownerWasDisabled);
    // Counts the click made on the owner while it was disabled. It must not be delivered later
    // either, once the dialog has closed.
    EXPECT_EQ(owner.saves, 0);
    EXPECT_TRUE(IsWindowEnabled(ownerWnd));
    EXPECT_TRUE(QtBackend::Instance().GetWidget(ownerWnd)->isEnabled());
  }
}

// A window whose Enter and Escape do nothing by themselves, as the
// program's dialogs answer them.
class KeySwallowingWindow : public RecordingWindow {
 public:
  using RecordingWindow::RecordingWindow;
  // Answering 1 marks the key as dealt with, so the default handling does not close the window;
  // other keys get 0.
  LRESULT ResponseDefaultKeyEvent(WPARAM key) override { return (key == VK_RETURN || key == VK_ESCAPE) ? 1 : 0; }
};

TEST_F(QtBackendTest, EnterInAnEditReachesItWhereTheWindowSwallowsEnter) {
  KeySwallowingWindow w(kSkin + L"Gallery.xml");
  HWND h = Open(w);
  Click(h, w.Find<CEditUI>(L"edit_name"));
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Return);
  // Sent to the native editor as well: Escape there must not slip past the window's answer and
  // close it.
  QTest::keyClick(editor, Qt::Key_Escape);
  QtBackend::Instance().ProcessPending(10);
  EXPECT_EQ(w.returns, 1);
  EXPECT_TRUE(IsWindow(h));
  // Off an edit, Enter stays swallowed.
  Click(h, w.Find<CControlUI>(L"btn_secondary"));
  // This key goes to the window's widget and no edit has the focus, so the count has to stay at
  // the 1 from before.
  QTest::keyClick(QtBackend::Instance().GetWidget(h), Qt::Key_Return);
  QtBackend::Instance().ProcessPending(10);
  EXPECT_EQ(w.returns, 1);
  EXPECT_TRUE(IsWindow(h));
}

// Records the application activation messages it is sent.
class ActivationWindow : public RecordingWindow {
 public:
  using RecordingWindow::RecordingWindow;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override {
    // wParam is TRUE when the program becomes active and FALSE when it loses the input. The
    // message is passed on afterwards, so recording it changes nothing.
    if (msg == WM_ACTIVATEAPP) appActive.push_back(wParam);
    return RecordingWindow::HandleCustomMessage(msg, wParam, lParam, handled);
  }
  std::vector<WPARAM> appActive;
};

TEST_F(QtBackendTest, ApplicationActivationReachesEveryWindowAndForegroundRaises) {
  ActivationWindow first(kSkin + L"Gallery.xml");
  ActivationWindow second(kSkin + L"Gallery.xml");
  HWND a = Open(first);
  HWND b = Open(second);
  QtBackend::Instance().ProcessPending(30);
  // Opening the windows may already have brought activation messages; these are dropped so that
  // only the two changes below are counted.
  first.appActive.clear();
  second.appActive.clear();
  // What the platform reports when another program takes the input, and
  // when the user comes back.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  QtBackend::Instance().ProcessPending(30);
  // The vectors are compared whole, so each window must get one message per change and in this
  // order; a repeated one would fail too.
  EXPECT_EQ(first.appActive, (std::vector<WPARAM>{FALSE, TRUE}));
  EXPECT_EQ(second.appActive, (std::vector<WPARAM>{FALSE, TRUE}));

  EXPECT_TRUE(SetForegroundWindow(a));
  QtBackend::Instance().ProcessPending(30);
  EXPECT_EQ(GetForegroundWindow(), a);
  EXPECT_TRUE(SetForegroundWindow(b));
  EXPECT_EQ(GetForegroundWindow(), b);
  // b is in the foreground when it is destroyed. Although a is still open, it is not put forward
  // in its place.
  DestroyWindow(b);
  EXPECT_EQ(GetForegroundWindow(), nullptr) << "a window that is gone is not the foreground";
}

TEST_F(QtBackendTest, TimersRunOnTheQtLoop) {
  RecordingWindow w(kSkin + L"Gallery.xml");
  HWND h = Open(w);
  CControlUI* label = w.Find<CControlUI>(L"title");
  ASSERT_TRUE(w.GetPaintManager()->SetTimer(label, 7, 20));
  const uint64_t start = orvo::process::TickCountMs();
  // Counts in the log of notifications, so a tick is seen only if it got all the way from Qt's
  // timer to the window's Notify.
  auto ticks = [&] { return std::count(w.events.begin(), w.events.end(), L"timer:title"); };
  // The loop runs until the condition holds. The limit of 3000 ms keeps a timer that never ticks
  // from hanging the test; the check below then fails instead.
  QtBackend::Instance().RunLoop([&] { return ticks() >= 3 || orvo::process::TickCountMs() - start > 3000; });
  EXPECT_GE(ticks(), 3);
  EXPECT_EQ(w.last.wParam, 7u);
  w.GetPaintManager()->KillTimer(label, 7);
  const auto after = ticks();
  // About five periods of 20 ms, so a timer still alive after KillTimer would have raised the
  // count.
  QtBackend::Instance().ProcessPending(100);
  EXPECT_EQ(ticks(), after);
  (void)h;
}

TEST_F(QtBackendTest, ControlChangedOnAnotherThreadIsRedrawnWithoutBlockingIt) {
  RecordingWindow w(kSkin + L"Gallery.xml");
  HWND h = Open(w);
  auto* title = w.Find<CLabelUI>(L"title");
  const QImage before = QtBackend::Instance().Render(h, false);
  // Taken before the changes, so that a repaint can be told from those made when the window
  // opened.
  const int paints = QtBackend::Instance().GetPaintCount(h);
  // The GUI thread is busy (joined on the worker) the whole time: the worker
  // must finish without any help from it.
  std::atomic<long long> tookMs{-1};
  std::thread worker([&] {
    const auto t0 = std::chrono::steady_clock::now();
    // A setter that waited for the GUI thread would never return here, because that thread is
    // itself waiting in join. The changes may only ask for a repaint and go on.
    for (int i = 0; i < 50; ++i) title->SetText((L"Changed " + std::to_wstring(i)).c_str());
    w.Find<CLedUI>(L"led_11")->TurnOn(0, 60);
    tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  });
  worker.join();
  EXPECT_GE(tookMs.load(), 0);
  EXPECT_LT(tookMs.load(), 1000);
  // Here the GUI thread first gets to its events again, and the repaint asked for by the worker
  // takes place.
  QtBackend::Instance().ProcessPending(50);
  EXPECT_GT(QtBackend::Instance().GetPaintCount(h), paints);
  EXPECT_NE(before, QtBackend::Instance().Render(h, false));
}

// Without a compositing manager see-through pixels show black: windows are
// opaque without a shadow, and the mask over a window shows it darkened.
class NoCompositingTest : public QtBackendTest {
 protected:
  void SetUp() override {
    // The base comes first because it makes the application and installs the backend that the next
    // line talks to.
    QtBackendTest::SetUp();
    QtBackend::Instance().SetCompositingForTesting(false);
  }
  // An empty value takes the forced answer away again. Left in place, it would make the windows of
  // later tests opaque and without a shadow.
  void TearDown() override { QtBackend::Instance().SetCompositingForTesting(std::nullopt); }
};

TEST_F(NoCompositingTest, WindowsAreOpaqueAndTheMaskDarkensTheWindowItCovers) {
  EXPECT_FALSE(QtBackend::Instance().IsCompositing());
  RecordingWindow owner(kSkin + L"Gallery.xml");
  HWND ownerWnd = Open(owner);
  QWidget* ownerWidget = QtBackend::Instance().GetWidget(ownerWnd);
  ASSERT_NE(ownerWidget, nullptr);
  EXPECT_FALSE(ownerWidget->testAttribute(Qt::WA_TranslucentBackground));
  RECT rc{};
  GetWindowRect(ownerWnd, &rc);
  // A margin for the shadow would make the widget larger than the window's rectangle, so equality
  // shows that there is none.
  EXPECT_EQ(ownerWidget->geometry(), QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top)) << "no shadow margin";
  // Screenshots show what the desktop shows: no shadow either.
  EXPECT_EQ(QtBackend::Instance().Render(ownerWnd, true).size(), QSize(rc.right - rc.left, rc.bottom - rc.top));

  // The mask laid over it while a dialog of it is open.
  RecordingWindow mask(kSkin + L"MaskPanel.xml");
  HWND maskWnd = mask.CreateDuiWindow(ownerWnd, L"MaskPanel", WS_POPUP | WS_DISABLED, 0);
  ASSERT_NE(maskWnd, nullptr);
  // The mask gets exactly the rectangle of its owner, so a pixel of one lies over the same pixel
  // of the other in the comparison below.
  SetWindowPos(maskWnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_SHOWWINDOW);
  QtBackend::Instance().ProcessPending(30);
  QWidget* maskWidget = QtBackend::Instance().GetWidget(maskWnd);
  ASSERT_NE(maskWidget, nullptr);
  EXPECT_TRUE(maskWidget->isVisible());
  const QImage under = ownerWidget->grab().toImage();
  const QImage veiled = maskWidget->grab().toImage();
  // Must hold before pixels are compared, since the same point has to mean the same place in both
  // images.
  ASSERT_EQ(veiled.size(), under.size());
  // A light part of the window (its background) comes out darker but far
  // from black, and opaque.
  const QPoint at(under.width() - 5, under.height() - 5);
  const QColor before = under.pixelColor(at);
  const QColor after = veiled.pixelColor(at);
  // Checks the chosen pixel itself: on a dark spot, being darker afterwards would say little.
  EXPECT_GT(before.lightness(), 200);
  EXPECT_LT(after.lightness(), before.lightness());
  EXPECT_GT(after.lightness(), 100);
  EXPECT_EQ(after.alpha(), 255);
  DestroyWindow(maskWnd);

  // A mask over no window of the program would only hide the desktop.
  RecordingWindow stray(kSkin + L"MaskPanel.xml");
  HWND strayWnd = stray.CreateDuiWindow(nullptr, L"MaskPanel", WS_POPUP | WS_DISABLED, WS_EX_TOOLWINDOW);
  // Placed 50 pixels to the right of the owner, so it covers none of it. Although it is asked to
  // show itself, it has to stay hidden.
  SetWindowPos(strayWnd, nullptr, rc.right + 50, rc.top, 200, 100, SWP_SHOWWINDOW);
  QtBackend::Instance().ProcessPending(30);
  EXPECT_FALSE(QtBackend::Instance().GetWidget(strayWnd)->isVisible());
  DestroyWindow(strayWnd);
}

// A pop-up menu: it closes with 2 when it loses the focus.
class PopupWindow : public RecordingWindow {
 public:
  using RecordingWindow::RecordingWindow;
  LRESULT OnKillFocus(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override {
    // The base handling is finished before the window is told to close, and its result is what
    // gets returned.
    const LRESULT result = RecordingWindow::OnKillFocus(msg, wParam, lParam, handled);
    Close(IDCANCEL);
    return result;
  }
};

TEST_F(QtBackendTest, APopUpStaysWhenTheDesktopActivatesItsOwnerAndClosesOnAClickOutside) {
  RecordingWindow owner(kSkin + L"Gallery.xml");
  HWND ownerWnd = Open(owner);
  QWidget* ownerWidget = QtBackend::Instance().GetWidget(ownerWnd);
  PopupWindow popup(kSkin + L"SettingDlg.xml");
  HWND popupWnd = popup.CreateDuiWindow(ownerWnd, L"", WS_POPUP | WS_VISIBLE, 0);
  ASSERT_NE(popupWnd, nullptr);
  bool openAfterActivation = false;
  // Set up ahead of ShowModal, whose loop has to be running for the pop-up to be open when the
  // activation changes.
  QTimer::singleShot(50, [&] {
    // Without a window manager the desktop may hand the activation to the
    // owner, which waits for the pop-up, right when the pop-up appears.
    ownerWidget->activateWindow();
    QtBackend::Instance().ProcessPending(50);
    // Looks at the focus as well as the window: the focus must still belong to the pop-up, or the
    // next message could close it.
    openAfterActivation = IsWindow(popupWnd) && GetFocus() == popupWnd;
    // A click on the owner, outside the pop-up, dismisses it.
    QTest::mouseClick(ownerWidget, Qt::LeftButton, {}, Center(ownerWnd, owner.Find<CControlUI>(L"btn_primary")));
  });
  EXPECT_EQ(popup.ShowModal(), static_cast<UINT>(IDCANCEL));
  // IDCANCEL alone would not do, because a pop-up that closed too early, on losing the focus to
  // its owner, returns the same code. This flag tells the two apart.
  EXPECT_TRUE(openAfterActivation);
  EXPECT_EQ(owner.saves, 0) << "the click went to no control of the owner";
  EXPECT_TRUE(IsWindowEnabled(ownerWnd));
}

// Image specs as layouts and code write them: dest (a part of the control),
// corner (edges kept while the middle stretches), a tree folder's own
// images; and cursor="hand".
class ImageSpecTest : public QtBackendTest {
 protected:
  void SetUp() override {
    QtBackendTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("orvo_qt_images_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(Qt::red);
    red.save(QString::fromStdString((dir_ / "red.png").string()));
    // A 12 x 12 frame: 4 blue pixels round a green middle.
    QImage frame(12, 12, QImage::Format_ARGB32);
    frame.fill(Qt::blue);
    // The green square covers pixels 4 to 7 both ways, so the frame round it is as wide as the
    // corner='4,4,4,4' in the layout below.
    for (int y = 4; y < 8; ++y)
      for (int x = 4; x < 8; ++x) frame.setPixelColor(x, y, Qt::green);
    frame.save(QString::fromStdString((dir_ / "frame.png").string()));
    // The layout sits beside the pictures and names them without a folder. In folderattr the inner
    // quotes are written as &quot; because that attribute holds a list of attributes of its own.
    std::ofstream(dir_ / "Images.xml") << R"(<Window size="300,220"><VerticalLayout bkcolor="#FFFFFFFF">
      <Button name="btn_dest" width="40" height="40" normalimage="file='red.png' dest='10,10,20,20'"/>
      <Label name="lab_corner" width="120" height="36" bkimage="file='frame.png' corner='4,4,4,4'"/>
      <TreeView name="tree" height="30"><TreeNode name="node" height="26" itemtext="Node"
        folderattr="width=&quot;28&quot; normalimage=&quot;file='red.png' dest='14,9,22,17'&quot;"/></TreeView>
      <Label name="lab_hand" height="30" text="hand" cursor="hand"/>
      <Label name="lab_plain" height="30" text="plain"/>
      </VerticalLayout></Window>)";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ImageSpecTest, DestCornerAndFolderImagesAreDrawnWhereAsked) {
  RecordingWindow w((dir_ / "Images.xml").wstring());
  HWND h = Open(w);
  const QImage img = QtBackend::Instance().Render(h, false);
  ASSERT_FALSE(img.isNull());
  // Reads a pixel relative to a control. A negative offset counts from the right or bottom edge,
  // so -2 is two pixels in from the right.
  auto at = [&](const wchar_t* name, int dx, int dy) {
    const RECT rc = w.Find<CControlUI>(name)->GetPos();
    return img.pixelColor(dx >= 0 ? rc.left + dx : rc.right + dx, dy >= 0 ? rc.top + dy : rc.bottom + dy);
  };
  // dest covers 10 to 20 in both directions: (15, 15) is inside it, while (4, 4) and (25, 25) are
  // in the button but outside the image.
  EXPECT_EQ(at(L"btn_dest", 15, 15), QColor(Qt::red));
  EXPECT_NE(at(L"btn_dest", 4, 4), QColor(Qt::red));
  EXPECT_NE(at(L"btn_dest", 25, 25), QColor(Qt::red));
  // The frame keeps 4-pixel edges however wide the label is.
  EXPECT_EQ(at(L"lab_corner", 1, 18), QColor(Qt::blue));
  EXPECT_EQ(at(L"lab_corner", -2, 18), QColor(Qt::blue));
  EXPECT_EQ(at(L"lab_corner", 60, 1), QColor(Qt::blue));
  // Tells kept edges from plain stretching. Scaled as a whole from 12 to 120 pixels, the frame
  // would be 40 wide on each side, and both x = 6 and x = 100 would be blue.
  EXPECT_EQ(at(L"lab_corner", 6, 18), QColor(Qt::green));
  EXPECT_EQ(at(L"lab_corner", 100, 18), QColor(Qt::green));
  auto* node = w.Find<CTreeNodeUI>(L"node");
  const RECT folder = node->GetFolderButton()->GetPos();
  // The image of the folder button goes to 14,9,22,17 within that button. (18, 13) is its middle,
  // and (4, 13) lies to the left of it.
  EXPECT_EQ(img.pixelColor(folder.left + 18, folder.top + 13), QColor(Qt::red));
  EXPECT_NE(img.pixelColor(folder.left + 4, folder.top + 13), QColor(Qt::red));
}

TEST_F(ImageSpecTest, ARemovedImageIsReadAgainFromItsReplacedFile) {
  RecordingWindow w((dir_ / "Images.xml").wstring());
  HWND h = Open(w);
  auto* label = w.Find<CLabelUI>(L"lab_plain");
  const std::wstring path = (dir_ / "photo.png").wstring();
  auto paint = [&](Qt::GlobalColor color) {
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(color);
    ASSERT_TRUE(img.save(QString::fromStdWString(path)));
  };
  auto shown = [&] {
    // Cleared first so that the label takes the same path as a new image, which gives the backend
    // a fresh chance to look at the file.
    label->SetBkImage(L"");
    label->SetBkImage(path.c_str());
    const QImage img = QtBackend::Instance().Render(h, false);
    const RECT rc = label->GetPos();
    return img.pixelColor((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  };
  paint(Qt::red);
  EXPECT_EQ(shown(), QColor(Qt::red));
  paint(Qt::blue);
  // The file is blue by now, but its path has been read before and the picture kept, so red is
  // still shown.
  EXPECT_EQ(shown(), QColor(Qt::red)) << "a picture is read once";
  // Drops the kept picture of this path, so the next drawing reads the file again. Code that
  // replaces an image file has to do this, or the old picture stays.
  CPaintManagerUI::RemoveImage(path.c_str());
  EXPECT_EQ(shown(), QColor(Qt::blue));
}

TEST_F(ImageSpecTest, HandCursorOverControlsThatAskForIt) {
  RecordingWindow w((dir_ / "Images.xml").wstring());
  HWND h = Open(w);
  QWidget* widget = QtBackend::Instance().GetWidget(h);
  QTest::mouseMove(widget, Center(h, w.Find<CControlUI>(L"lab_hand")));
  QtBackend::Instance().ProcessPending(10);
  EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(widget, Center(h, w.Find<CControlUI>(L"lab_plain")));
  QtBackend::Instance().ProcessPending(10);
  // The cursor belongs to the one widget of the window, so moving to a control that asks for none
  // has to put the arrow back.
  EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(QtBackendTest, EveryWindowShowsTheProgramsIcon) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("orvo_qt_icon_" + std::to_string(::getpid()));
  fs::create_directories(dir / "res");
  fs::copy_file(ORVO_PROGRAM_ICON, dir / "res" / "ORVO.png", fs::copy_options::overwrite_existing);
  // Set before the windows are made, because the icon is looked up in the res folder beside the
  // program.
  orvo::process::SetExecutablePathForTesting((dir / "ORVO").wstring());
  // Compared premultiplied, as a pixmap holds it.
  const QImage shipped =
      QImage(QString::fromStdString(ORVO_PROGRAM_ICON)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_FALSE(shipped.isNull());
  // Asks for the pixmap in the size of the shipped icon, so that no scaling spoils the comparison.
  // A missing widget gives an empty image, which fails the check instead of crashing the test.
  auto shown = [&shipped](HWND h) {
    QWidget* widget = QtBackend::Instance().GetWidget(h);
    return widget ? widget->windowIcon().pixmap(shipped.size()).toImage().convertToFormat(
                        QImage::Format_ARGB32_Premultiplied)
                  : QImage();
  };
  {
    // The main window names the program's icon; an owned dialog names none;
    // a window names an icon the program does not have.
    RecordingWindow main(kSkin + L"Gallery.xml");
    HWND mainWnd = Open(main);
    main.SetIcon(orvo::ui::kProgramIconResource);
    RecordingWindow dialog(kSkin + L"MaskPanel.xml");
    HWND owned = dialog.CreateDuiWindow(mainWnd, L"Owned", 0, 0);
    dialog.ShowWindow(true, false);
    RecordingWindow other(kSkin + L"MaskPanel.xml");
    HWND otherWnd = Open(other);
    other.SetIcon(7);
    QtBackend::Instance().ProcessPending(30);
    // The owned dialog sets no icon and gets its owner's number.
    EXPECT_EQ(orvo::ui::GetWindowIconResource(owned), orvo::ui::kProgramIconResource);
    EXPECT_EQ(orvo::ui::GetWindowIconResource(otherWnd), 7u);
    // The number 7 is kept as it was set, yet with no such icon to load the window falls back to
    // the program's.
    for (HWND h : {mainWnd, owned, otherWnd}) EXPECT_EQ(shown(h), shipped);
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull()) << "Qt's own windows (file dialogs) too";
  }
  // Done after the block above has ended and its windows are gone, so none of them is left with a
  // path to a deleted folder.
  orvo::process::SetExecutablePathForTesting(L"");
  fs::remove_all(dir);
}

TEST_F(QtBackendTest, ScreenshotCommandWritesAPng) {
  const orvo::testing::TempDir dir("orvo-qt-shot");
  // The tool logs into log/ beside itself: a copy of it in the test's own
  // folder, which lends the program folder's theme and icon, keeps the
  // build's program folder clean.
  const std::filesystem::path program = std::filesystem::path(ORVO_SCREENSHOT_TOOL).parent_path();
  const std::filesystem::path tool = dir / "orvo-screenshot";
  std::filesystem::copy_file(ORVO_SCREENSHOT_TOOL, tool);
  // Only the tool itself is copied; theme and icon are reached through links, so it finds them
  // beside itself while its log folder is made in the test's own directory.
  for (const char* folder : {"skin", "res"}) std::filesystem::create_directory_symlink(program / folder, dir / folder);
  const std::filesystem::path out = dir / "shot.png";
  const auto r = orvo::process::RunAndWait(
      {tool.string(), CString(kSkin.c_str()).ToUtf8() + "Gallery.xml", out.string()}, std::chrono::seconds(60), {}, true);
  // The exit code means something only if the program was started at all.
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  QImage img(QString::fromStdString(out.string()));
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(img.width(), 1060);  // the window and its shadow
  // A layout that cannot be read must show in the exit code, so that a calling script notices, and
  // in the log with the path that was asked for.
  const auto bad = orvo::process::RunAndWait({tool.string(), "/nonexistent/Nothing.xml", out.string()},
                                             std::chrono::seconds(60), {}, true);
  EXPECT_NE(bad.exitCode, 0);
  std::ifstream log(dir / "log" / "orvo-screenshot.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("cannot read /nonexistent/Nothing.xml"), std::string::npos) << logged;
}

}  // namespace

// The POSIX locks this process holds on a file (SQLite's locks on the
// database, its -wal and its -shm are of this kind).
int LocksHeldOn(const std::filesystem::path& file) {
  struct stat st {};
  // Looks at the file with stat and does not open it, since closing a descriptor of it here would
  // release the very locks to be counted. -1 keeps a missing file apart from one without locks.
  if (::stat(file.c_str(), &st) != 0) return -1;
  std::ifstream locks("/proc/locks");
  const std::string pid = std::to_string(::getpid());
  // The file is named by its device and inode ("08:01:1234", the device's
  // numbers in hex): an inode number alone may be another file system's.
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x:", major(st.st_dev), minor(st.st_dev));
  const std::string inode = device + std::to_string(st.st_ino);
  int count = 0;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, owner, where;
    // A line looks like "3: POSIX ADVISORY READ 4711 08:01:1234 128 128": number, kind, mode,
    // access, process and file, then the range, which is not read. The line of a waiting lock has
    // "->" before the kind.
    fields >> number >> kind;
    if (kind == "->") fields >> kind;  // a waiting lock
    fields >> mode >> access >> owner >> where;
    // Leaves out flock locks, which are listed as another kind, and the locks of other processes
    // on the same file.
    if (kind == "POSIX" && owner == pid && where == inode) {
      ++count;
    }
  }
  return count;
}

// POSIX locks belong to the process, not to a descriptor: closing any descriptor of a file drops
// all locks the process holds on it. A dialog that opens the database just to find out its type
// would thus take SQLite's locks away, which is what is checked here.
TEST_F(QtBackendTest, AFileDialogListingTheDatabaseLeavesTheProgramsLocksOnIt) {
  const orvo::testing::TempDir dir("orvo-qt-files");
  // Qt's dialog keeps what it last showed in the user's settings: here, in
  // the test's own folder.
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
  std::filesystem::create_directories(dir / "DB");
  // A database with its log and shared memory, as SQLite holds them: open,
  // each with a read lock of this process.
  std::vector<int> descriptors;
  const std::vector<std::filesystem::path> files{dir / "DB" / "ORVO.db", dir / "DB" / "ORVO.db-wal",
                                                  dir / "DB" / "ORVO.db-shm"};
  for (const auto& file : files) {
    // The length of 16 keeps the zero byte that ends the header, and 4080 more bytes make 4096.
    // The stream closes at the end of this statement, before the lock is taken; closing it later
    // would drop the lock.
    std::ofstream(file, std::ios::binary) << std::string("SQLite format 3\0", 16) << std::string(4080, '\x01');
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    // A read lock on the single byte at offset 128, held for as long as no descriptor of the file
    // is closed in this process.
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 128;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    descriptors.push_back(fd);
    // Makes sure that the count works before the dialog opens; otherwise a later result would
    // prove nothing.
    ASSERT_EQ(LocksHeldOn(file), 1);
  }

  // While the dialog shows the folder, each file's type is asked for (as
  // its list does), then the dialog is cancelled.
  std::vector<QString> types;
  std::vector<int> locksWhileShown;
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  // ChooseFile blocks until the dialog closes, so the work is done from a timer inside its loop.
  // Ticks before the dialog is up return at once.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* model = dialog->findChild<QFileSystemModel*>();
    const QModelIndex folder = model ? model->index(QString::fromStdString((dir / "DB").string())) : QModelIndex();
    // Collected anew on each tick, because the model fills its rows in the background and an
    // earlier tick may have seen only some of them.
    types.clear();
    for (int row = 0; folder.isValid() && row < model->rowCount(folder); ++row) {
      const QModelIndex name = model->index(row, 0, folder);
      // The icon itself is not used. Asking for it makes the model do the work that the list does
      // when it draws a row.
      model->data(name, Qt::DecorationRole);
      const QString type = model->data(model->index(row, 2, folder)).toString();
      if (!type.isEmpty()) types.push_back(type);
    }
    // Waits for a type for each file, for 20 seconds at most. After that the dialog is cancelled
    // in any case, so a listing that stays empty fails the check below and does not hang the test.
    if (types.size() < files.size() && waited.elapsed() < 20000) return;
    locksWhileShown.clear();
    // Counted while the dialog is still open, and again after it has closed, as either stage could
    // touch the files.
    for (const auto& file : files) locksWhileShown.push_back(LocksHeldOn(file));
    dialog->reject();
  });
  poll.start(50);
  orvo::ui::FileDialogRequest request;
  request.title = L"Import SQL file";
  request.filter = L"All Files(*.*)|*.*||";
  request.initialDir = (dir / "DB").wstring();
  std::wstring chosen;
  EXPECT_FALSE(QtBackend::Instance().ChooseFile(request, &chosen));
  poll.stop();

  // Without this the lock checks could pass simply because the dialog had not looked at the files.
  EXPECT_EQ(types.size(), files.size()) << "the dialog listed the files and their types";
  EXPECT_EQ(locksWhileShown, std::vector<int>(files.size(), 1));
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(LocksHeldOn(files[i]), 1) << files[i];
  // The descriptors are closed only after the last count, since closing them releases the locks.
  for (int fd : descriptors) ::close(fd);
  // qgetenv gives a null array for a variable that was not set, which is not the same as an empty
  // one, so it is removed again and not set to nothing.
  if (config.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", config);
}
