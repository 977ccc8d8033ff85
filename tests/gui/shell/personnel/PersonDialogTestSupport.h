#pragma once
// What the person dialog's tests share: a program folder with the layouts,
// a fresh database with departments, authority groups and their devices,
// the stand-in face engine, and helpers that drive the dialog headless.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/shell/face/FaceDetectionControl.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/AddPersonDlg.h"
#include "tests/gui/shell/common/CommonTestSupport.h"
#include "tests/gui/shell/face/FakeEngine.h"

namespace person_dialog_test {

using common_test::AnswerMessageBox;
using common_test::AnswerNextModal;
using common_test::CTestWnd;
using common_test::Headless;
using common_test::MessageSeen;
using common_test::UIDriver;

// Answers the wait dialog of a photo import: ticks until the enrolment
// worker has finished and the dialog closed.
inline void AnswerWaitDialog() {
  AnswerNextModal([](UIDriver& ui) {
    const HWND wait = ui.GetHWND();
    // Ticks until the work is done; the limit is the modal loop's own.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (IsWindow(wait) && std::chrono::steady_clock::now() < giveUp) {
      orvo::ui::testing::FireTimer(wait, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

// Imports a photo through the dialog's file dialog and face enrolment;
// refused gets the message shown when the photo is refused.
inline void ImportPhoto(UIDriver& ui, const CString& path, MessageSeen* refused = nullptr) {
  Headless().AnswerNextFileDialog(path.str());
  AnswerWaitDialog();
  if (refused) AnswerMessageBox(refused);
  ui.Click(kBtnBrowser);
}

// Clicks OK where the save is refused: answers the message, then cancels
// the dialog; the message's text.
inline std::wstring SaveRefused(UIDriver& ui) {
  MessageSeen seen;
  AnswerMessageBox(&seen);
  ui.Click(kBtnOk);
  ui.Click(kBtnCancel);
  return seen.text.str();
}

// A group row's box, clicked as the operator clicks it.
inline COptionUI* RowBox(UIDriver& ui, int row) {
  auto* list = ui.FindAs<CListUI>(kAddPersonnelList, L"List");
  CControlUI* item = list ? list->GetItemAt(row) : nullptr;
  CControlUI* box = item ? ui.GetManager()->FindSubControlByName(item, kCheckboxDeviceItem) : nullptr;
  return box ? static_cast<COptionUI*>(box->GetInterface(L"Option")) : nullptr;
}
inline void ClickRowBox(UIDriver& ui, int row) {
  if (COptionUI* box = RowBox(ui, row)) box->Activate();
}
// The rows' texts of one column (lab_id or lab_name), in row order.
inline std::vector<std::wstring> GroupColumn(UIDriver& ui, LPCTSTR label) {
  std::vector<std::wstring> texts;
  auto* list = ui.FindAs<CListUI>(kAddPersonnelList, L"List");
  for (int i = 0; list && i < list->GetCount(); ++i) {
    CControlUI* c = ui.GetManager()->FindSubControlByName(list->GetItemAt(i), label);
    texts.push_back(c ? c->GetText().str() : L"?");
  }
  return texts;
}
inline std::vector<bool> GroupChecks(UIDriver& ui) {
  std::vector<bool> checks;
  auto* list = ui.FindAs<CListUI>(kAddPersonnelList, L"List");
  for (int i = 0; list && i < list->GetCount(); ++i) checks.push_back(RowBox(ui, i) && RowBox(ui, i)->IsSelected());
  return checks;
}

class PersonDialogTest : public common_test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 0), (2, 'Sales', 1, 1), "
         L"(3, 'Lab', 1, 1)");
    // Groups 1-4, each with its own device 11-14.
    Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'Front doors'), (2, 'Lab doors'), (3, 'Warehouse'), "
         L"(4, 'Roof')");
    Exec(L"INSERT INTO Devices (ID, Mac, LocationName, Flag) VALUES (11, 'A00000000011', 'Front', 0), "
         L"(12, 'A00000000012', 'Lab', 0), (13, 'A00000000013', 'Store', 0), (14, 'A00000000014', 'Roof', 0)");
    Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES "
         L"(11, 1, '1', '0'), (12, 2, '1', '0'), (13, 3, '1', '0'), (14, 4, '1', '0')");
    fake_engine::Install(dir_);
    face_ = std::make_unique<CFaceDetectionControl>();
  }
  void TearDown() override {
    face_.reset();
    ProgramFolderTest::TearDown();
  }

  // Shows the dialog over a parent window and runs answer inside it.
  int Run(int mode, int personId, int departmentId, std::function<void(UIDriver&)> answer) {
    CTestWnd parent;
    CAddPersonDlg dlg(mode, parent.GetHWND());
    dlg.SetPersonID(personId);
    dlg.SetDepartmentID(departmentId);
    dlg.SetFaceDetection(face_.get());
    AnswerNextModal(std::move(answer));
    return dlg.ShowModal();
  }

  static std::wstring Scalar(const std::wstring& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
    if (q.IsEof() || !q.GetFieldValue(0)) return L"";
    return q.GetFieldValue(0);
  }
  static int ScalarInt(const std::wstring& sql) {
    const std::wstring text = Scalar(sql);
    return text.empty() ? 0 : std::stoi(text);
  }
  // A stored person; answers the row ID.
  static int AddPerson(int id, const std::wstring& personnelId, const std::wstring& extra = L"",
                       const std::wstring& extraValues = L"") {
    Exec(L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID, HireDate, Birthday" + extra + L") VALUES (" +
         std::to_wstring(id) + L", '" + personnelId + L"', 'Person " + personnelId + L"', 2, '2019-03-04', " +
         L"'1990-12-31'" + extraValues + L")");
    return id;
  }
  std::filesystem::path Avatar(const std::wstring& name) const {
    return dir_ / "DownLoad" / "Avatar" / std::filesystem::path(name);
  }
  CString Photo(const std::string& name, const cv::Scalar& colour, int size = 300) {
    return fake_engine::Photo(dir_ / name, colour, size, size);
  }

  std::unique_ptr<CFaceDetectionControl> face_;
};

}  // namespace person_dialog_test
