// The device dialog: the MAC filter, the relay panels and the window's
// height, and saving (add, modify, MAC change) in one transaction.
#include <filesystem>
#include <functional>
#include <vector>

#include "gui/shell/device/DeviceDlg.h"
#include "tests/gui/shell/device/DeviceTestSupport.h"

namespace device_test {
namespace {

namespace fs = std::filesystem;

// Drives the device dialog without a screen and checks what it shows, what it writes to the
// database and what it sends over the link. The helpers queue the answers first and only then open
// the dialog, because the modal call returns after the dialog has ended: 1 after a save, 2 after a
// cancel. The tests prepare rows with direct SQL, act through the driver, and read the tables and
// the received requests afterwards. Tests that save start the link first, since a successful save
// announces the device there.
class DeviceDlgTest : public DeviceWindowTest {
 protected:
  // A message box the dialog shows, answered with a button.
  struct Reply {
    // Receives the text of the box; null when a test only needs the button pressed and does not
    // look at the text.
    MessageSeen* seen;
    LPCTSTR button;
  };
  // Shows the dialog; `answer` acts in it (and must end it); the message
  // boxes it raises meanwhile take the replies in order.
  static int Show(CDeviceDlg& dlg, std::function<void(UIDriver&)> answer, std::initializer_list<Reply> replies = {}) {
    // Everything is queued before ShowModal, which blocks until the dialog ends. The replies are
    // used up in list order, so a save that first asks and then fails needs the question's reply
    // first and the failure's second.
    AnswerNextModal(std::move(answer));
    for (const Reply& reply : replies) AnswerMessageBox(reply.seen, reply.button);
    return dlg.ShowModal();
  }
  static COptionUI* Option(UIDriver& ui, LPCTSTR name) { return ui.FindAs<COptionUI>(name, L"Option"); }
  static int ClientHeight(UIDriver& ui) {
    RECT rc{};
    GetClientRect(ui.GetHWND(), &rc);
    return rc.bottom - rc.top;
  }
  // Joins the stored relays into one string in the order they were inserted, for example
  // "RelayTypeA=Main;RelayTypeSA=Alarm siren;", so that a single comparison covers types, names,
  // number and order.
  static std::wstring Relays(int deviceId) {
    std::wstring all;
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(
        (L"SELECT RelayType, RelayName FROM DeviceRelay WHERE DeviceID=" + std::to_wstring(deviceId) + L" ORDER BY ID").c_str());
    for (; !q.IsEof(); q.NextRow()) all += std::wstring(q.GetFieldValue(0)) + L"=" + q.GetFieldValue(1) + L";";
    return all;
  }
  // The door 001122AABBCC with relay A "Main" in authority group 1.
  static int AddDoorInGroup() {
    const int id = AddDevice(1, L"10.0.0.2", L"001122AABBCC", L"Door");
    AddRelay(id, L"RelayTypeA", L"Main");
    // The flags are bit masks kept as text: '1' grants the first relay, relay A, and '0' grants no
    // security relay.
    GetThreadDB()->ExecuteDML((L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, "
                               L"DeviceSecurityRelayFlag) VALUES (" + std::to_wstring(id) + L", 1, '1', '0')").c_str());
    return id;
  }
  // Opens the device, types a new MAC and saves; the message boxes take the
  // replies. A dialog that stays open is then cancelled.
  static int SaveWithMac(int id, const wchar_t* mac, std::initializer_list<Reply> replies, bool staysOpen) {
    // Mode 1 is modify and goes with a device ID; mode 0, used by the other tests, is add.
    CDeviceDlg dlg(1, nullptr);
    dlg.SetDeviceID(id);
    return Show(
        dlg,
        [mac, staysOpen](UIDriver& ui) {
          ui.TypeText(kEditMacAddr, mac);
          ui.Click(kBtnOk);
          // A refused or failed save leaves the dialog running, so it has to be ended here for
          // ShowModal to return. After a successful save it has already ended, and the caller
          // passes false.
          if (staysOpen) ui.Click(kBtnCancel);
        },
        replies);
  }
  static void AddRelay(int deviceId, const wchar_t* type, const wchar_t* name) {
    GetThreadDB()->ExecuteDML((L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" +
                               std::to_wstring(deviceId) + L", '" + type + L"', '" + name + L"')").c_str());
  }
};

TEST_F(DeviceDlgTest, AnInvalidMacKeystrokeIsUndoneAndReportedOnceAfterAMoment) {
  CDeviceDlg dlg(0, nullptr);
  MessageSeen seen;
  EXPECT_EQ(Show(dlg,
                 [&](UIDriver& ui) {
                   EXPECT_EQ(ui.GetText(kLabelTitle), L"Add Device");
                   // TypeText gives the edit its whole new text, so the next call stands for a "G"
                   // typed after "00aa". The edit then falls back to the last valid text.
                   ui.TypeText(kEditMacAddr, L"00aa");
                   ui.TypeText(kEditMacAddr, L"00aaG");
                   EXPECT_EQ(ui.GetText(kEditMacAddr), L"00aa");
                   // The keystroke is undone at once but the message waits for the timer, so
                   // nothing may have been shown before the clock moves.
                   EXPECT_TRUE(seen.text.IsEmpty());
                   AdvanceClock(kMacTimerMs);
                   EXPECT_EQ(seen.text, kMacInvalidText);
                   AdvanceClock(1000);  // the timer is gone: once only (no second answer waits)
                   ui.Click(kBtnCancel);
                 },
                 {{&seen, L"btn_ok"}}),
            2);
}

// A MAC typed or pasted in its usual forms, with ":" or "-" between the
// pairs, keeps its digits: the separators go at once and nothing is refused.
TEST_F(DeviceDlgTest, AMacWithSeparatorsKeepsItsDigits) {
  // Each entry replays the edit's successive texts. In the third, "00:" becomes "00" at once,
  // typing goes on with "001" and "0011", the "-" is dropped again, and "00112" remains. A lone
  // ":" leaves the edit empty. Letter case stays as typed, since upper case is only applied on
  // saving.
  const struct {
    std::vector<const wchar_t*> typed;  // the edit's text after each keystroke or paste
    const wchar_t* shown;
  } cases[] = {
      {{L"00:11:22:aa:bb:cc"}, L"001122aabbcc"},
      {{L"00-11-22-AA-BB-CC"}, L"001122AABBCC"},
      {{L"0", L"00", L"00:", L"001", L"0011", L"0011-", L"00112"}, L"00112"},
      {{L":"}, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.shown).ToUtf8());
    CDeviceDlg dlg(0, nullptr);
    EXPECT_EQ(Show(dlg,
                   [&](UIDriver& ui) {
                     // Every text is fed to the same dialog, so a separator removed in one step
                     // must not disturb the next one.
                     for (const wchar_t* text : c.typed) ui.TypeText(kEditMacAddr, text);
                     EXPECT_EQ(ui.GetText(kEditMacAddr), c.shown);
                     AdvanceClock(1000);  // no "The mac is invalid." waits
                     ui.Click(kBtnCancel);
                   }),
              2);
  }
  // Another character among them is still refused, and the pasted form is
  // saved as twelve digits.
  StartLink();
  CDeviceDlg dlg(0, nullptr);
  MessageSeen seen;
  EXPECT_EQ(Show(dlg,
                 [&](UIDriver& ui) {
                   ui.TypeText(kEditMacAddr, L"00:11");
                   ui.TypeText(kEditMacAddr, L"00:11:2G");
                   // The refused text falls back to the digits already cleaned, "0011", and not to
                   // the "00:11" that was typed.
                   EXPECT_EQ(ui.GetText(kEditMacAddr), L"0011");
                   AdvanceClock(kMacTimerMs);
                   EXPECT_EQ(seen.text, kMacInvalidText);
                   // The dialog is still usable after the message: the same one now takes a valid
                   // name and MAC and saves them.
                   ui.TypeText(kEditDeviceName, L"Side door");
                   ui.TypeText(kEditMacAddr, L"00-11-22-aa-bb-dd");
                   ui.Click(kBtnOk);
                 },
                 {{&seen, L"btn_ok"}}),
            1);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE Mac='001122AABBDD'"), 1);
}

TEST_F(DeviceDlgTest, AnAddedDeviceIsStoredInUpperCaseWithItsRelaysAndMarked) {
  StartLink();
  CDeviceDlg dlg(0, nullptr);
  EXPECT_EQ(Show(dlg,
                 [](UIDriver& ui) {
                   ui.TypeText(kEditDeviceName, std::wstring(70, L'x').c_str());
                   EXPECT_EQ(ui.GetText(kEditDeviceName).GetLength(), 63);  // what the record holds
                   ui.TypeText(kEditDeviceName, L"Front door");
                   ui.TypeText(kEditMacAddr, L"001122aabbcc");
                   // Shows panel e, the first of the two security relay panels; panels a to d hold
                   // the ordinary relays.
                   ui.Click(kBtnAddSecurityRelay);
                   ui.TypeText(L"edit_relay_e", L"Alarm siren");
                   ui.Click(kBtnOk);
                 }),
            1);
  // Count returns the first column of the first row as a number, so it can read an ID as well. The
  // assertion after it stops the test if the row is not there, as the later queries are built on
  // this ID.
  const int id = Count(L"SELECT ID FROM Devices WHERE Mac='001122AABBCC'");
  ASSERT_GT(id, 0);
  EXPECT_EQ(Text(L"SELECT LocationName FROM Devices WHERE ID=" + std::to_wstring(id)), L"Front door");
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(id)), 1);
  // Relay A was never touched, so it is stored under its default name; the security relay carries
  // the typed one.
  EXPECT_EQ(Relays(id), L"RelayTypeA=Relay A;RelayTypeSA=Alarm siren;");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, MSG_C2S_REQUEST_DEVICE_REPORT);
  EXPECT_EQ(requests[0].Text(), "001122AABBCC");
}

TEST_F(DeviceDlgTest, SavingRefusesIncompleteOrWrongInputAndStaysOpen) {
  // These rows go straight into the table because the dialog itself would not save a 13-digit MAC
  // or take a 70-character name. The two devices opened for modifying also get a named relay, so
  // that the name or the MAC is what gets refused.
  AddDevice(0, L"", L"001122AABBCC", L"Existing");
  const int longName = AddDevice(0, L"", L"001122AABBCD", std::wstring(70, L'n').c_str());
  const int oddMac = AddDevice(0, L"", L"001122AABBCCE", L"Odd");
  AddRelay(longName, L"RelayTypeA", L"Relay A");
  AddRelay(oddMac, L"RelayTypeA", L"Relay A");
  struct Case {
    const char* name;
    int deviceId;  // 0: add mode
    const wchar_t* deviceName;  // null: as loaded
    const wchar_t* mac;         // null: as loaded
    const wchar_t* relayName;   // null: as shown
    const wchar_t* message;
  };
  // The cases also fix the order of the checks. "no name" uses a registered MAC and still gets the
  // name message; "no relay name" has a MAC of only four digits and still gets the relay message,
  // so that check comes before the length check. The registered MAC is typed in lower case and
  // must match the stored upper-case one.
  const Case cases[] = {
      {"no name", 0, L"", L"001122AABBCC", nullptr, kEnterDeviceNameText},
      {"no mac", 0, L"Door", L"", nullptr, kEnterMacText},
      {"no relay name", 0, L"Door", L"0011", L"", kEnterRelayNameText},
      {"11 digits", 0, L"Door", L"001122AABBC", nullptr, kMacLengthText},
      {"13 digits loaded", oddMac, nullptr, nullptr, nullptr, kMacLengthText},
      {"registered mac", 0, L"Door", L"001122aabbcc", nullptr, kMacExistsText},
      // The device record holds at most 63 characters: a longer stored name
      // is not read, and the operator names the device again.
      {"name of 70 loaded", longName, nullptr, nullptr, nullptr, kEnterDeviceNameText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDeviceDlg dlg(c.deviceId ? 1 : 0, nullptr);
    dlg.SetDeviceID(c.deviceId);
    MessageSeen seen;
    EXPECT_EQ(Show(dlg,
                   [&](UIDriver& ui) {
                     if (c.deviceName) ui.TypeText(kEditDeviceName, c.deviceName);
                     if (c.mac) ui.TypeText(kEditMacAddr, c.mac);
                     if (c.relayName) ui.TypeText(L"edit_relay_a", c.relayName);
                     ui.Click(kBtnOk);
                     EXPECT_TRUE(ui.IsVisible(kBtnOk));  // still open
                     ui.Click(kBtnCancel);
                   },
                   {{&seen, L"btn_ok"}}),
              2);
    EXPECT_EQ(seen.text, c.message);
  }
  // Still the three rows inserted above: no refused save added a device.
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices"), 3);
}

TEST_F(DeviceDlgTest, RelayPanelsShowWhatCanBeAddedAndSizeTheWindow) {
  CDeviceDlg dlg(0, nullptr);
  EXPECT_EQ(Show(dlg,
                 [](UIDriver& ui) {
                   // One relay: it cannot be removed.
                   EXPECT_EQ(Option(ui, L"relay_a_btn_check")->GetNormalImage(), kCheckOnDisableImage);
                   // The height is 255 plus 100 for each visible relay panel, plus 40 while the
                   // row with the add buttons is shown: here 255 + 100 + 40 = 395.
                   EXPECT_EQ(ClientHeight(ui), 255 + 100 + 40);
                   ui.Click(L"relay_a_btn_check");
                   EXPECT_TRUE(ui.IsVisible(L"relay_layout_a"));

                   // A removed relay comes back under its default name.
                   ui.Click(kBtnAddRelay);
                   // With a second relay present, relay A may be removed, so its check changes
                   // from the disabled image to the normal one.
                   EXPECT_EQ(Option(ui, L"relay_a_btn_check")->GetNormalImage(), kCheckOnImage);
                   ui.TypeText(L"edit_relay_b", L"Side door");
                   ui.Click(L"relay_b_btn_check");
                   EXPECT_FALSE(ui.IsVisible(L"relay_layout_b"));
                   ui.Click(kBtnAddRelay);
                   EXPECT_TRUE(ui.IsVisible(L"relay_layout_b"));
                   EXPECT_EQ(ui.GetText(L"edit_relay_b"), L"Relay B");

                   // A and B are showing, so two more clicks bring C and D. Four is the limit for
                   // ordinary relays: their add button goes, but the row stays for the security
                   // relays, giving 255 + 400 + 40 = 695.
                   ui.Click(kBtnAddRelay);
                   ui.Click(kBtnAddRelay);
                   EXPECT_FALSE(ui.IsVisible(kBtnAddRelay));
                   EXPECT_FALSE(ui.IsVisible(kCtrAddSecurity));
                   EXPECT_TRUE(ui.IsVisible(kLayoutAddOperation));
                   EXPECT_EQ(ClientHeight(ui), 255 + 4 * 100 + 40);
                   ui.Click(kBtnAddSecurityRelay);
                   ui.Click(kBtnAddSecurityRelay);
                   EXPECT_FALSE(ui.IsVisible(kLayoutAddOperation));
                   // With both security relays added nothing is left to add, so the row and its 40
                   // go too: 255 + 600 = 855.
                   EXPECT_EQ(ClientHeight(ui), 255 + 6 * 100);

                   // A screen too small for it bounds the window.
                   Headless().SetScreen(RECT{0, 0, 800, 600}, RECT{0, 0, 800, 560});
                   // Removing a relay makes the dialog work out its height again, now on the
                   // smaller screen. Five panels and the returning row would need 255 + 500 + 40 =
                   // 795, but the work area is 560 high.
                   ui.Click(L"relay_f_btn_check");
                   EXPECT_EQ(ClientHeight(ui), 560);
                   ui.Click(kBtnCancel);
                 }),
            2);
}

TEST_F(DeviceDlgTest, AModifiedDeviceKeepsItsIdAndItsGroupsLoseTheRelaysItNoLongerHas) {
  StartLink();
  const int id = AddDevice(1, L"10.0.0.2", L"001122AABBCC", L"Door");
  for (const wchar_t* type : {L"RelayTypeA", L"RelayTypeB", L"RelayTypeC", L"RelayTypeSA"}) AddRelay(id, type, L"x");
  const std::wstring d = std::to_wstring(id);
  // In the relay flag bit 1 is A, 2 is B and 4 is C. Removing C turns 7 (A, B, C) into 3 and 5 (A,
  // C) into 1. Removing the only security relay turns both security flags into 0, including the 3
  // that also names a second relay this device never had.
  GetThreadDB()->ExecuteDML((L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
                             L"VALUES (" + d + L", 1, '7', '1'), (" + d + L", 2, '5', '3')").c_str());
  // Ann belongs to group 2, whose flags change. Her MetaTime starts at 0, so a value above 0 after
  // the save shows that the group's people were updated along with it.
  GetThreadDB()->ExecuteDML(L"INSERT INTO User (ID, Name, PersonnelID, MetaTime) VALUES (40, 'Ann', 'P40', 0)");
  GetThreadDB()->ExecuteDML(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (40, 2)");
  CDeviceDlg dlg(1, nullptr);
  dlg.SetDeviceID(id);
  EXPECT_EQ(Show(dlg,
                 [](UIDriver& ui) {
                   EXPECT_EQ(ui.GetText(kLabelTitle), L"Modify Device");
                   EXPECT_EQ(ui.GetText(kEditMacAddr), L"001122AABBCC");
                   EXPECT_TRUE(ui.IsVisible(L"relay_layout_c"));
                   // Only stored relays get a panel: there is no D, while the security relay
                   // appears in panel e.
                   EXPECT_FALSE(ui.IsVisible(L"relay_layout_d"));
                   EXPECT_TRUE(ui.IsVisible(L"relay_layout_e"));
                   ui.TypeText(kEditDeviceName, L"Door west");
                   ui.Click(L"relay_c_btn_check");
                   ui.Click(L"relay_e_btn_check");
                   ui.Click(kBtnOk);
                 }),
            1);
  EXPECT_EQ(Text(L"SELECT LocationName FROM Devices WHERE ID=" + d), L"Door west");
  EXPECT_EQ(Relays(id), L"RelayTypeA=x;RelayTypeB=x;");
  EXPECT_EQ(Text(L"SELECT DeviceRelayFlag || '/' || DeviceSecurityRelayFlag FROM DeviceAuthority WHERE AuthorityID=1"), L"3/0");
  EXPECT_EQ(Text(L"SELECT DeviceRelayFlag || '/' || DeviceSecurityRelayFlag FROM DeviceAuthority WHERE AuthorityID=2"), L"1/0");
  EXPECT_GT(Count(L"SELECT MetaTime FROM User WHERE ID=40"), 0);
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + d), 1);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, MSG_C2S_REQUEST_DEVICE_REPORT);
}

TEST_F(DeviceDlgTest, AChangedMacIsAskedForThenMakesANewDeviceOutsideItsGroups) {
  StartLink();
  // The device's upload folder is named after its MAC and has to disappear together with the old
  // device.
  const fs::path oldFolder = dir_ / "Upload" / "001122AABBCC";
  fs::create_directories(oldFolder);
  const int id = AddDoorInGroup();
  const std::wstring d = std::to_wstring(id);

  // "No" keeps everything and the dialog open.
  MessageSeen question;
  EXPECT_EQ(SaveWithMac(id, L"001122AABBDD", {{&question, L"btn_no"}}, true), 2);
  EXPECT_EQ(question.text, kMacChangeQuestion);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE ID=" + d), 1);
  EXPECT_TRUE(Requests(200).empty());

  // "Yes" replaces the device.
  EXPECT_EQ(SaveWithMac(id, L"001122aabbdd", {{nullptr, L"btn_yes"}}, false), 1);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE ID=" + d), 0);
  const int newId = Count(L"SELECT ID FROM Devices WHERE Mac='001122AABBDD'");
  // The changed MAC gives a new row with a higher ID; the name and the relays are carried over,
  // the group membership is not.
  EXPECT_GT(newId, id);
  EXPECT_EQ(Text(L"SELECT LocationName FROM Devices WHERE ID=" + std::to_wstring(newId)), L"Door");
  EXPECT_EQ(Relays(newId), L"RelayTypeA=Main;");
  EXPECT_EQ(Count(L"SELECT count(*) FROM DeviceAuthority"), 0);
  EXPECT_EQ(Count(L"SELECT count(*) FROM DeviceRelay WHERE DeviceID=" + d), 0);
  EXPECT_FALSE(fs::exists(oldFolder));
  const auto requests = Requests();
  // The old MAC must be withdrawn before the new one is asked to report, so the order of the two
  // requests is checked too.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, MSG_C2S_DELETE_DEVICE);
  EXPECT_EQ(requests[0].Text(), "001122AABBCC");
  EXPECT_EQ(requests[1].id, MSG_C2S_REQUEST_DEVICE_REPORT);
  EXPECT_EQ(requests[1].Text(), "001122AABBDD");
}

TEST_F(DeviceDlgTest, AFailedStepRollsTheWholeSaveBack) {
  StartLink();
  const int id = AddDoorInGroup();
  const std::wstring d = std::to_wstring(id);

  // A MAC change whose insert fails leaves the old device as it was.
  GetThreadDB()->ExecuteDML(L"CREATE TRIGGER NoNewDevice BEFORE INSERT ON Devices BEGIN SELECT RAISE(ABORT, 'no'); END;");
  MessageSeen failure;
  // Two boxes appear in turn, the question about the MAC and then the failure; the dialog stays
  // open and is cancelled, hence 2.
  EXPECT_EQ(SaveWithMac(id, L"001122AABBDD", {{nullptr, L"btn_yes"}, {&failure, L"btn_ok"}}, true), 2);
  EXPECT_EQ(failure.text, kAddDeviceFailedText);
  EXPECT_EQ(Text(L"SELECT Mac FROM Devices WHERE ID=" + d), L"001122AABBCC");
  EXPECT_EQ(Relays(id), L"RelayTypeA=Main;");
  EXPECT_EQ(Count(L"SELECT count(*) FROM DeviceAuthority WHERE DeviceID=" + d), 1);
  // Has to go before the next part, where the device row must be inserted and only the relay after
  // it may fail.
  GetThreadDB()->ExecuteDML(L"DROP TRIGGER NoNewDevice");

  // An add whose relays cannot be written leaves no device behind, so a
  // second try is not told the MAC exists.
  GetThreadDB()->ExecuteDML(L"CREATE TRIGGER NoRelay BEFORE INSERT ON DeviceRelay BEGIN SELECT RAISE(ABORT, 'no'); END;");
  {
    CDeviceDlg dlg(0, nullptr);
    EXPECT_EQ(Show(dlg,
                   [](UIDriver& ui) {
                     ui.TypeText(kEditDeviceName, L"Gate");
                     ui.TypeText(kEditMacAddr, L"001122AABBEE");
                     ui.Click(kBtnOk);
                     ui.Click(kBtnCancel);
                   },
                   {{&failure, L"btn_ok"}}),
              2);
    EXPECT_EQ(failure.text, L"Database error. Please try again.");
  }
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE Mac='001122AABBEE'"), 0);
  // Only the door from the first part is left.
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices"), 1);
  // Covers both failed saves: neither the removal of the old MAC nor a report request may go out
  // for changes that were rolled back.
  EXPECT_TRUE(Requests(200).empty());  // nothing was announced
}

}  // namespace
}  // namespace device_test
