// The attendance point page and dialog: points made, renamed and cleared,
// and the notices the background program gets (captured by a loopback
// server standing in for it) only after the database kept the change.
#include <cstring>
#include <functional>
#include <memory>

#include "core/ipc/IPCControl.h"
#include "gui/attendance/AttendancePointView.h"
#include "gui/attendance/PointDlg.h"
#include "tests/core/ipc/LinkTestSupport.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// One notice: Enable and the MAC.
struct Notice {
  // Starts at -1, which equals neither value the tests expect: 0 for a cleared point, 1 for a set
  // one.
  int32_t enable = -1;
  std::u16string mac;
  bool operator==(const Notice& o) const { return enable == o.enable && mac == o.mac; }
};

// The page and the dialog change the Devices table and then send a notice over the program link.
// The test server at the other end receives it and Notices decodes it, so a test can compare what
// was stored with what was announced.
class PointPageTest : public AttendanceTest {
 protected:
  void SetUp() override {
    AttendanceTest::SetUp();
    // The server has to exist before the link can connect to it.
    server_ = std::make_unique<linktest::TestServer>();
    ASSERT_TRUE(linktest::ConnectProgramLink(*server_));
  }
  void TearDown() override {
    // The link is stopped while its server still exists; then the server goes, and the base
    // fixture last.
    CIPCControl::GetInstance()->Stop();
    server_.reset();
    AttendanceTest::TearDown();
  }
  // The defaults make a device that is not a point: flag 0 and no point name. For a point, pass 1
  // and a name. Returns the new row's ID, taken as the highest in the table.
  static int AddDevice(const wchar_t* mac, const wchar_t* name, int flag = 0, const wchar_t* point = L"") {
    Exec(FormatWString(L"INSERT INTO Devices (Mac, LocationName, AttendanceFlag, AttendanceLocation) VALUES "
                       L"('%s', '%s', %d, '%s')",
                       mac, name, flag, point));
    return CountRows(L"SELECT max(ID) FROM Devices");
  }
  // The attendance-service notices that arrived until none came for a while.
  std::vector<Notice> Notices() {
    std::vector<Notice> notices;
    for (;;) {
      const linktest::Bytes frame = server_->ReadFrame(300);
      // A short frame, such as an empty one when nothing arrived in time, ends the collection. The
      // reads below need these 30 bytes: the id lies at offset 14 and the content starts at offset
      // 30.
      if (frame.size() < 30) break;
      uint32_t id = 0;
      std::memcpy(&id, frame.data() + 14, 4);
      // Other messages on the link are passed over without ending the loop. A frame must hold 30 +
      // 44 = 74 bytes before the struct is copied out of it.
      if (id != 0x11000D || frame.size() < 30 + 44) continue;
      AttendanceSrvNotify n;
      std::memcpy(&n, frame.data() + 30, sizeof n);
      Notice notice;
      notice.enable = n.Enable;
      // Copies up to the first zero, so an array that begins with zero gives an empty MAC.
      for (char16_t c : n.DeviceMac) {
        if (!c) break;
        notice.mac.push_back(c);
      }
      notices.push_back(notice);
    }
    // Reading consumes the frames, so a call returns only the notices that came since the call
    // before.
    return notices;
  }
  CAttendancePointView* Page() { return PageAt<CAttendancePointView>(kTabPoint); }
  int Rows() { return Page()->GetList()->GetCount(); }

  std::unique_ptr<linktest::TestServer> server_;
};

TEST_F(PointPageTest, AddingAPointListsItTellsTheDeviceAndNoLongerOffersIt) {
  AddDevice(L"AA11", L"Main gate");
  AddDevice(L"BB22", L"Canteen door");
  OpenHost();
  ShowTab(kTabPoint);
  EXPECT_EQ(Rows(), 0);
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Add Attendance Point");
    auto* combo = dlg.FindAs<CComboUI>(L"point_device_combo", L"Combo");
    ASSERT_EQ(combo->GetCount(), 2);
    // Index 1 is BB22, the second device added, as the row and the notice below confirm.
    dlg.ChooseItem(L"point_device_combo", 1);
    dlg.TypeText(L"edit_point_name", L"Canteen");
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Ui().Click(L"point_btn_new"));
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"point_lab_attendance"), std::vector<std::wstring>{L"Canteen"});
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"point_lab_device_name"), std::vector<std::wstring>{L"Canteen door"});
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"point_btn_item_mac"), std::vector<std::wstring>{L"BB22"});
  EXPECT_EQ(Notices(), (std::vector<Notice>{{1, u"BB22"}}));
  // Search by a part of either name.
  for (LPCTSTR search : {L"teen", L"door"}) {
    // The word "door" is only in the device name, as the point is called just Canteen, so that
    // search shows that device names are looked through as well.
    Ui().TypeText(L"point_edit_search", search);
    Ui().Click(L"point_btn_search");
    EXPECT_EQ(Rows(), 1) << search;
  }
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.FindAs<CComboUI>(L"point_device_combo", L"Combo")->GetCount(), 1);  // only the main gate
    dlg.Click(L"btn_cancel");
  });
  CPointDlg again(0, host_->GetHWND());
  EXPECT_EQ(again.ShowModal(), 2);
}

TEST_F(PointPageTest, NamesAreUniqueButARenameIsNotComparedWithItself) {
  AddDevice(L"AA11", L"Main gate", 1, L"Entrance");
  const int canteen = AddDevice(L"BB22", L"Canteen door", 1, L"Canteen");
  // Keeps one device free, so that the refused add below fails on its name and not for want of a
  // device.
  AddDevice(L"CC33", L"Lab door");
  OpenHost();
  MessageSeen seen;
  AnswerNextModal([&](UIDriver& dlg) {
    dlg.TypeText(L"edit_point_name", L"Entrance");
    AnswerMessageBox(&seen);
    dlg.Click(L"btn_ok");
    dlg.Click(L"btn_cancel");
  });
  EXPECT_EQ(CPointDlg(0, host_->GetHWND()).ShowModal(), 2);
  EXPECT_EQ(seen.text, L"The attendance point name has already existed.");

  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Modify Attendance Point");
    EXPECT_EQ(dlg.GetText(L"edit_point_name"), L"Canteen");
    EXPECT_FALSE(dlg.IsEnabled(L"point_device_combo"));
    EXPECT_EQ(dlg.FindAs<CComboUI>(L"point_device_combo", L"Combo")->GetCurSel(), 1);
    dlg.Click(L"btn_ok");  // unchanged name: no clash with itself
  });
  EXPECT_EQ(CPointDlg(canteen, host_->GetHWND()).ShowModal(), 1);
  // This is the only notice so far: the refused add sent none, while OK with an unchanged name
  // still counts as a save, returning 1 and telling the device.
  EXPECT_EQ(Notices(), (std::vector<Notice>{{1, u"BB22"}}));

  AnswerNextModal([&](UIDriver& dlg) {
    dlg.TypeText(L"edit_point_name", L"");
    AnswerMessageBox(&seen);
    dlg.Click(L"btn_ok");
    dlg.Click(L"btn_cancel");
  });
  EXPECT_EQ(CPointDlg(canteen, host_->GetHWND()).ShowModal(), 2);
  EXPECT_EQ(seen.text, L"Please enter the attendance point name.");
}

// With no device left to make a point, the dialog says why, at once and
// again on OK, and nothing is written or sent.
TEST_F(PointPageTest, WithNoDeviceLeftTheAddSaysWhyAndNothingIsSent) {
  OpenHost();
  // The second case adds to the first one's world.
  const struct {
    const char* what;
    // Runs just before the dialog opens, so that the dialog finds the devices of its case.
    std::function<void()> add;
    const wchar_t* text;
  } cases[] = {
      {"no device at all", [] {}, L"There is no device. Please add a device first."},
      {"every device a point", [] { AddDevice(L"AA11", L"Main gate", 1, L"Entrance"); },
       L"Every device is already an attendance point."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.add();
    MessageSeen seen;
    AnswerNextModal([&](UIDriver& dlg) {
      EXPECT_FALSE(dlg.IsEnabled(L"point_device_combo"));
      EXPECT_TRUE(dlg.IsVisible(L"label_no_device"));
      EXPECT_EQ(dlg.GetText(L"label_no_device"), c.text);
      // A usable name is typed, so that only the missing device can be the reason for the refusal.
      dlg.TypeText(L"edit_point_name", L"Side door");
      AnswerMessageBox(&seen);
      dlg.Click(L"btn_ok");
      dlg.Click(L"btn_cancel");
    });
    EXPECT_EQ(CPointDlg(0, host_->GetHWND()).ShowModal(), 2);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(CountRows(L"SELECT count(*) FROM Devices WHERE AttendanceLocation = 'Side door'"), 0);
  }
  EXPECT_TRUE(Notices().empty());
  // With a device free again the hint is not shown.
  AddDevice(L"BB22", L"Canteen door");
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_FALSE(dlg.IsVisible(L"label_no_device"));
    dlg.Click(L"btn_cancel");
  });
  EXPECT_EQ(CPointDlg(0, host_->GetHWND()).ShowModal(), 2);
}

TEST_F(PointPageTest, ClearingPointsTellsEachDeviceOnlyAfterTheChangeWasKept) {
  AddDevice(L"AA11", L"Main gate", 1, L"Entrance");
  AddDevice(L"BB22", L"Canteen door", 1, L"Canteen");
  // This MAC has 21 characters, A to U, for the last part of the test. Added last, the device is
  // row 0; Canteen is row 1 and Entrance row 2.
  AddDevice(L"ABCDEFGHIJKLMNOPQRSTU", L"Odd device", 1, L"Odd");
  OpenHost();
  ShowTab(kTabPoint);
  ASSERT_EQ(Rows(), 3);  // newest first
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 1, L"point_checkbox_item")));
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 2, L"point_checkbox_item")));
  MessageSeen seen;
  AnswerMessageBox(&seen, L"btn_yes");
  ASSERT_TRUE(Ui().Click(L"point_btn_delete"));
  EXPECT_EQ(seen.text, L"Are you sure you want to delete these attendance points?");
  EXPECT_EQ(Rows(), 1);
  // The notices follow the order of the ticked rows, 1 and then 2, not the order in which the
  // devices were added.
  EXPECT_EQ(Notices(), (std::vector<Notice>{{0, u"BB22"}, {0, u"AA11"}}));
  // Clearing a point keeps the device's row and only resets its flag and point name.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Devices WHERE AttendanceFlag = 0 AND AttendanceLocation = ''"), 2);

  // A clear the database refuses tells nothing, says so and reloads.
  Exec(L"CREATE TRIGGER refuse BEFORE UPDATE ON Devices BEGIN SELECT RAISE(ABORT, 'refused'); END");
  AnswerMessageBox(nullptr, L"btn_yes");
  // The first answer confirms the question, whose text is not needed here; this one takes the
  // failure box that follows.
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"point_btn_item_delete")));
  EXPECT_EQ(seen.text, L"Deleting attendance point failed.");
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(Rows(), 1);

  // A MAC of 20 or more characters goes as an empty one.
  Exec(L"DROP TRIGGER refuse");
  AnswerMessageBox(nullptr, L"btn_yes");
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"point_btn_item_delete")));
  // The long MAC does not stop the clear: the notice is still sent and the point leaves the list.
  EXPECT_EQ(Notices(), (std::vector<Notice>{{0, u""}}));
  EXPECT_EQ(Rows(), 0);
}

}  // namespace
}  // namespace attendance_test
