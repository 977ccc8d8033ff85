// Anti-passback end to end: the real ORVOServices from a temporary program
// folder, a simulated device on a loopback address, the rule dialogs
// headless in this process. Rules saved in the add dialog and pushed reach
// the device's configuration file, and the service answers the device's
// anti-passback requests, made with the modes of that file, from each
// person's last passage. Only what the operator, the device and the
// database see is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gui/access/AntipassbackDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/device/DevicePush.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "tests/gui/access/EndToEndSupport.h"

namespace access_test {
namespace {

using orvo::sim::SimMessage;

constexpr int kAntiPassbackAnswer = 0x95;

class AntiPassbackEndToEnd : public ServiceEndToEnd {
 protected:
  // The service's answer to a request of the device ("0" allowed, "1"
  // refused; "" without an answer).
  std::string Answer(const std::string& reader, const std::string& person) {
    const std::string trace = "T" + std::to_string(++requests_);
    if (device_->SendAntiPassbackRequest(reader, person, trace) != 0) return "";
    const auto isAnswer = [&](const SimMessage& m) { return m.id == kAntiPassbackAnswer && m.Param("TraceID") == trace; };
    if (!device_->WaitFor(isAnswer, kWaitMs)) return "";
    const auto received = device_->Received();
    return std::find_if(received.begin(), received.end(), isAnswer)->Param("Result");
  }

  int requests_ = 0;
};

TEST_F(AntiPassbackEndToEnd, SavedRulesReachTheDeviceAndDecideItsRequests) {
  const int device = Online("Turnstile");
  folder_.Exec("UPDATE Devices SET Flag = 0;");
  // P-IN last went in; P-OUT last went out; P-NEW never passed.
  folder_.Exec(
      "INSERT INTO AccessRecord (PersonnelID, UserName, Status, AccessMode, CreateTime) VALUES "
      "('P-IN', 'a', 0, 1, '2026-01-05 08:00:00'), ('P-OUT', 'b', 0, 1, '2026-01-05 08:00:00'),"
      "('P-OUT', 'b', 0, 2, '2026-01-05 17:00:00');");

  // The operator gives the device an internal entry reader and an exit
  // reader on Wiegand input A.
  CAddAntipassbackDlg dialog(nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    auto rows = RowItemsOf<CAntipassbackItem>(dlg.FindAs<CListUI>(kAntipassbackListDevice, L"List"));
    ASSERT_EQ(rows.size(), 1u);
    rows[0]->GetCheckBox()->Activate();
    dlg.FindAs<CComboUI>(kComboInternal, L"Combo")->SelectItem(0);
    auto* rowA = dlg.FindAs<CContainerUI>(kWiegandRows[0], L"Container");
    static_cast<CComboUI*>(rowA->FindSubControl(kComboWiegand)->GetInterface(L"Combo"))->SelectItem(1);
    EXPECT_TRUE(dlg.Click(kBtnOk));
  });
  ASSERT_EQ(dialog.ShowModal(), 1);
  EXPECT_EQ(folder_.Query("SELECT Flag FROM Devices WHERE ID=" + std::to_string(device)), "1");

  // The push sends the device its configuration file.
  const DeviceSendCounts counts = PushPendingChanges({{device, CString::FromUtf8(key_), true}}, OfflineTargets::kSkip);
  EXPECT_EQ(counts.sent, 1);
  ASSERT_TRUE(device_->WaitForFetched("ConfigUrl", kWaitMs)) << service_->Output();
  EXPECT_EQ(device_->AntiPassbackMode("Internal"), 1) << device_->Fetched()["ConfigUrl"].plain;
  EXPECT_EQ(device_->AntiPassbackMode("Wiegand"), 2);
  EXPECT_EQ(device_->AntiPassbackMode("WiegandB"), 0);

  // The device asks with each reader's mode; the service answers from the
  // person's last passage.
  EXPECT_EQ(Answer("Internal", "P-NEW"), "0");
  EXPECT_EQ(Answer("Wiegand", "P-NEW"), "1") << "out without having come in";
  EXPECT_EQ(Answer("Internal", "P-IN"), "1") << "in twice";
  EXPECT_EQ(Answer("Wiegand", "P-IN"), "0");
  EXPECT_EQ(Answer("Internal", "P-OUT"), "0");
  EXPECT_EQ(Answer("Wiegand", "P-OUT"), "1");
  // A reader without a rule passes everyone.
  EXPECT_EQ(Answer("WiegandB", "P-IN"), "0");
}

}  // namespace
}  // namespace access_test
