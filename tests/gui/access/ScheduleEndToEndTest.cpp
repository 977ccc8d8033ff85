// Schedules and holidays end to end: the real ORVOServices from a temporary
// program folder, a simulated device on a loopback address, the schedule
// dialog and the holidays page headless in this process. A schedule and a
// holiday of a group on the device are changed, the pending changes are
// pushed, and the device's schedule file holds what the operator chose; a
// group made in the authority group dialog reaches the device's person file
// with the relays chosen for it. Only what the operator, the device and the
// database see is checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/access/AuthorityGroupDlg.h"
#include "gui/shell/device/DevicePush.h"
#include "tests/gui/access/EndToEndSupport.h"
#include "tests/gui/access/ScheduleTestSupport.h"

namespace access_test {
namespace {

class ScheduleEndToEnd : public ServiceEndToEnd {
 protected:
  // The schedule file the device fetched last, once it holds every text.
  std::string ScheduleFileWith(const std::vector<std::string>& texts) { return FetchedFileWith("ScheduleUrl", texts); }
  // The file of that member the device fetched last, once it holds every
  // text.
  std::string FetchedFileWith(const std::string& member, const std::vector<std::string>& texts) {
    std::string plain;
    linktest::WaitUntil(
        [&] {
          const auto files = device_->Fetched();
          const auto it = files.find(member);
          if (it == files.end()) return false;
          plain = it->second.plain;
          for (const std::string& text : texts) {
            if (plain.find(text) == std::string::npos) return false;
          }
          return true;
        },
        kWaitMs);
    return plain;
  }
};

TEST_F(ScheduleEndToEnd, AChangedScheduleAndHolidayReachTheDeviceWithThePush) {
  const int device = Online();
  const int schedule = AddSchedule(L"Office", 1, L"12345", L"08:00:00", L"17:00:00");
  const int holiday = AddHoliday(L"Closed", {{L"2025-10-03", L"2025-10-03"}});
  const int person = AddPerson(L"P001");
  AddGroup(L"Staff", device, person, schedule, holiday);
  Sql(L"UPDATE Devices SET Flag = 0");

  // The operator moves the office hours ...
  CScheduleWeeklyDlg dialog(schedule, nullptr);
  AnswerNextModal([](UIDriver& dlg) {
    EXPECT_TRUE(dlg.ChooseTime(L"dt_begin", Time(9, 15, 0)));
    EXPECT_TRUE(dlg.ChooseTime(L"dt_end", Time(17, 45, 0)));
    EXPECT_TRUE(dlg.SetChecked(L"checkbox_fri", false));
    EXPECT_TRUE(dlg.Click(L"btn_ok"));
  });
  ASSERT_EQ(dialog.ShowModal(), 1);
  EXPECT_EQ(DeviceFlag(device), L"1");

  // ... and adds a day to the holiday on the holidays page.
  Sql(L"UPDATE Devices SET Flag = 0");
  host_ = std::make_unique<CAccessHostWnd>(CIPCControl::GetInstance(), 1400, 900);
  UIDriver ui(host_->Manager());
  host_->Access()->GetTabLayout()->SelectItem(kTabHolidays);
  ui.Layout();
  PumpMessages();
  ASSERT_EQ(host_->Access()->GetHolidayPage()->GetSelectedHoliday(), holiday);
  EXPECT_TRUE(ui.ToggleDay(L"calendar_october", 4));
  AnswerMessageBox(nullptr);
  EXPECT_TRUE(ui.Click(kAccessHolidayBtnConfirm));
  EXPECT_EQ(DeviceFlag(device), L"1");

  // The push sends the device its files; its schedule file has both.
  const DeviceSendCounts counts = PushPendingChanges({{device, CString::FromUtf8(key_), true}}, OfflineTargets::kSkip);
  EXPECT_EQ(counts.sent, 1);
  EXPECT_EQ(DeviceFlag(device), L"0");
  const std::string file = ScheduleFileWith({"09:15:00", "17:45:00", "2025-10-04"});
  EXPECT_NE(file.find("09:15:00"), std::string::npos) << file << service_->Output();
  EXPECT_NE(file.find("17:45:00"), std::string::npos) << file;
  EXPECT_NE(file.find("\"1234\""), std::string::npos) << file;
  EXPECT_EQ(file.find("08:00:00"), std::string::npos) << file;
  EXPECT_NE(file.find("2025-10-04"), std::string::npos) << file;
}

TEST_F(ScheduleEndToEnd, AGroupSavedInTheDialogReachesTheDeviceWithItsRelays) {
  const int device = Online();
  Sql(L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + std::to_wstring(device) +
      L", 'RelayTypeB', 'B'), (" + std::to_wstring(device) + L", 'RelayTypeC', 'C')");
  AddSchedule(L"Office", 1, L"12345", L"08:00:00", L"17:00:00");
  Sql(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (50, 'Staff', 0, 1)");
  Sql(L"INSERT INTO User (PersonnelID, Name, DepartmentID, MetaTime) VALUES ('P777', 'Ann', 50, 0)");
  const int person = LastId();
  Sql(L"UPDATE Devices SET Flag = 0");

  // The operator makes a group: the device without relay B, and Ann.
  CAuthorityGroupDlg dialog(0, nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_TRUE(dlg.TypeText(L"edit_name", L"Staff"));
    ASSERT_EQ(dialog.DeviceRows().size(), 1u);
    CAuthorityDeviceRelayItem* row = dialog.DeviceRows()[0];
    row->FindRowControl(L"checkbox_device_item")->Activate();
    row->FindRowControl(L"relay_b_btn_check")->Activate();
    ASSERT_NE(dialog.FindPersonNode(person), nullptr);
    dialog.FindPersonNode(person)->GetCheckBox()->Activate();
    AnswerMessageBox(nullptr);
    EXPECT_TRUE(dlg.Click(L"btn_ok"));
  });
  ASSERT_EQ(dialog.ShowModal(), 1);
  EXPECT_EQ(DeviceFlag(device), L"1");

  // The push sends the device its files: Ann may open relays A, C and D
  // (D and the security relays keep the new group's default) on the schedule.
  const DeviceSendCounts counts = PushPendingChanges({{device, CString::FromUtf8(key_), true}}, OfflineTargets::kSkip);
  EXPECT_EQ(counts.sent, 1);
  // The device learns from its person list that Ann is new and asks for her.
  EXPECT_NE(FetchedFileWith("ACMetaUrl", {"P777"}).find("P777"), std::string::npos) << service_->Output();
  ASSERT_EQ(device_->SendRequestACID("P777;", 1), 0);
  const std::string file = FetchedFileWith("ACInfoUrl", {"P777", "\"134\""});
  EXPECT_NE(file.find("\"P777\""), std::string::npos) << file << service_->Output();
  EXPECT_NE(file.find("\"134\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"12\""), std::string::npos) << file;
}

}  // namespace
}  // namespace access_test
