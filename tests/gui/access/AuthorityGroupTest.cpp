// The authority groups page and the group dialog with its device-relay and
// person pickers, headless over a test database: what the page lists and
// how it pages, searches and deletes; what the dialog offers, the links a
// save writes, the devices it marks and the persons it stamps.
#include <gtest/gtest.h>

#include <functional>

#include "data/authority/Authority.h"
#include "gui/access/AccessAuthorityGroupView.h"
#include "gui/access/AuthorityGroupDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "tests/gui/access/ScheduleTestSupport.h"

namespace access_test {
namespace {

// The struct is zeroed first, which supplies the terminator when wcsncpy copies the full 63
// characters, as it then adds none of its own.
AuthorityLinkInfo Link(int id, const wchar_t* name) {
  AuthorityLinkInfo link{};
  link.ID = id;
  std::wcsncpy(link.Name, name, 63);
  return link;
}

// The cases sit on both sides of the limit: five names are joined in full, while the sixth person
// brings the short form. The number in brackets is the whole count, not the remainder, so six
// persons read "(6 persons)" and not "1 more".
TEST(AuthorityGroupTexts, JoinNamesAndCutThePersonsAfterFive) {
  const wchar_t* names[] = {L"A", L"B", L"C", L"D", L"E", L"F", L"G"};
  struct Case {
    int persons;
    const wchar_t* shown;
  } cases[] = {
      {0, L""},
      {1, L"A"},
      {5, L"A\u3001B\u3001C\u3001D\u3001E"},
      {6, L"A\u3001B\u3001C\u3001D\u3001E...(6 persons)"},
      {7, L"A\u3001B\u3001C\u3001D\u3001E...(7 persons)"},
  };
  // The persons take their names from the front of the array, so a case may ask for at most the
  // seven names it holds.
  for (const Case& c : cases) {
    std::vector<AuthorityLinkInfo> users;
    for (int i = 0; i < c.persons; ++i) users.push_back(Link(i + 1, names[i]));
    EXPECT_EQ(AuthorityPersonsText(users), CString(c.shown)) << c.persons;
  }
  EXPECT_EQ(JoinAuthorityNames({Link(1, L"Front"), Link(2, L"Back")}), CString(L"Front\u3001Back"));
}

// The helpers look controls up below the page or inside a row, not in the whole window, because
// another pager in the window may use the same control names. PagingBindsOnlyThePagesOwnControls
// depends on this.
class AuthorityGroupTest : public ScheduleTest {
 protected:
  // Asked for again on each call, so the helpers hold no page pointer that would go stale when a
  // test replaces host_.
  CAccessAuthorityGroupView* Groups() { return Access()->GetAuthorityGroupPage(); }
  CControlUI* PageControl(LPCTSTR name) { return Groups()->FindSubControl(name); }
  // The control must exist on the page, since the result of the lookup is used directly.
  CDuiString PageText(LPCTSTR name) { return PageControl(name)->GetText(); }
  // Clicks (or ticks) a control of the groups page itself.
  void PageClick(LPCTSTR name) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // line.
    CControlUI* control = PageControl(name);
    ASSERT_NE(control, nullptr) << name;
    control->Activate();
  }
  // Sets the text and nothing more; a search or a page jump takes effect when the test then clicks
  // its button.
  void PageType(LPCTSTR name, LPCTSTR text) { PageControl(name)->SetText(text); }
  // Reads the name cells as shown, in row order, so comparing the result checks the order of the
  // list as well as its content.
  std::vector<CString> RowNames() {
    std::vector<CString> names;
    for (CAuthorityGroupListItem* row : Groups()->Rows()) names.push_back(row->FindRowControl(L"lab_name")->GetText());
    return names;
  }
  // at() throws for a row that is not there, so a list that is too short fails the test instead of
  // reading past its end.
  CDuiString RowText(size_t row, LPCTSTR name) { return Groups()->Rows().at(row)->FindRowControl(name)->GetText(); }
  void RowClick(size_t row, LPCTSTR name) { Groups()->Rows().at(row)->FindRowControl(name)->Activate(); }
  static int Count(const std::wstring& sql) { return std::stoi(SqlValue(sql)); }
  // The inner select puts the devices in ID order, so a position in the string stands for a
  // device: "011" means the first device added is unmarked and the next two are marked.
  static std::wstring Flags() { return SqlValue(L"SELECT group_concat(Flag, '') FROM (SELECT Flag FROM Devices ORDER BY ID)"); }
  // The caller chooses the ID so that a child can name its parent, as 21 does with 20; the tests
  // pass parent 0 for a top department. The name is pasted into the statement, so it must not
  // contain a single quote.
  static int AddDepartment(int id, const std::wstring& name, int parent, bool leaf) {
    Sql(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (" + std::to_wstring(id) + L", '" + name +
        L"', " + std::to_wstring(parent) + L", " + (leaf ? L"1" : L"0") + L")");
    return id;
  }
  // MetaTime starts at 0, so a later value other than 0 shows that a save stamped the person.
  // LastId() has to be read right after the insert, before another one replaces it.
  static int AddMember(const std::wstring& personnelId, const std::wstring& name, int department) {
    Sql(L"INSERT INTO User (PersonnelID, Name, DepartmentID, MetaTime) VALUES ('" + personnelId + L"', '" + name +
        L"', " + std::to_wstring(department) + L", 0)");
    return LastId();
  }
  // Inside the fixture's tests this name hides the free Link function above. Columns and values go
  // into the statement as they are, so text values must bring their own quotes, as '15' does.
  static void Link(const std::wstring& table, const std::wstring& columns, const std::wstring& values) {
    Sql(L"INSERT INTO " + table + L" (" + columns + L") VALUES (" + values + L")");
  }
  // The DeviceAuthority rows of a group: "device:relay/security" joined by ";".
  static std::wstring DeviceLinks(int group) {
    // With device 4 at masks 13 and 3 and device 9 at 15 and 3 the result is "4:13/3;9:15/3". The
    // inner select orders by device so that the text can be compared as a whole.
    return SqlValue(L"SELECT group_concat(DeviceID || ':' || DeviceRelayFlag || '/' || DeviceSecurityRelayFlag, ';') "
                    L"FROM (SELECT * FROM DeviceAuthority WHERE AuthorityID = " +
                    std::to_wstring(group) + L" ORDER BY DeviceID)");
  }
  // Gives the linked IDs in ascending order, joined by the comma that group_concat uses by
  // default, for example "2,3".
  static std::wstring Ids(const std::wstring& table, const std::wstring& column, int group) {
    return SqlValue(L"SELECT group_concat(" + column + L") FROM (SELECT " + column + L" FROM " + table +
                    L" WHERE AuthorityID = " + std::to_wstring(group) + L" ORDER BY " + column + L")");
  }
};

// ------------------------------------------------------------------ page

TEST_F(AuthorityGroupTest, RowsShowSchedulesDevicesAndPersons) {
  const int office = AddSchedule(L"Office", 2);
  const int night = AddSchedule(L"Night", 2);
  const int front = AddDevice(L"Front door", 1);
  const int back = AddDevice(L"Back door", 1);
  // AddGroup links one device and one schedule here; the second of each is inserted by hand below,
  // so that the cells have names to join. The person argument is 0 because the persons are added
  // in the loop.
  const int staff = AddGroup(L"Staff", front, 0, office);
  Link(L"DeviceAuthority", L"DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag",
       std::to_wstring(back) + L", " + std::to_wstring(staff) + L", '15', '3'");
  Link(L"AuthoritySchedule", L"ScheduleID, AuthorityID", std::to_wstring(night) + L", " + std::to_wstring(staff));
  // Six persons are one more than the cell spells out, so the row must show the shortened form.
  for (int i = 1; i <= 6; ++i) {
    const int person = AddMember(L"P" + std::to_wstring(i), L"N" + std::to_wstring(i), 0);
    Link(L"UserAuthority", L"UserID, AuthorityID", std::to_wstring(person) + L", " + std::to_wstring(staff));
  }
  // This group has no link rows in any table; the page must still list it, with blank cells,
  // instead of dropping it for want of a match.
  Sql(L"INSERT INTO Authority (Name) VALUES ('Empty')");
  OpenTab(kTabAuthorityGroups);

  // ASSERT rather than EXPECT, because the checks below read rows 0 and 1.
  ASSERT_EQ(RowNames(), (std::vector<CString>{L"Staff", L"Empty"}));
  EXPECT_EQ(RowText(0, L"lab_id"), CDuiString(std::to_wstring(staff).c_str()));
  EXPECT_EQ(RowText(0, L"lab_schedule"), CDuiString(L"Office\u3001Night"));
  EXPECT_EQ(RowText(0, L"lab_device"), CDuiString(L"Front door\u3001Back door"));
  EXPECT_EQ(RowText(0, L"lab_personnel"), CDuiString(L"N1\u3001N2\u3001N3\u3001N4\u3001N5...(6 persons)"));
  for (LPCTSTR cell : {L"lab_schedule", L"lab_device", L"lab_personnel"}) EXPECT_EQ(RowText(1, cell), CDuiString());
  // On this page lab_page_count holds the number of groups, here 2, while lab_page holds the
  // current page and the number of pages.
  EXPECT_EQ(PageText(L"lab_page_count"), CDuiString(L"2"));
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/1"));
}

TEST_F(AuthorityGroupTest, PagesSearchesAndGoesToPages) {
  // Twenty groups against a page of 16 rows give two pages, the second with four rows.
  for (int i = 1; i <= 20; ++i) Sql(L"INSERT INTO Authority (Name) VALUES ('G" + std::to_wstring(i) + L"')");
  OpenTab(kTabAuthorityGroups);
  EXPECT_EQ(Groups()->Rows().size(), 16u);
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/2"));
  EXPECT_EQ(PageText(L"lab_page_count"), CDuiString(L"20"));

  PageClick(L"btn_next_page");
  // The rows follow the order of insertion and not the alphabet: sorted by name, G2 and G20 would
  // come before G3 and the last page would look different.
  EXPECT_EQ(RowNames(), (std::vector<CString>{L"G17", L"G18", L"G19", L"G20"}));
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"2/2"));
  PageClick(L"btn_next_page");  // the last page: nothing more
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"2/2"));
  PageClick(L"btn_first_page");
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/2"));
  PageClick(L"btn_last_page");
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"2/2"));

  // A page number outside the pages (or none) shows page 1 and says so.
  for (LPCTSTR typed : {L"0", L"9", L""}) {
    // Each round starts on page 2, so ending on 1/2 proves a real move and not just a page that
    // stayed where it was.
    PageClick(L"btn_last_page");
    PageType(L"edit_page_go", typed);
    PageClick(L"btn_page_go");
    EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/2")) << typed;
    EXPECT_EQ(PageText(L"edit_page_go"), CDuiString(L"1")) << typed;
  }
  PageType(L"edit_page_go", L"2");
  PageClick(L"btn_page_go");
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"2/2"));

  // The search: G1 and G10..G19.
  PageType(L"edit_access_group_search", L"G1");
  PageClick(L"btn_access_group_search");
  // The text matches inside longer names: G1 itself plus the ten names G10 to G19 make 11, which
  // fit on one page of 16.
  EXPECT_EQ(PageText(L"lab_page_count"), CDuiString(L"11"));
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/1"));
  // A search also blanks the go-to box, which still held the 2 typed above.
  EXPECT_EQ(PageText(L"edit_page_go"), CDuiString());
  // Reset empties the text and keeps the rows until the next fill.
  PageClick(L"btn_access_group_reset");
  EXPECT_EQ(PageText(L"edit_access_group_search"), CDuiString());
  EXPECT_EQ(Groups()->Rows().size(), 11u);
  // The fill reads the search box again; as it is now empty, all 20 groups come back.
  Access()->RefreshCurrentPage();
  EXPECT_EQ(PageText(L"lab_page_count"), CDuiString(L"20"));

  // A larger page size: one page.
  auto* combo = static_cast<CComboUI*>(PageControl(kGroupComboPage)->GetInterface(L"Combo"));
  // Index 1 is the second entry of the page size list. Choosing it refills the rows by itself, as
  // no refresh is called before they are counted.
  combo->SelectItem(1, false, true);
  EXPECT_EQ(Groups()->Rows().size(), 20u);
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/1"));
}

TEST_F(AuthorityGroupTest, PagingBindsOnlyThePagesOwnControls) {
  for (int i = 1; i <= 20; ++i) Sql(L"INSERT INTO Authority (Name) VALUES ('G" + std::to_wstring(i) + L"')");
  // A device pager of the same names comes first in the window.
  host_ = std::make_unique<CAccessHostWnd>(&link_, 1400, 900, L"TestAccessHostWithDevicePager.xml");
  // The window was just replaced, so the tab has to be selected in the new one and laid out before
  // its controls are used.
  Access()->GetTabLayout()->SelectItem(kTabAuthorityGroups);
  Ui().Layout();
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/2"));
  PageClick(L"btn_next_page");
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"2/2"));
  EXPECT_EQ(PageText(L"lab_page_count"), CDuiString(L"20"));
  // The device pager's controls are neither written nor obeyed.
  EXPECT_EQ(Ui().GetText(L"lab_page"), CDuiString(L"device page"));
  // Ui() searches the whole window and so meets the device pager first, while PageText searches
  // below the groups page. The same name therefore gives two different controls.
  EXPECT_EQ(Ui().GetText(L"lab_page_count"), CDuiString(L"device count"));
  EXPECT_EQ(Ui().GetText(L"edit_page_go"), CDuiString(L"device go"));
  Ui().Find(L"btn_last_page")->Activate();
  Ui().Find(L"btn_next_page")->Activate();
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"2/2"));
  // On the last page an obeyed "next" or "last" would change nothing. The check is repeated from
  // page 1, where a click that reached the wrong pager would show 2/2.
  PageClick(L"btn_first_page");
  Ui().Find(L"btn_next_page")->Activate();
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/2"));
}

TEST_F(AuthorityGroupTest, DeletesOneOrManyGroupsWithAllLinksAndMarksTheirDevices) {
  const int schedule = AddSchedule(L"Office", 2);
  const int d1 = AddDevice(L"D1", 1);
  const int d2 = AddDevice(L"D2", 1);
  const int d3 = AddDevice(L"D3", 1);
  const int person = AddMember(L"P1", L"Ann", 0);
  const int holiday = AddHoliday(L"Closed", {{L"2025-10-03", L"2025-10-03"}});
  // Each group gets a device of its own, so the flags tell exactly which groups were deleted.
  // Group A also has a person and a holiday, which gives it a row in each of the four link tables
  // checked below.
  const int a = AddGroup(L"A", d1, person, schedule, holiday);
  const int b = AddGroup(L"B", d2, person, schedule);
  AddGroup(L"C", d3, person, schedule);
  // Cleared after the setup, so that a 1 found later can come only from the delete.
  Sql(L"UPDATE Devices SET Flag = 0");
  OpenTab(kTabAuthorityGroups);

  // Nothing ticked.
  Seen seen;
  // The answer must be set up before the click, because the click opens a modal box and does not
  // return until that box is closed.
  AnswerMessageBox(&seen);
  PageClick(kBtnAccessGroupDelete);
  EXPECT_EQ(seen.text, CDuiString(kSelectObjectsText));

  // One row by its button; "No" keeps it.
  AnswerMessageBox(nullptr, L"btn_no");
  RowClick(0, kBtnGroupItemDelete);
  EXPECT_EQ(RowNames().size(), 3u);
  AnswerMessageBox(nullptr, L"btn_yes");
  RowClick(0, kBtnGroupItemDelete);
  EXPECT_EQ(RowNames(), (std::vector<CString>{L"B", L"C"}));
  // Only D1, the device of the deleted group A, is marked; the groups B and C still stand and
  // their devices stay at 0.
  EXPECT_EQ(Flags(), L"100");
  for (const wchar_t* table : {L"AuthoritySchedule", L"DeviceAuthority", L"UserAuthority", L"AuthorityHoliday"}) {
    EXPECT_EQ(Count(std::wstring(L"SELECT count(*) FROM ") + table + L" WHERE AuthorityID = " + std::to_wstring(a)), 0)
        << table;
  }

  // The rest ticked through the check-all box.
  Sql(L"UPDATE Devices SET Flag = 0");
  // The flags were reset just before, so the marks of the first delete cannot be mistaken for
  // marks of this one.
  PageClick(kCheckboxAccessGroupCheckall);
  for (CAuthorityGroupListItem* row : Groups()->Rows()) EXPECT_TRUE(row->IsChecked());
  RowClick(1, kCheckboxAccessGroupItem);  // one cleared: the box clears
  EXPECT_FALSE(static_cast<COptionUI*>(PageControl(kCheckboxAccessGroupCheckall))->IsSelected());
  RowClick(1, kCheckboxAccessGroupItem);  // all ticked again: the box ticks
  EXPECT_TRUE(static_cast<COptionUI*>(PageControl(kCheckboxAccessGroupCheckall))->IsSelected());
  AnswerMessageBox(nullptr, L"btn_yes");
  PageClick(kBtnAccessGroupDelete);
  EXPECT_TRUE(RowNames().empty());
  // D2 and D3 are marked by one delete of two groups. D1 stays at 0 because its group was already
  // gone.
  EXPECT_EQ(Flags(), L"011");
  EXPECT_EQ(Count(L"SELECT count(*) FROM Authority"), 0);
  EXPECT_EQ(Count(L"SELECT count(*) FROM UserAuthority"), 0);
  EXPECT_EQ(Count(L"SELECT count(*) FROM DeviceAuthority WHERE AuthorityID = " + std::to_wstring(b)), 0);
}

TEST_F(AuthorityGroupTest, AFailedDeleteKeepsEveryGroupAndMarkNothing) {
  const int schedule = AddSchedule(L"Office", 2);
  const int d1 = AddDevice(L"D1", 1);
  const int d2 = AddDevice(L"D2", 1);
  AddGroup(L"A", d1, 0, schedule);
  const int b = AddGroup(L"B", d2, 0, schedule);
  Sql(L"UPDATE Devices SET Flag = 0");
  // The trigger refuses only the row of B. Whatever the delete had already done for A must then be
  // undone as well, which is what the checks on rows, flags and links establish.
  Sql(L"CREATE TRIGGER keep_b BEFORE DELETE ON Authority WHEN old.ID = " + std::to_wstring(b) +
      L" BEGIN SELECT RAISE(ABORT, 'kept'); END");
  OpenTab(kTabAuthorityGroups);
  PageClick(kCheckboxAccessGroupCheckall);
  Seen seen;
  // Two boxes follow one click, and the answers are used in the order they are given here: first
  // "yes" to the question, then the failure message, whose text is kept in seen.
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  PageClick(kBtnAccessGroupDelete);
  EXPECT_EQ(seen.text, CDuiString(kTextDeleteAuthorityFailed));
  EXPECT_EQ(RowNames(), (std::vector<CString>{L"A", L"B"}));
  // Marking the devices belongs to the same all-or-nothing step as the delete: had a mark
  // survived, a device would count as changed although its groups are intact.
  EXPECT_EQ(Flags(), L"00");
  EXPECT_EQ(Count(L"SELECT count(*) FROM DeviceAuthority"), 2);
  EXPECT_EQ(Count(L"SELECT count(*) FROM AuthoritySchedule"), 2);
}

TEST_F(AuthorityGroupTest, DeletingTheOnlyGroupOfTheLastPageStepsBack) {
  // Seventeen groups are one full page of 16 and a single row on page 2, so deleting that row
  // removes the page being shown.
  for (int i = 1; i <= 17; ++i) Sql(L"INSERT INTO Authority (Name) VALUES ('G" + std::to_wstring(i) + L"')");
  OpenTab(kTabAuthorityGroups);
  PageClick(L"btn_last_page");
  ASSERT_EQ(RowNames(), (std::vector<CString>{L"G17"}));
  AnswerMessageBox(nullptr, L"btn_yes");
  RowClick(0, kBtnGroupItemDelete);
  // Page 2 no longer exists, so the view must fall back to page 1 instead of showing an empty
  // list.
  EXPECT_EQ(PageText(L"lab_page"), CDuiString(L"1/1"));
  EXPECT_EQ(Groups()->Rows().size(), 16u);
}

TEST_F(AuthorityGroupTest, ABrokenTableShowsAnEmptyListAndAMessage) {
  Sql(L"INSERT INTO Authority (Name) VALUES ('A')");
  OpenTab(kTabAuthorityGroups);
  ASSERT_EQ(RowNames().size(), 1u);
  // Renaming the table makes the read of the schedules fail while the data stays intact, so the
  // name can be given back below and the page tried again.
  Sql(L"ALTER TABLE AuthoritySchedule RENAME TO AuthorityScheduleAway");
  Seen seen;
  AnswerMessageBox(&seen);
  Groups()->Refresh();
  EXPECT_EQ(seen.text, CDuiString(kDatabaseErrorText));
  // The row shown before the failure must not stay on screen as if it were current.
  EXPECT_TRUE(RowNames().empty());
  Sql(L"ALTER TABLE AuthorityScheduleAway RENAME TO AuthoritySchedule");
  Groups()->Refresh();
  // The failed fill leaves nothing behind that blocks the next one: once the table is back, a
  // plain Refresh shows the group again.
  EXPECT_EQ(RowNames().size(), 1u);
}

// ---------------------------------------------------------------- dialog

class AuthorityGroupDlgTest : public AuthorityGroupTest {
 protected:
  void SetUp() override {
    AuthorityGroupTest::SetUp();
    Open();
  }
  // Shows the dialog of a group (0: new); `answer` runs in it.
  int Show(int group, const std::function<void(UIDriver&, CAuthorityGroupDlg&)>& answer) {
    // The handler is set before ShowModal because that call blocks until the dialog closes.
    // Capturing dialog and answer by reference is sound for the same reason: the handler runs
    // while both still exist.
    CAuthorityGroupDlg dialog(group, Hwnd());
    AnswerNextModal([&](UIDriver& dlg) { answer(dlg, dialog); });
    // The tests below get 1 after a save and 2 after Cancel. A group that cannot be read also
    // gives 1, so the value alone does not prove that something was written.
    return dialog.ShowModal();
  }
  // Covers the rows of the page now shown, in their order, and not the devices chosen on other
  // pages.
  static std::vector<int> ShownDevices(CAuthorityGroupDlg& dialog) {
    std::vector<int> ids;
    for (CAuthorityDeviceRelayItem* row : dialog.DeviceRows()) ids.push_back(row->GetDeviceID());
    return ids;
  }
  // Activate toggles the box: on a row that is already ticked this clears it, which is how the
  // tests drop a device or a relay.
  static void Tick(CAuthorityDeviceRelayItem* row, LPCTSTR name) { row->FindRowControl(name)->Activate(); }
  // A relay can be hidden through a container around it, so the parents are checked too. The climb
  // stops below the row itself, whose own visibility does not count.
  static bool Shown(CAuthorityDeviceRelayItem* row, LPCTSTR name) {
    for (CControlUI* c = row->FindRowControl(name); c && c != row->GetRow(); c = c->GetParent()) {
      if (!c->IsVisible()) return false;
    }
    return true;
  }
  // Clicks OK; the message box that follows is answered and its text kept.
  static CDuiString SaveAndRead(UIDriver& dlg) {
    Seen seen;
    // seen is filled while Click runs, since the click returns only after the box is answered; the
    // text is therefore complete when it is returned.
    AnswerMessageBox(&seen);
    dlg.Click(L"btn_ok");
    return seen.text;
  }
};

TEST_F(AuthorityGroupDlgTest, ANewGroupStartsWithTheFirstScheduleAndAllRelaysUnchosen) {
  AddSchedule(L"Office", 2);
  AddSchedule(L"Night", 2);
  AddDevice(L"Front", 1, {L"RelayTypeA"});
  // Front has a single relay and Gate has all six kinds, so the two rows show both how boxes are
  // hidden and how they are labelled.
  AddDevice(L"Gate", 1, {L"RelayTypeA", L"RelayTypeB", L"RelayTypeC", L"RelayTypeD", L"RelayTypeSA", L"RelayTypeSB"});
  EXPECT_EQ(Show(0,
                 [&](UIDriver& dlg, CAuthorityGroupDlg& dialog) {
                   EXPECT_EQ(dlg.GetText(L"label_title"), CDuiString(L"Add Authority Group"));
                   // The lowest ID: the built-in schedule the database ships with.
                   EXPECT_EQ(dlg.GetText(L"btn_schedule"), CDuiString(L"All day, every day"));
                   EXPECT_EQ(dlg.GetText(L"SelectedCount"), CDuiString(L"0 selected"));
                   const auto rows = dialog.DeviceRows();
                   ASSERT_EQ(rows.size(), 2u);
                   for (CAuthorityDeviceRelayItem* row : rows) {
                     EXPECT_FALSE(row->IsChecked());
                     // 15 has the four bits of the ordinary relays set and 3 the two of the
                     // security relays. Front starts with the same full masks although it has only
                     // relay A: hiding a box does not clear its bit.
                     EXPECT_EQ(row->GetRelayMask(false), 15);
                     EXPECT_EQ(row->GetRelayMask(true), 3);
                   }
                   // Only the relays a device has are shown.
                   EXPECT_TRUE(Shown(rows[0], L"relay_a_btn_check"));
                   EXPECT_FALSE(Shown(rows[0], L"relay_b_btn_check"));
                   EXPECT_FALSE(Shown(rows[0], L"relay_e_btn_check"));
                   EXPECT_EQ(rows[0]->FindRowControl(L"lab_relay_a")->GetText(), CDuiString(L"Relay A"));
                   EXPECT_TRUE(Shown(rows[1], L"relay_f_btn_check"));
                   // The boxes e and f belong to the security relays, so their numbering starts
                   // again: the fifth box is labelled Security Relay A.
                   EXPECT_EQ(rows[1]->FindRowControl(L"lab_relay_e")->GetText(), CDuiString(L"Security Relay A"));
                   dlg.Click(L"btn_cancel");
                 }),
            2);
}

TEST_F(AuthorityGroupDlgTest, DevicePickerKeepsChoicesAcrossPagesAndSavesTheirMasks) {
  std::vector<int> devices;
  // Eight devices, of which one is taken out by its model below, leave seven: one more than a page
  // of six holds.
  for (int i = 1; i <= 8; ++i) devices.push_back(AddDevice(L"D" + std::to_wstring(i), 1, {L"RelayTypeA", L"RelayTypeB"}));
  Sql(L"UPDATE Devices SET Model = 'Q47' WHERE ID = " + std::to_wstring(devices[2]));
  AddSchedule(L"Office", 2);
  Sql(L"UPDATE Devices SET Flag = 0");
  int group = 0;
  EXPECT_EQ(Show(0,
                 [&](UIDriver& dlg, CAuthorityGroupDlg& dialog) {
                   // Seven devices offered (Q47 left out): pages of six.
                   EXPECT_EQ(ShownDevices(dialog), (std::vector<int>{devices[0], devices[1], devices[3], devices[4],
                                                                     devices[5], devices[6]}));
                   // In the dialog lab_page_count holds the number of pages, unlike on the groups
                   // page, where the same name holds the number of groups.
                   EXPECT_EQ(dlg.GetText(L"lab_page_count"), CDuiString(L"2"));
                   EXPECT_FALSE(dlg.IsEnabled(L"btn_pre_page"));
                   // Device 1 without relay B (the relays it lacks keep their default).
                   CAuthorityDeviceRelayItem* first = dialog.DeviceRows()[0];
                   Tick(first, kCheckboxDeviceItem);
                   // The box starts ticked by default, so this click clears relay B.
                   Tick(first, L"relay_b_btn_check");
                   // The last device on page 2 with the defaults.
                   dlg.Click(L"btn_next_page");
                   EXPECT_EQ(ShownDevices(dialog), (std::vector<int>{devices[7]}));
                   EXPECT_EQ(dlg.GetText(L"lab_cur_page"), CDuiString(L"2"));
                   EXPECT_FALSE(dlg.IsEnabled(L"btn_next_page"));
                   Tick(dialog.DeviceRows()[0], kCheckboxDeviceItem);
                   // Back on page 1 the choice is still there.
                   dlg.Click(L"btn_first_page");
                   EXPECT_TRUE(dialog.DeviceRows()[0]->IsChecked());
                   // Clearing relay B takes its bit, 2, out of 15 and leaves 13. The rows are
                   // asked for again after the page change instead of using the earlier pointer.
                   EXPECT_EQ(dialog.DeviceRows()[0]->GetRelayMask(false), 13);
                   // A search shows only its devices; going to page 9 shows the last.
                   dlg.TypeText(L"addDevice_edit_search", L"D8");
                   // The search narrows the rows but not the choice: device 1 is out of sight here
                   // and is still saved with its mask at the end.
                   dlg.Click(L"device_relay_btn_search");
                   EXPECT_EQ(ShownDevices(dialog), (std::vector<int>{devices[7]}));
                   EXPECT_EQ(dlg.GetText(L"lab_page_count"), CDuiString(L"1"));
                   dlg.TypeText(L"addDevice_edit_search", L"");
                   dlg.Click(L"device_relay_btn_search");
                   dlg.TypeText(L"edit_page_go", L"9");
                   dlg.Click(L"btn_page_go");
                   // A number past the end goes to the last page here, 9 becoming 2, whereas the
                   // groups page falls back to page 1.
                   EXPECT_EQ(dlg.GetText(L"edit_page_go"), CDuiString(L"2"));
                   dlg.TypeText(L"edit_name", L"Staff");
                   EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextGroupAdded));
                 }),
            1);
  group = std::stoi(SqlValue(L"SELECT ID FROM Authority WHERE Name = 'Staff'"));
  // Device 1 is saved with 13 and device 8, ticked but otherwise untouched, with the defaults 15
  // and 3. The devices that were not ticked get no row.
  EXPECT_EQ(DeviceLinks(group), std::to_wstring(devices[0]) + L":13/3;" + std::to_wstring(devices[7]) + L":15/3");
  // No schedule was picked, so the default is saved: the built-in one with ID 1, not the Office
  // schedule added above.
  EXPECT_EQ(Ids(L"AuthoritySchedule", L"ScheduleID", group), L"1");
  // Two ones for the first and the eighth device: a new group marks only the devices it links.
  EXPECT_EQ(Flags(), L"10000001");
}

TEST_F(AuthorityGroupDlgTest, TheHeaderBoxTicksEveryRowAndFollowsTheRows) {
  for (int i = 1; i <= 3; ++i) AddDevice(L"D" + std::to_wstring(i), 1);
  Show(0, [&](UIDriver& dlg, CAuthorityGroupDlg& dialog) {
    dlg.Click(kCheckboxHeaderitem);
    for (CAuthorityDeviceRelayItem* row : dialog.DeviceRows()) EXPECT_TRUE(row->IsChecked());
    EXPECT_EQ(dialog.GetSelectedDevices().size(), 3u);
    // Clearing one row must clear the header box without the header in turn clearing the other
    // rows, which the next checks confirm.
    Tick(dialog.DeviceRows()[1], kCheckboxDeviceItem);
    EXPECT_FALSE(dlg.IsChecked(kCheckboxHeaderitem));
    EXPECT_TRUE(dialog.DeviceRows()[0]->IsChecked());
    EXPECT_TRUE(dialog.DeviceRows()[2]->IsChecked());
    Tick(dialog.DeviceRows()[1], kCheckboxDeviceItem);
    EXPECT_TRUE(dlg.IsChecked(kCheckboxHeaderitem));
    // The header ticked itself when the last row was ticked, so this click clears it and every row
    // with it.
    dlg.Click(kCheckboxHeaderitem);
    EXPECT_TRUE(dialog.GetSelectedDevices().empty());
    dlg.Click(L"btn_cancel");
  });
}

TEST_F(AuthorityGroupDlgTest, PersonPickerByDepartmentWithFilterAndChosenList) {
  AddDepartment(20, L"Sales", 0, false);
  // Export lies below Sales, which is why Sales is entered as no leaf; Works stands apart and
  // serves as the department that must not be touched.
  AddDepartment(21, L"Export", 20, true);
  AddDepartment(30, L"Works", 0, true);
  const int ann = AddMember(L"S1", L"Ann", 20);
  const int bob = AddMember(L"S2", L"Bob", 21);
  const int eve = AddMember(L"W1", L"Eve", 30);
  AddSchedule(L"Office", 2);
  Show(0, [&](UIDriver& dlg, CAuthorityGroupDlg& dialog) {
    // Ticking a department chooses everyone below it.
    dialog.PersonTree().FindDepartmentNode(20)->GetCheckBox()->Activate();
    // Ann is in the ticked department itself and Bob in the one below it; Eve, in Works, is not
    // chosen.
    EXPECT_EQ(dialog.SelectedPersonIDs(), (std::vector<int>{ann, bob}));
    EXPECT_EQ(dlg.GetText(L"SelectedCount"), CDuiString(L"2 selected"));
    dialog.FindPersonNode(eve)->GetCheckBox()->Activate();
    EXPECT_EQ(dialog.SelectedPersonIDs(), (std::vector<int>{ann, bob, eve}));
    dialog.FindPersonNode(ann)->GetCheckBox()->Activate();
    // Clearing Ann takes out only her: Bob, who came in through the same department tick, stays
    // chosen.
    EXPECT_EQ(dialog.SelectedPersonIDs(), (std::vector<int>{bob, eve}));

    // The filter shows a matching person with its department chain only.
    dlg.TypeText(L"edit_filter_alternative", L"Bob");
    dlg.Click(L"btn_filter_alternative");
    EXPECT_TRUE(dialog.FindPersonNode(bob)->IsVisible());
    EXPECT_TRUE(dialog.PersonTree().FindDepartmentNode(21)->IsVisible());
    EXPECT_TRUE(dialog.PersonTree().FindDepartmentNode(20)->IsVisible());
    EXPECT_FALSE(dialog.FindPersonNode(ann)->IsVisible());
    EXPECT_FALSE(dialog.FindPersonNode(eve)->IsVisible());
    EXPECT_FALSE(dialog.PersonTree().FindDepartmentNode(30)->IsVisible());
    dlg.TypeText(L"edit_filter_alternative", L"");
    dlg.Click(L"btn_filter_alternative");
    EXPECT_TRUE(dialog.FindPersonNode(eve)->IsVisible());

    dlg.TypeText(L"edit_name", L"Sales");
    EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextGroupAdded));
  });
  const int group = std::stoi(SqlValue(L"SELECT ID FROM Authority WHERE Name = 'Sales'"));
  // Eve was hidden by the filter for a while and is saved all the same, so filtering does not
  // change the choice.
  EXPECT_EQ(Ids(L"UserAuthority", L"UserID", group), std::to_wstring(bob) + L"," + std::to_wstring(eve));
  // Ticking a department is a shortcut for choosing its persons: the save writes person links and
  // no link to the department.
  EXPECT_EQ(Count(L"SELECT count(*) FROM DepartmentAuthority"), 0);
}

TEST_F(AuthorityGroupDlgTest, SchedulesAndHolidaysComeFromTheDropDown) {
  const int office = AddSchedule(L"Office", 2);
  const int night = AddSchedule(L"Night", 2);
  const int closed = AddHoliday(L"Closed", {{L"2025-10-03", L"2025-10-03"}});
  AddHoliday(L"Fair", {{L"2025-11-03", L"2025-11-03"}});
  // The drop-down: its rows' boxes are set as given, then OK or a click
  // elsewhere (cancel).
  const auto choose = [](std::vector<bool> ticks, bool ok) {
    // The handler runs later, when the drop-down opens, after choose has returned; ticks and ok
    // are therefore captured by value.
    AnswerNextModal([ticks, ok](UIDriver& drop) {
      auto* list = static_cast<CListUI*>(drop.Find(L"list_content"));
      // Rows beyond the end of ticks keep the state they had when the drop-down opened.
      for (int i = 0; list && i < list->GetCount() && i < static_cast<int>(ticks.size()); ++i) {
        auto* row = static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
        auto* check = static_cast<COptionUI*>(row->FindSubControl(L"checkbox_item")->GetInterface(L"Option"));
        // Activate toggles, so it is used only where the box differs from the wanted state; a box
        // that is already right would otherwise be turned the wrong way.
        if (check->IsSelected() != ticks[i]) check->Activate();
      }
      if (ok) {
        drop.Click(L"btn_ok");
      } else {
        ::SendMessage(drop.GetHWND(), WM_KILLFOCUS, 0, 0);
      }
    });
  };
  Show(0, [&](UIDriver& dlg, CAuthorityGroupDlg& dialog) {
    // Schedules in ID order, the built-in one first.
    choose({false, true, true}, true);
    dlg.Click(L"btn_schedule");
    EXPECT_EQ(dlg.GetText(L"btn_schedule"), CDuiString(L"Office\u3001Night"));
    choose({false, false, false}, false);  // dismissed: the choice stays
    dlg.Click(L"btn_schedule");
    EXPECT_EQ(dlg.GetText(L"btn_schedule"), CDuiString(L"Office\u3001Night"));
    choose({false, true}, true);  // holidays newest first: Fair, Closed
    dlg.Click(L"btn_holiday");
    EXPECT_EQ(dlg.GetText(L"btn_holiday"), CDuiString(L"Closed"));
    // The entries cover both holidays offered, with Fair unticked, while the button text names
    // only the chosen one.
    EXPECT_EQ(dialog.GetHolidayEntries().size(), 2u);
    dlg.TypeText(L"edit_name", L"Shifts");
    EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextGroupAdded));
  });
  const int group = std::stoi(SqlValue(L"SELECT ID FROM Authority WHERE Name = 'Shifts'"));
  EXPECT_EQ(Ids(L"AuthoritySchedule", L"ScheduleID", group), std::to_wstring(office) + L"," + std::to_wstring(night));
  EXPECT_EQ(Ids(L"AuthorityHoliday", L"AccessHolidayID", group), std::to_wstring(closed));

  // No schedule at all is refused.
  Show(0, [&](UIDriver& dlg, CAuthorityGroupDlg&) {
    // The drop-down itself accepts an empty choice; the refusal comes when the dialog is saved.
    choose({false, false, false}, true);
    dlg.Click(L"btn_schedule");
    dlg.TypeText(L"edit_name", L"None");
    EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextSelectScheduleAuthority));
    dlg.Click(L"btn_cancel");
  });
}

TEST_F(AuthorityGroupDlgTest, NamesAreCheckedBeforeAnythingIsWritten) {
  Sql(L"INSERT INTO Authority (Name) VALUES ('Staff')");
  struct Case {
    std::wstring name;
    const wchar_t* text;
  } cases[] = {
      {L"", kTextEnterGroupName},
      {L"Staff", kTextGroupNameExists},
      {std::wstring(64, L'x'), kTextGroupNameTooLong},
  };
  // Each name gets a dialog of its own, so a refusal cannot be influenced by the case before it.
  for (const Case& c : cases) {
    Show(0, [&](UIDriver& dlg, CAuthorityGroupDlg&) {
      dlg.Find(L"edit_name")->SetText(c.name.c_str());
      EXPECT_EQ(SaveAndRead(dlg), CDuiString(c.text)) << c.name;
      // A refused save leaves the dialog open, so it must be cancelled here for ShowModal to
      // return.
      dlg.Click(L"btn_cancel");
    });
  }
  // Only the group inserted at the start is there; none of the three refused names left a row.
  EXPECT_EQ(Count(L"SELECT count(*) FROM Authority"), 1);
}

TEST_F(AuthorityGroupDlgTest, ModifyReadsTheGroupBackAndRewritesItsLinks) {
  const int office = AddSchedule(L"Office", 2);
  const int d1 = AddDevice(L"D1", 1, {L"RelayTypeA", L"RelayTypeB"});
  const int d2 = AddDevice(L"D2", 1, {L"RelayTypeA"});
  const int d3 = AddDevice(L"D3", 1, {L"RelayTypeA"});
  AddDepartment(40, L"Staff", 0, true);
  const int ann = AddMember(L"P1", L"Ann", 40);
  const int bob = AddMember(L"P2", L"Bob", 40);
  const int holiday = AddHoliday(L"Closed", {{L"2025-10-03", L"2025-10-03"}});
  const int group = AddGroup(L"Staff", d1, ann, office, holiday);
  // There is no WHERE, so this has to run before the link to D2 is inserted: at this point the
  // only row is the one of D1, which gets the masks 2 and 1.
  Sql(L"UPDATE DeviceAuthority SET DeviceRelayFlag = '2', DeviceSecurityRelayFlag = '1'");
  Link(L"UserAuthority", L"UserID, AuthorityID", std::to_wstring(bob) + L", " + std::to_wstring(group));
  Link(L"DeviceAuthority", L"DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag",
       std::to_wstring(d2) + L", " + std::to_wstring(group) + L", '1', '0'");
  Sql(L"UPDATE Devices SET Flag = 0");
  // Flags and stamps are cleared after the setup, so whatever is set afterwards comes from the
  // save.
  Sql(L"UPDATE User SET MetaTime = 0");

  EXPECT_EQ(Show(group,
                 [&](UIDriver& dlg, CAuthorityGroupDlg& dialog) {
                   EXPECT_EQ(dlg.GetText(L"label_title"), CDuiString(L"Modify Authority Group"));
                   EXPECT_EQ(dlg.GetText(L"edit_name"), CDuiString(L"Staff"));
                   EXPECT_EQ(dlg.GetText(L"btn_schedule"), CDuiString(L"Office"));
                   EXPECT_EQ(dlg.GetText(L"btn_holiday"), CDuiString(L"Closed"));
                   EXPECT_EQ(dialog.SelectedPersonIDs(), (std::vector<int>{ann, bob}));
                   const auto rows = dialog.DeviceRows();
                   ASSERT_EQ(rows.size(), 3u);
                   EXPECT_TRUE(rows[0]->IsChecked());
                   // 2 and 1 are the masks stored for D1 above, not the defaults 15 and 3, so the
                   // row was filled from the database.
                   EXPECT_EQ(rows[0]->GetRelayMask(false), 2);
                   EXPECT_EQ(rows[0]->GetRelayMask(true), 1);
                   // An unchosen device of an existing group starts without relays.
                   EXPECT_FALSE(rows[2]->IsChecked());
                   // This differs from a new group, where the masks of an unticked device start
                   // full at 15.
                   EXPECT_EQ(rows[2]->GetRelayMask(false), 0);
                   // Drop D2 and Bob; the name stays (no duplicate check).
                   Tick(rows[1], kCheckboxDeviceItem);
                   dialog.FindPersonNode(bob)->GetCheckBox()->Activate();
                   EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextGroupModified));
                 }),
            1);
  // The link to D2 is gone, and D1 keeps its masks although its row was not touched in the dialog.
  EXPECT_EQ(DeviceLinks(group), std::to_wstring(d1) + L":2/1");
  EXPECT_EQ(Ids(L"UserAuthority", L"UserID", group), std::to_wstring(ann));
  EXPECT_EQ(Ids(L"AuthoritySchedule", L"ScheduleID", group), std::to_wstring(office));
  EXPECT_EQ(Ids(L"AuthorityHoliday", L"AccessHolidayID", group), std::to_wstring(holiday));
  // The devices of the old and the new links are marked; the others not.
  EXPECT_EQ(Flags(), L"110");
  (void)d3;
  // Ann's schedules stay, but the device set changed: stamped. Bob (removed) is not.
  EXPECT_NE(SqlValue(L"SELECT MetaTime FROM User WHERE ID = " + std::to_wstring(ann)), L"0");
  EXPECT_EQ(SqlValue(L"SELECT MetaTime FROM User WHERE ID = " + std::to_wstring(bob)), L"0");

  // Saved again unchanged: Ann's schedules and the devices are the same, so
  // she is not stamped again.
  Sql(L"UPDATE User SET MetaTime = 0");
  // OK is clicked with nothing changed, so a stamp found afterwards would mean that the save
  // counts rewriting the same links as a change.
  Show(group, [&](UIDriver& dlg, CAuthorityGroupDlg&) { EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextGroupModified)); });
  EXPECT_EQ(SqlValue(L"SELECT MetaTime FROM User WHERE ID = " + std::to_wstring(ann)), L"0");

  // A case-only change of the name runs the duplicate check.
  Sql(L"INSERT INTO Authority (Name) VALUES ('STAFF')");
  Show(group, [&](UIDriver& dlg, CAuthorityGroupDlg&) {
    // The group is still called Staff. The new spelling differs from its own name and equals that
    // of the other group, so the save must be refused.
    dlg.TypeText(L"edit_name", L"STAFF");
    EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextGroupNameExists));
    dlg.Click(L"btn_cancel");
  });
}

TEST_F(AuthorityGroupDlgTest, AFailedSaveWritesNothingAndKeepsTheDialogOpen) {
  const int d1 = AddDevice(L"D1", 1);
  AddSchedule(L"Office", 2);
  Sql(L"UPDATE Devices SET Flag = 0");
  // The trigger refuses device links only. The group and its schedule link would be accepted by
  // their tables, so finding none of them later proves that the save was rolled back as a whole.
  Sql(L"CREATE TRIGGER no_links BEFORE INSERT ON DeviceAuthority BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(Show(0,
                 [&](UIDriver& dlg, CAuthorityGroupDlg& dialog) {
                   Tick(dialog.DeviceRows()[0], kCheckboxDeviceItem);
                   dlg.TypeText(L"edit_name", L"Staff");
                   EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextAddDeviceAuthorityFailed));
                   // Still open: a second try meets the same refusal, not a name clash.
                   EXPECT_EQ(SaveAndRead(dlg), CDuiString(kTextAddDeviceAuthorityFailed));
                   dlg.Click(L"btn_cancel");
                 }),
            2);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Authority"), 0);
  EXPECT_EQ(Count(L"SELECT count(*) FROM AuthoritySchedule"), 0);
  // The device was ticked but its link was refused, so it must not be marked as changed either.
  EXPECT_EQ(SqlValue(L"SELECT Flag FROM Devices WHERE ID = " + std::to_wstring(d1)), L"0");
}

TEST_F(AuthorityGroupDlgTest, AGroupThatIsGoneCannotBeOpened) {
  // No group has been added, so there is no ID 77. The dialog is created directly and only a
  // message box is answered, as there is no dialog content to work with.
  CAuthorityGroupDlg dialog(77, Hwnd());
  Seen seen;
  AnswerMessageBox(&seen);
  // The same value as after a save, so the message text is what tells the two outcomes apart.
  EXPECT_EQ(dialog.ShowModal(), 1);
  EXPECT_EQ(seen.text, CDuiString(kTextGetGroupFailed));
}

TEST_F(AuthorityGroupDlgTest, TheGroupsPageOpensTheDialogAndReloadsAfterASave) {
  AddSchedule(L"Office", 2);
  CTabLayoutUI* tabs = Access()->GetTabLayout();
  tabs->SelectItem(kTabAuthorityGroups);
  Ui().Layout();
  // The answer for the message box is queued inside the dialog's handler, right before OK, because
  // that box appears only once the dialog is already running.
  AnswerNextModal([](UIDriver& dlg) {
    dlg.TypeText(L"edit_name", L"Visitors");
    AnswerMessageBox(nullptr);
    dlg.Click(L"btn_ok");
  });
  Groups()->FindSubControl(kBtnAccessGroupNew)->Activate();
  // The click returns after the dialog has closed, and the test calls no refresh, so the new row
  // shows that the page reloaded itself.
  ASSERT_EQ(RowNames(), (std::vector<CString>{L"Visitors"}));
  // A double click on the row opens it for a change.
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"edit_name"), CDuiString(L"Visitors"));
    dlg.Click(L"btn_cancel");
  });
  EXPECT_TRUE(Ui().DoubleClickItem(kListAccessGroup, 0));
}

}  // namespace
}  // namespace access_test
