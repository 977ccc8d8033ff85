// The network choice: the automatic choice of the main window, the network
// dialog's combos, its OK and Cancel, and the loopback rule.
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/main/NetWorkDlg.h"
#include "gui/shell/main/NetworkChoice.h"
#include "platform/win/Profile.h"
#include "tests/gui/shell/ShellTestSupport.h"
#include "tests/support/PrivateNetwork.h"

namespace shell_test {
namespace {

// Each case fixes the adapters first, then queues the answer, then opens the window or dialog,
// because the answer runs while the modal is up and has to close it. What was shown is read
// through the driver inside the answer, and what was kept is read from the settings afterwards.
class NetworkTest : public ShellTest {
 protected:
  void Store(const wchar_t* interfaceName, const wchar_t* ip) { WriteNetworkChoice(interfaceName, ip); }
  CString Stored(const wchar_t* key) { return ReadNetworkSetting(key, 128); }

  // Combo texts of the open dialog.
  static std::vector<std::wstring> Items(UIDriver& ui, const wchar_t* combo) {
    // A combo that is not found gives an empty list, the same as a combo without items.
    std::vector<std::wstring> items;
    auto* c = ui.FindAs<CComboExUI>(combo, L"ComboEx");
    for (int i = 0; c && i < c->GetCount(); ++i) items.push_back(c->GetItemAt(i)->GetText().str());
    return items;
  }
  static int Selected(UIDriver& ui, const wchar_t* combo) {
    auto* c = ui.FindAs<CComboExUI>(combo, L"ComboEx");
    // -2 marks a combo that was not found, so it cannot be mistaken for an item index such as 0.
    return c ? c->GetCurSel() : -2;
  }
  // Runs CheckNetworkSetting of a main window; true when it opened the
  // dialog (which the answer then handles).
  bool CheckOpensDialog(std::function<void(UIDriver&)> answer) {
    bool opened = false;
    // The queued lambda refers to locals of this call. One that no dialog took must therefore be
    // dropped before returning, or a later modal would run it on dead references.
    AnswerNextModal([&](UIDriver& ui) {
      opened = true;
      answer(ui);
    });
    // Creating the window is what runs the check; the flag is final as soon as CreateDuiWindow
    // returns.
    CMainWnd wnd;
    wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0);
    if (!opened) {
      // The queued answer was not taken: forget it.
      Headless().Reset();
      // Set again after the reset, so that later modals of the same test run with this timeout
      // whatever the reset did to it.
      Headless().SetModalTimeout(5000);
    }
    return opened;
  }
};

TEST_F(NetworkTest, LoopbackIsNeverOffered) {
  SetAdapters({Adapter(L"lo", {L"127.0.0.1"}), Adapter(L"eth0", {L"127.0.1.1", L"10.0.0.5"}), Adapter(L"wlan0", {})});
  const auto adapters = GetChoosableNetworkAdapters();
  // An assertion that stops the test, since the next lines index the first element.
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(std::wstring(adapters[0].description), L"eth0");
  ASSERT_EQ(adapters[0].addresses.size(), 1u);
  EXPECT_EQ(adapters[0].addresses[0], L"10.0.0.5");
  for (const wchar_t* a : {L"127.0.0.1", L"127.255.255.254"}) EXPECT_TRUE(IsLoopbackAddress(a));
  for (const wchar_t* a : {L"10.0.0.5", L"172.16.0.1", L"1.27.0.1"}) EXPECT_FALSE(IsLoopbackAddress(a));
}

TEST_F(NetworkTest, OneAdapterWithOneAddressIsChosenWithoutAsking) {
  // The loopback adapter does not count.
  SetAdapters({Adapter(L"lo", {L"127.0.0.1"}), Adapter(L"eth0", {L"192.168.1.20"})});
  // The Cancel click matters only if a dialog opens against expectation: it closes it, and the
  // test fails on the result.
  EXPECT_FALSE(CheckOpensDialog([](UIDriver& ui) { ui.Click(kBtnCancel); }));
  EXPECT_EQ(Stored(kNetInterfaceKey), L"eth0");
  EXPECT_EQ(Stored(kNetIpKey), L"192.168.1.20");
}

TEST_F(NetworkTest, OneAdapterWithTwoAddressesAsksWhileNoAddressIsStored) {
  SetAdapters({Adapter(L"eth0", {L"192.168.1.20", L"10.1.1.7"})});
  EXPECT_TRUE(CheckOpensDialog([](UIDriver& ui) {
    EXPECT_EQ(Items(ui, kNetworkComboCard), (std::vector<std::wstring>{L"eth0"}));
    EXPECT_EQ(Items(ui, kNetworkComboIp), (std::vector<std::wstring>{L"192.168.1.20", L"10.1.1.7"}));
    EXPECT_EQ(Selected(ui, kNetworkComboCard), 0);
    EXPECT_EQ(Selected(ui, kNetworkComboIp), 0);
    ui.ChooseItem(kNetworkComboIp, 1);
    ui.Click(kBtnOk);
  }));
  EXPECT_EQ(Stored(kNetInterfaceKey), L"eth0");
  EXPECT_EQ(Stored(kNetIpKey), L"10.1.1.7");
  // Stored now: the next start does not ask.
  EXPECT_FALSE(CheckOpensDialog([](UIDriver& ui) { ui.Click(kBtnCancel); }));
}

TEST_F(NetworkTest, DialogSelectsTheStoredAddressOrElseTheFirst) {
  SetAdapters({Adapter(L"eth0", {L"192.168.1.20"}), Adapter(L"eth1", {L"10.1.1.7", L"10.1.1.8"})});
  const struct {
    const wchar_t* storedIp;
    int card;
    std::vector<std::wstring> addresses;
    int address;
  } cases[] = {
      {L"10.1.1.8", 1, {L"10.1.1.7", L"10.1.1.8"}, 1},
      {L"172.20.0.9", 0, {L"192.168.1.20"}, 0},  // no adapter has it any more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.storedIp).ToUtf8());
    Store(L"eth1", c.storedIp);
    CNetWorkDlg dlg(nullptr);
    AnswerNextModal([&](UIDriver& ui) {
      EXPECT_EQ(Items(ui, kNetworkComboCard), (std::vector<std::wstring>{L"eth0", L"eth1"}));
      EXPECT_EQ(Selected(ui, kNetworkComboCard), c.card);
      EXPECT_EQ(Items(ui, kNetworkComboIp), c.addresses);
      EXPECT_EQ(Selected(ui, kNetworkComboIp), c.address);
      ui.Click(kBtnCancel);
    });
    // With an adapter already stored, Cancel reports IDCANCEL; with none stored it reports IDOK,
    // as a later test shows.
    EXPECT_EQ(dlg.ShowModal(), IDCANCEL);
    EXPECT_EQ(Stored(kNetIpKey), c.storedIp) << "Cancel keeps a stored choice";
  }
}

TEST_F(NetworkTest, ChoosingAnotherAdapterListsItsAddresses) {
  SetAdapters({Adapter(L"eth0", {L"192.168.1.20"}), Adapter(L"eth1", {L"10.1.1.7", L"10.1.1.8"})});
  CNetWorkDlg dlg(nullptr);
  AnswerNextModal([&](UIDriver& ui) {
    ui.ChooseItem(kNetworkComboCard, 1);
    EXPECT_EQ(Items(ui, kNetworkComboIp), (std::vector<std::wstring>{L"10.1.1.7", L"10.1.1.8"}));
    EXPECT_EQ(Selected(ui, kNetworkComboIp), 0);
    ui.ChooseItem(kNetworkComboCard, 1);  // the same again: nothing changes
    // A refill that appended to the list instead of replacing it would give four entries here.
    EXPECT_EQ(Items(ui, kNetworkComboIp).size(), 2u);
    ui.ChooseItem(kNetworkComboIp, 1);
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(dlg.ShowModal(), IDOK);
  EXPECT_EQ(Stored(kNetInterfaceKey), L"eth1");
  EXPECT_EQ(Stored(kNetIpKey), L"10.1.1.8");
}

TEST_F(NetworkTest, CancelWithoutAStoredAdapterStoresTheShownChoice) {
  SetAdapters({Adapter(L"eth0", {L"192.168.1.20", L"192.168.1.21"})});
  CNetWorkDlg dlg(nullptr);
  AnswerNextModal([](UIDriver& ui) { ui.Click(kBtnCancel); });
  // Nothing was stored before, so Cancel keeps the preselected first adapter and first address,
  // and the result is that of OK.
  EXPECT_EQ(dlg.ShowModal(), IDOK);
  EXPECT_EQ(Stored(kNetInterfaceKey), L"eth0");
  EXPECT_EQ(Stored(kNetIpKey), L"192.168.1.20");
}

TEST_F(NetworkTest, OnlyLoopbackSaysWhyRefusesTheEmptyChoiceAndCancelGoesOn) {
  SetAdapters(gui_test::LoopbackOnly());
  // The whole settings text is compared, so a write under some other key would be noticed too.
  const std::wstring before = IniText();
  std::wstring refusal;
  bool explained = false;
  bool openAfterOk = false;
  EXPECT_TRUE(CheckOpensDialog([&](UIDriver& ui) {
    EXPECT_TRUE(Items(ui, kNetworkComboCard).empty());
    EXPECT_TRUE(Items(ui, kNetworkComboIp).empty());
    explained = ui.IsVisible(kLabNetworkNone) && ui.GetText(kLabNetworkNone) == kNoNetworkAdapterText;
    // The answer has to be queued before the click, because the refusal box is modal and opens
    // inside it.
    AnswerMessageBox(&refusal);
    ui.Click(kBtnOk);
    openAfterOk = IsWindow(ui.GetHWND()) != FALSE;
    ui.Click(kBtnCancel);
  }));
  EXPECT_TRUE(explained);
  EXPECT_EQ(refusal, kChooseNetworkText);
  EXPECT_TRUE(openAfterOk);
  EXPECT_EQ(IniText(), before) << "nothing is stored, the loopback address least of all";
}

TEST_F(NetworkTest, WithAnAdapterTheEmptyListsNoteStaysHidden) {
  SetAdapters({Adapter(L"eth0", {L"192.168.1.20", L"10.1.1.7"})});
  EXPECT_TRUE(CheckOpensDialog([](UIDriver& ui) {
    // The counterpart of the loopback-only case: the note belongs to empty lists alone, so one
    // offered adapter is enough to hide it.
    EXPECT_FALSE(ui.IsVisible(kLabNetworkNone));
    ui.Click(kBtnOk);
  }));
}

// The adapters this computer reports, in a network namespace of the test's
// own with the loopback and two interfaces: the loopback is left out, each
// interface is offered with its address, and with two to choose from the
// main window asks.
TEST_F(NetworkTest, TheComputersOwnAdaptersAreOfferedAndTwoAreAskedFor) {
  // The test body runs in two roles. Outside the namespace it starts the run inside, judges it by
  // its exit code and returns; inside, this condition is false and the real checks below are
  // reached.
  if (!orvo::test::InPrivateNetwork()) {
    const orvo::test::PrivateNetworkRun run =
        orvo::test::RunTestInPrivateNetwork({{"orvo0", "10.1.0.1"}, {"orvo1", "10.2.0.1"}});
    if (!run.ran) GTEST_SKIP() << "no network namespace of the test's own: " << run.why;
    EXPECT_EQ(run.exitCode, 0) << "the test failed in its own network namespace (its output is above)";
    return;
  }
  SetNetworkAdaptersForTesting(nullptr);  // this computer's own
  std::vector<std::wstring> offered;
  for (const NetworkAdapterInfo& adapter : GetChoosableNetworkAdapters()) {
    std::wstring entry = adapter.description;
    for (const CString& address : adapter.addresses) entry += L" " + address.str();
    offered.push_back(entry);
  }
  EXPECT_EQ(offered, (std::vector<std::wstring>{L"orvo0 10.1.0.1", L"orvo1 10.2.0.1"}));
  EXPECT_TRUE(CheckOpensDialog([](UIDriver& ui) {
    EXPECT_EQ(Items(ui, kNetworkComboCard), (std::vector<std::wstring>{L"orvo0", L"orvo1"}));
    ui.ChooseItem(kNetworkComboCard, 1);
    ui.Click(kBtnOk);
  }));
  EXPECT_EQ(Stored(kNetInterfaceKey), L"orvo1");
  EXPECT_EQ(Stored(kNetIpKey), L"10.2.0.1");
}

}  // namespace
}  // namespace shell_test
