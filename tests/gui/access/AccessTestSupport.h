#pragma once
// What the access module's window tests share: a program folder in a
// temporary directory (the program's layouts, a new database), a
// main window stand-in that hosts the access module as the main window does
// (builder callback, InitView, timers 101 and 102 passed on), the module's
// link pointed at a loopback server standing in for the background program,
// and readers of the requests that server receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/ipc/IPCControl.h"
#include "gui/access/AccessRealtimeView.h"
#include "gui/access/AccessView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/core/ipc/LinkTestSupport.h"
#include "tests/gui/access/AccessHostWnd.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/WindowTestSupport.h"

namespace access_test {

using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::Headless;
using orvo::ui::testing::PumpMessages;
using orvo::ui::testing::UIDriver;

// One request the stand-in background program received.
struct Request {
  uint32_t id = 0;
  std::vector<uint8_t> payload;
  // The door command record in it.
  RemoteControlRequest Doors() const {
    RemoteControlRequest r{};
    std::memcpy(&r, payload.data(), std::min(payload.size(), sizeof r));
    return r;
  }
  std::wstring Text16() const {
    std::wstring text;
    for (size_t i = 0; i + 1 < payload.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(payload[i] | (payload[i + 1] << 8));
      if (c == 0) break;
      text.push_back(static_cast<wchar_t>(c));
    }
    return text;
  }
};

using gui_test::AnswerMessageBox;
using Seen = gui_test::MessageSeen;

// An acknowledgement as the background program sends it: results of relays
// A-D and security relays A and B.
inline RemoteControlAck Ack(int deviceId, const CString& eventName, const std::vector<int>& results) {
  RemoteControlAck ack{};
  ack.DeviceID = deviceId;
  for (int i = 0; i < 4; ++i) ack.RelayResult[i] = results[i];
  for (int i = 0; i < 2; ++i) ack.SecurityRelayResult[i] = results[4 + i];
  SetRecordText(ack.EventName, eventName.str());
  return ack;
}

// One row of the result dialog.
struct ResultRow {
  CDuiString id, name, response, details;
};
inline std::vector<ResultRow> ResultRows(UIDriver& dlg) {
  std::vector<ResultRow> rows;
  auto* list = static_cast<CListUI*>(dlg.Find(L"Opendoor_list"));
  for (int i = 0; list && i < list->GetCount(); ++i) {
    auto* row = static_cast<CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
    rows.push_back({row->FindSubControl(L"Opendoor_lab_id")->GetText(),
                    row->FindSubControl(L"Opendoor_lab_device_location")->GetText(),
                    row->FindSubControl(L"Opendoor_lab_response")->GetText(),
                    row->FindSubControl(L"Opendoor_lab_details")->GetText()});
  }
  return rows;
}

// What the result dialog the next modal loop shows listed; it is closed
// with OK.
struct ResultDialogSeen {
  std::vector<ResultRow> rows;
  CDuiString title;
  CDuiString tips;
};
inline void AnswerResultDialog(ResultDialogSeen* seen) {
  AnswerNextModal([seen](UIDriver& dlg) {
    seen->rows = ResultRows(dlg);
    seen->title = dlg.GetText(L"label_title");
    seen->tips = dlg.GetText(L"Opendoor_tips");
    dlg.Click(L"btn_ok");
  });
}

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* source : {ORVO_SKIN_SOURCE, ORVO_ACCESS_TEST_DATA}) {
      gui_test::CopyLayouts(source, folder_.Root() / "skin");
    }
    Headless().Reset();
    Headless().SetModalTimeout(5000);
  }
  void TearDown() override {
    host_.reset();
    link_.Stop();
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    EXPECT_EQ(Headless().PendingModalAnswers(), 0u) << "a window the test expected was not shown";
    Headless().Reset();
  }

  static void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }
  static std::wstring Query(const std::wstring& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
    if (q.IsEof()) return std::wstring();
    const wchar_t* value = q.GetFieldValue(0);
    return value ? std::wstring(value) : std::wstring();
  }
  static std::wstring Setting(const std::wstring& key) {
    return Query(L"SELECT Value FROM SystemSetting WHERE Key='" + key + L"'");
  }
  static void SetSetting(const std::wstring& key, const std::wstring& value) {
    Exec(L"REPLACE INTO SystemSetting (Key, Value) VALUES ('" + key + L"', '" + value + L"')");
  }

  // A Devices row with its relay rows and input status; its ID.
  static int AddDevice(const std::wstring& name, int state, const std::vector<std::wstring>& relays = {L"RelayTypeA"},
                       const std::wstring& input = L"") {
    static int n = 0;
    ++n;
    wchar_t mac[32];
    std::swprintf(mac, 32, L"02000000%04X", n);
    Exec(L"INSERT INTO Devices (State, IP, Mac, LocationName, Model) VALUES (" + std::to_wstring(state) +
         L", '127.0.0.2', '" + mac + L"', '" + name + L"', 'ABC-100')");
    const int id = std::stoi(Query(L"SELECT max(ID) FROM Devices"));
    for (const std::wstring& type : relays) {
      // The default names: "RelayTypeB" is "Relay B", "RelayTypeSA" "Security Relay A".
      const std::wstring letter = type.substr(9);
      const std::wstring relayName =
          letter.size() == 2 ? L"Security Relay " + letter.substr(1) : L"Relay " + letter;
      Exec(L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + std::to_wstring(id) + L", '" +
           type + L"', '" + relayName + L"')");
    }
    if (!input.empty()) {
      Exec(L"INSERT INTO DeviceInputStatus (DeviceID, InputStatus) VALUES (" + std::to_wstring(id) + L", '" + input +
           L"')");
    }
    return id;
  }

  // The host window, laid out, with the grid loaded (timer 101 applied the
  // columns). The device layout is the client width less 281 pixels.
  void Open(int width = 1400, int height = 900) {
    host_ = std::make_unique<CAccessHostWnd>(&link_, width, height);
    Ui().Layout();
    FireTimer(kRealtimeLayoutTimerId);
  }
  UIDriver Ui() { return UIDriver(host_->Manager()); }
  HWND Hwnd() { return host_->GetHWND(); }
  CAccessView* Access() { return host_->Access(); }
  CAccessRealtimeView* Page() { return host_->Access()->GetRealtimePage(); }
  void FireTimer(UINT_PTR id) { orvo::ui::testing::FireTimer(Hwnd(), id); }

  // Tiles of the grid, in order.
  std::vector<CAccessDoorContainerUI*> Tiles() {
    std::vector<CAccessDoorContainerUI*> tiles;
    AccessDoorViewList* grid = Page()->GetGrid();
    for (int i = 0; grid && i < grid->GetCount(); ++i) {
      tiles.push_back(static_cast<CAccessDoorContainerUI*>(grid->GetItemAt(i)->GetInterface(L"AccessDoorContainer")));
    }
    return tiles;
  }
  CControlUI* TileChild(int id, LPCTSTR name) {
    CAccessDoorContainerUI* tile = Page()->FindDoorTile(id);
    return tile ? tile->FindSubControl(name) : nullptr;
  }
  // Clicks a control of a tile (its Open or Close button, its check box).
  void ClickTile(int id, LPCTSTR name) {
    CControlUI* c = TileChild(id, name);
    ASSERT_NE(c, nullptr);
    c->Activate();
  }

  // The link connected to the stand-in background program.
  void ConnectLink() {
    link_.SetTargetPort(server_.port());
    link_.SetRetryIntervalMs(100);
    link_.Start();
    ASSERT_TRUE(server_.AcceptLink());
    ASSERT_TRUE(linktest::WaitUntil([&] { return link_.IsConnected(); }));
  }
  // The next request the stand-in received (id 0 when none came).
  Request ReadRequest(int timeoutMs = 5000) {
    Request r;
    const auto frame = server_.ReadFrame(timeoutMs);
    if (frame.size() < 30) return r;
    std::memcpy(&r.id, frame.data() + 14, 4);
    r.payload.assign(frame.begin() + 30, frame.end());
    return r;
  }
  bool NothingSent() { return server_.Silent(200); }

  // A link notice as the background program sends it (delivered on the
  // calling thread; the page hands it to the window's thread).
  void Notice(uint32_t id, uint32_t param2, const void* data, size_t size) {
    IPCMsg msg{};
    msg.nLen = static_cast<uint32_t>(kIPCMsgHeaderSize + size);
    msg.id = id;
    msg.param2 = param2;
    if (size) std::memcpy(msg.data, data, size);
    link_.OnIPCMsg(&msg);
  }
  void SendAck(const RemoteControlAck& ack) {
    Notice(MSG_S2C_REQUEST_REMOTE_CONTROL_ACK, 0, &ack, sizeof ack);
  }

  orvo::testing::TempProgramFolder folder_;
  linktest::TestServer server_;
  CIPCControl link_;
  std::unique_ptr<CAccessHostWnd> host_;
};

}  // namespace access_test
