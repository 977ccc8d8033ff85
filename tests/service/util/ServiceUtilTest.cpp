/*
 * Checks the service's small helpers: building addresses, folders and setting texts, converting
 * numbers, looking up models, finding the local IP, and writing and finding files. Helpers that
 * only turn input into text are tested without a fixture; those that read or write files get a
 * program folder of their own, with the model table emptied around each test.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/win/Process.h"
#include "service/device/DeviceControl.h"
#include "service/util/ServiceUtil.h"
#include "tests/service/common/ServiceTestEnv.h"

namespace {

class ServiceUtil : public ::testing::Test {
 protected:
  // The model table outlives a test once it is loaded, so it is emptied here and again in
  // TearDown; otherwise one test would look up models from another's file.
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    ResetModelTableForTesting();
  }
  void TearDown() override {
    orvo::process::SetExecutablePathForTesting(L"");
    ResetModelTableForTesting();
  }
  orvo::test::ProgramFolder folder_;
};

TEST(ServiceUtilText, AddressesAndFolders) {
  const CString ip = L"192.168.1.10";
  const CString mac = L"A1B2C3D4E5F6";
  // Upload addresses end without a slash, while the folder addresses under DownLoad end with one,
  // so code that appends a file name must know which kind it holds.
  const std::pair<CString, const wchar_t*> cases[] = {
      {GetUploadFileUrl(ip, mac), L"tftp://192.168.1.10/Upload/A1B2C3D4E5F6"},
      {GetUploadUrl(ip), L"tftp://192.168.1.10/Upload"},
      {GetACMetaUrl(ip, mac), L"tftp://192.168.1.10/DownLoad/ACMeta/A1B2C3D4E5F6/"},
      {GetACInfoUrl(ip, mac), L"tftp://192.168.1.10/DownLoad/ACInfo/A1B2C3D4E5F6/"},
      {GetConfigUrl(ip, mac), L"tftp://192.168.1.10/DownLoad/Config/A1B2C3D4E5F6/"},
      {GetTimeZoneUrl(ip), L"tftp://192.168.1.10/DownLoad/TimeZone/TimeZone.xml"},
      {GetAvatarUrl(ip), L"tftp://192.168.1.10/DownLoad/Avatar/"},
      {GetACMetaFolder(mac), L"DownLoad/ACMeta/A1B2C3D4E5F6/"},
      {GetACInfoFolder(mac), L"DownLoad/ACInfo/A1B2C3D4E5F6/"},
      {GetConfigFolder(mac), L"DownLoad/Config/A1B2C3D4E5F6/"},
      {GetSyncFolder(mac), L"DownLoad/Sync/A1B2C3D4E5F6/"},
      {GetSyncDataUrl(ip, mac, L"PersonelData_x_1.dat"), L"tftp://192.168.1.10/DownLoad/Sync/A1B2C3D4E5F6/PersonelData_x_1.dat"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(ServiceUtilText, LocalTimeTextAndConversions) {
  EXPECT_TRUE(std::regex_match(GetLocalTimeText().ToUtf8(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(SafeWtoi(nullptr), 0);
  // Parsing stops at the first character that is not a digit, and text without a number gives 0,
  // just as null does.
  EXPECT_EQ(SafeWtoi(L"42x"), 42);
  EXPECT_EQ(SafeAtoi(""), 0);
  EXPECT_EQ(SafeAtoi("-7"), -7);
  EXPECT_EQ(SafeWcslen(nullptr), 0);
  EXPECT_EQ(SafeWcslen(L"abc"), 3);
  EXPECT_TRUE(IsDesktopPeer(L"127.0.0.1"));
  for (const wchar_t* other : {L"127.0.0.2", L"127.1", L"127.0.0.1 ", L"0127.0.0.1", L"", L"localhost",
                               L"127.0.0.\uFF11", L"127.000.000.001", L"127.0.0.1127.0.0.1"}) {
    EXPECT_FALSE(IsDesktopPeer(other)) << CString(other).ToUtf8();
  }
  EXPECT_FALSE(IsDesktopPeer(nullptr));
}

TEST(ServiceUtilText, ConfigItemsFillFromTheFirstFreeOne) {
  // Zeroing matters: the items start out as empty texts, and each call fills the next one.
  ConfigItems items{};
  EXPECT_EQ(AddConfigItem(&items, L"a", L"1"), 0);
  // A null value stores the name alone, without an equals sign; a null name is refused.
  EXPECT_EQ(AddConfigItem(&items, L"b", nullptr), 0);
  EXPECT_EQ(AddConfigItem(&items, L"c", L"3"), 0);
  EXPECT_STREQ(items[0], L"a=1");
  EXPECT_STREQ(items[1], L"b");
  EXPECT_STREQ(items[2], L"c=3");
  EXPECT_EQ(AddConfigItem(nullptr, L"k", L"v"), -1);
  EXPECT_EQ(AddConfigItem(&items, nullptr, L"v"), -1);
  // Three items are taken already, so this fills the rest. The next call then gets -1 and leaves
  // the last item as it was.
  for (int i = 3; i < kConfigItemCount; ++i) ASSERT_EQ(AddConfigItem(&items, L"x", L"y"), 0);
  EXPECT_EQ(AddConfigItem(&items, L"full", L"1"), -1);
  EXPECT_STREQ(items[kConfigItemCount - 1], L"x=y");
  // A text longer than an item is cut to it.
  ConfigItems one{};
  // The cut still returns 0, so the caller is not told of it. One place of the item goes to the
  // terminating zero.
  EXPECT_EQ(AddConfigItem(&one, std::wstring(200, L'k').c_str(), L"v"), 0);
  EXPECT_EQ(std::wcslen(one[0]), static_cast<size_t>(kConfigItemSize - 1));
}

TEST(ServiceUtilText, TimeZoneTextsAndEmergencyRelayDigits) {
  // The bias is in minutes and is what must be added to local time to get UTC, so the sign flips:
  // -330 is 5 hours 30 minutes ahead, GMT+5:30.
  const std::pair<int, const wchar_t*> zones[] = {
      {-480, L"GMT+8:00"}, {300, L"GMT-5:00"}, {-330, L"GMT+5:30"}, {210, L"GMT-3:30"}, {0, L"GMT+0:00"}};
  for (const auto& [bias, text] : zones) EXPECT_EQ(FormatTimeZoneText(bias), text) << bias;
  CString relay;
  CString security;
  // The digit follows the relay's letter and not its place in the list: C comes second but gives
  // 3. The SB type goes to the security digits instead, as 2.
  GetEmergencyRelayDigits({{L"RelayTypeA", L"", L""}, {L"RelayTypeC", L"", L""}, {L"RelayTypeSB", L"", L""}}, &relay,
                          &security);
  EXPECT_EQ(relay, L"13");
  EXPECT_EQ(security, L"2");
}

TEST_F(ServiceUtil, ModelsByFirmwareAndFirmwareByModel) {
  // Covers spaces around the equals sign, an empty value, an empty key and a value with an equals
  // sign of its own; the last three must not be found by model.
  folder_.WriteFile("config/ModelName.ini", "[ModelName]\n12 = abc-100\n13=\n=XYZ\n14=a=b\n15=DEF-2\n");
  EXPECT_EQ(GetModelNameByFirmware(L"12.30.1.1"), L"abc-100");
  // The prefix is what stands before the first dot, so text without a dot, or with nothing before
  // it, finds no model.
  EXPECT_EQ(GetModelNameByFirmware(L"1230"), L"");
  EXPECT_EQ(GetModelNameByFirmware(L".12"), L"");
  EXPECT_EQ(GetFirmwarePrefixByModel(L"ABC-100"), L"12");
  EXPECT_EQ(GetFirmwarePrefixByModel(L"abc-100"), L"12");
  EXPECT_EQ(GetFirmwarePrefixByModel(L"def-2"), L"15");
  for (const wchar_t* skipped : {L"", L"XYZ", L"A=B", L"B"}) EXPECT_EQ(GetFirmwarePrefixByModel(skipped), L"");
  // The table is kept after its first load; the firmware lookup reads the
  // file every time.
  folder_.WriteFile("config/ModelName.ini", "[ModelName]\n16=GHI-3\n");
  EXPECT_EQ(GetFirmwarePrefixByModel(L"GHI-3"), L"");
  EXPECT_EQ(GetModelNameByFirmware(L"16.1"), L"GHI-3");
}

TEST_F(ServiceUtil, LocalIpComesFromTheSettingOrTheMachine) {
  folder_.WriteSettings("1", "1", "10.0.0.5");
  // Sixteen places hold the longest dotted IPv4 address, 15 characters, and its terminating zero.
  wchar_t buffer[16] = {0};
  EXPECT_EQ(GetLocalIP(buffer, 16), 0);
  EXPECT_STREQ(buffer, L"10.0.0.5");
  // A null buffer is accepted while the setting holds an address, but gives -1 once the setting is
  // empty.
  EXPECT_EQ(GetLocalIP(nullptr, 16), 0);
  folder_.WriteSettings("1", "1", "");
  EXPECT_EQ(GetLocalIP(nullptr, 16), -1);
  EXPECT_EQ(GetLocalIP(buffer, 16), 0);
  EXPECT_EQ(CString(buffer), GetHostFirstAddress());
}

TEST_F(ServiceUtil, FilesWrittenAndFound) {
  const CString path = GetModulePath(L"out.txt");
  EXPECT_EQ(WriteUtf8File(path, L"zwölf"), 0);
  EXPECT_EQ(folder_.Query("SELECT 1"), "1");
  std::ifstream in((folder_.Root() / "out.txt").string(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The ö becomes the two bytes C3 B6, and the file starts directly with the text, without a byte
  // order mark.
  EXPECT_EQ(bytes, "zw\xC3\xB6lf");
  EXPECT_TRUE(FindFileExists(GetModulePath(L"out.*")));
  // A folder counts as found too, not only a file.
  EXPECT_TRUE(FindFileExists(GetModulePath(L"DB")));
  EXPECT_FALSE(FindFileExists(GetModulePath(L"missing*")));
  // Missing parent folders are not created; the write fails with -1.
  EXPECT_EQ(WriteUtf8File(GetModulePath(L"no/such/folder/x.txt"), L"x"), -1);
}

}  // namespace
