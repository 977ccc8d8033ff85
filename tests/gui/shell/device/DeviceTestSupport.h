#pragma once
// What the device windows' tests share: the program folder of the shared
// window tests (layouts, a fresh database), devices written straight into
// it, a window hosting the device page, and a loopback server standing in
// for the background program that records the requests the windows send.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/ipc/IPCControl.h"
#include "gui/shell/device/DeviceManagementView.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "tests/core/ipc/LinkTestSupport.h"
#include "tests/gui/shell/common/CommonTestSupport.h"

namespace device_test {

using common_test::AnswerMessageBox;
using common_test::MessageSeen;
using orvo::ui::testing::AdvanceClock;
using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::FireTimer;
using orvo::ui::testing::Headless;
using orvo::ui::testing::PumpMessages;
using orvo::ui::testing::UIDriver;

// One request the desktop program sent: its id and payload.
struct Request {
  uint32_t id = 0;
  std::vector<uint8_t> payload;
  // The payload read as a zero-terminated UTF-8 text.
  std::string Text() const { return std::string(reinterpret_cast<const char*>(payload.data()), ::strnlen(reinterpret_cast<const char*>(payload.data()), payload.size())); }
};

class DeviceWindowTest : public common_test::ProgramFolderTest {
 protected:
  void TearDown() override {
    CIPCControl::GetInstance()->Stop();
    server_.reset();
    common_test::ProgramFolderTest::TearDown();
  }

  // A Devices row; answers its ID.
  static int AddDevice(int state, const wchar_t* ip, const wchar_t* mac, const wchar_t* name,
                       const wchar_t* firmware = L"12.30.1.1", const wchar_t* model = L"ABC-100", int dataType = 0,
                       int flag = 0) {
    CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(
        L"INSERT INTO Devices (State, IP, Mac, LocationName, Firmware, Model, DataType, Flag) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    stmt.BindInt(1, state);
    stmt.BindText(2, ip);
    stmt.BindText(3, mac);
    stmt.BindText(4, name);
    stmt.BindText(5, firmware);
    stmt.BindText(6, model);
    stmt.BindInt(7, dataType);
    stmt.BindInt(8, flag);
    stmt.ExecuteDML();
    return static_cast<int>(GetThreadDB()->LastInsertRowId());
  }
  static int Count(const std::wstring& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
    return QueryFirstInt(q);
  }
  static std::wstring Text(const std::wstring& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
    if (q.IsEof()) return std::wstring();
    const wchar_t* value = q.GetFieldValue(0);
    return value ? value : L"";
  }

  // Connects the program's link to a loopback server of the test.
  void StartLink() {
    server_ = std::make_unique<linktest::TestServer>();
    CIPCControl* link = CIPCControl::GetInstance();
    link->SetTargetPort(server_->port());
    link->SetRetryIntervalMs(50);
    link->Start();
    ASSERT_TRUE(server_->Accept());
    ASSERT_TRUE(linktest::WaitUntil([&] { return link->IsConnected(); }));
  }
  // The requests that arrive until none has come for a short while.
  std::vector<Request> Requests(int quietMs = 300) {
    std::vector<Request> requests;
    for (;;) {
      const linktest::Bytes frame = server_->ReadFrame(quietMs);
      if (frame.size() < 10 + 20) break;
      Request request;
      std::memcpy(&request.id, frame.data() + 14, 4);
      request.payload.assign(frame.begin() + 30, frame.end());
      requests.push_back(request);
    }
    return requests;
  }

  std::unique_ptr<linktest::TestServer> server_;
};

// A window whose layout holds the device page, as the main window does.
class CDeviceHostWnd : public WindowImplBase {
 public:
  CDeviceHostWnd() {
    CreateDuiWindow(nullptr, L"Devices", WS_POPUP | WS_VISIBLE);
    SetWindowPos(GetHWND(), nullptr, 0, 0, 1280, 760, SWP_NOZORDER);
  }
  CControlUI* CreateControl(LPCTSTR name) override {
    if (CDuiString(name) == L"DeviceManagementView") return view = new CDeviceManagementView(&m_pm);
    return nullptr;
  }
  UIDriver Driver() { return UIDriver(&m_pm); }
  CDeviceManagementView* view = nullptr;

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return L"TestDeviceHost.xml"; }
  LPCTSTR GetWindowClassName() const override { return L"TestDeviceHost"; }
};

}  // namespace device_test
