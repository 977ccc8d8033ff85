/*
 * Checks the time zone table that devices fetch, from the machine's zones to the message
 * announcing it. The first two tests run on hand-made zones and need no files: one compares the
 * XML built from them, the other their order. The rest share the control's single instance and one
 * program folder, where the file is written, rewritten by a timer thread and finally announced to
 * a simulated device with its address and MD5. They depend on their order, since the first of them
 * expects that the time zone folder does not exist yet.
 */
#include "service/timezone/TimeZoneControl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <tinyxml.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "core/util/Md5.h"
#include "platform/win/Process.h"
#include "service/device/DeviceControl.h"
#include "tests/support/LogCapture.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace fs = std::filesystem;

namespace {

// Builds a changeover date in the Windows form. With year 0 the day is an occurrence of the
// weekday in the month, 5 meaning the last, and weekday 0 is Sunday: (0, 3, 2, 0, 2) is the second
// Sunday of March at 2:00. With a year it is a fixed date: (2024, 3, 10, 0, 2) is March 10, and
// the weekday does not count.
SYSTEMTIME Rule(int year, int month, int day, int dayOfWeek, int hour) {
  SYSTEMTIME date{};
  date.wYear = static_cast<WORD>(year);
  date.wMonth = static_cast<WORD>(month);
  date.wDay = static_cast<WORD>(day);
  date.wDayOfWeek = static_cast<WORD>(dayOfWeek);
  date.wHour = static_cast<WORD>(hour);
  return date;
}

// The bias is in minutes and is what must be added to local time to get UTC, so zones east of
// Greenwich are negative: -480 is eight hours ahead. The default dates have month 0, which means
// no daylight saving.
TimeZoneInfo Zone(int bias, const wchar_t* name, int daylightBias = 0, SYSTEMTIME daylight = {},
                  SYSTEMTIME standard = {}) {
  TimeZoneInfo zone;
  zone.Bias = bias;
  zone.DisplayName = name;
  zone.DaylightBias = daylightBias;
  zone.DaylightDate = daylight;
  zone.StandardDate = standard;
  return zone;
}

// Attributes of each DST element, in document order.
using Attributes = std::vector<std::pair<std::string, std::string>>;
// Attributes are kept as ordered pairs, not in a map, so a comparison also notices a changed order
// or an extra attribute. Text without a TimeZone root gives an empty list, which then fails the
// caller's checks.
std::vector<Attributes> ParseDst(const std::string& xml) {
  TiXmlDocument document;
  document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  std::vector<Attributes> out;
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr || std::string(root->Value()) != "TimeZone") return out;
  for (const TiXmlElement* dst = root->FirstChildElement("DST"); dst; dst = dst->NextSiblingElement("DST")) {
    Attributes attributes;
    for (const TiXmlAttribute* a = dst->FirstAttribute(); a; a = a->Next()) attributes.emplace_back(a->Name(), a->Value());
    out.push_back(attributes);
  }
  return out;
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(TimeZoneXml, AttributesFollowBiasAndDaylightRule) {
  const std::vector<TimeZoneInfo> zones = {
      Zone(-480, L"(UTC+08:00) Beijing"),
      Zone(300, L"(UTC-05:00) Eastern", -60, Rule(0, 3, 2, 0, 2), Rule(0, 11, 1, 0, 2)),
      Zone(0, L"(UTC+00:00) UTC"),
      Zone(-345, L"(UTC+05:45) Kathmandu"),
      Zone(210, L"(UTC-03:30) Newfoundland", -60, Rule(2024, 3, 10, 0, 2), Rule(0, 11, 1, 6, 2)),
      // A start month without a daylight bias counts as no daylight saving.
      Zone(-60, L"(UTC+01:00) Odd", 0, Rule(0, 3, 5, 0, 2), Rule(0, 10, 5, 0, 3)),
  };
  const auto dst = ParseDst(BuildTimeZoneXml(zones));
  // The bias changes sign and splits into hours and minutes: -345 becomes GMT+5:45 and 210 becomes
  // GMT-3:30. A weekday rule is written as month, occurrence, weekday and hour with Sunday as 7,
  // so the second Sunday of March at 2:00 is 3/2/7/2; a fixed date has only month, day and hour.
  // The daylight bias of -60 becomes an offset of 60. Where start and end are of different kinds,
  // Type is 0, following the fixed-date start.
  const std::vector<Attributes> expected = {
      {{"TimeZone", "GMT+8:00"}, {"Name", "(UTC+08:00) Beijing"}},
      {{"TimeZone", "GMT-5:00"}, {"Name", "(UTC-05:00) Eastern"}, {"Type", "1"}, {"Start", "3/2/7/2"},
       {"End", "11/1/7/2"}, {"Offset", "60"}},
      {{"TimeZone", "GMT+0:00"}, {"Name", "(UTC+00:00) UTC"}},
      {{"TimeZone", "GMT+5:45"}, {"Name", "(UTC+05:45) Kathmandu"}},
      // Fixed-date start, weekday end (Saturday stays 6): each text follows its own rule.
      {{"TimeZone", "GMT-3:30"}, {"Name", "(UTC-03:30) Newfoundland"}, {"Type", "0"}, {"Start", "3/10/2"},
       {"End", "11/1/6/2"}, {"Offset", "60"}},
      {{"TimeZone", "GMT+1:00"}, {"Name", "(UTC+01:00) Odd"}},
  };
  EXPECT_EQ(dst, expected);
}

TEST(TimeZoneXml, SortedWestToEastThenByDisplayName) {
  std::vector<TimeZoneInfo> zones = {Zone(-480, L"(UTC+08:00) b"), Zone(300, L"(UTC-05:00) z"),
                                     Zone(-480, L"(UTC+08:00) a"), Zone(720, L"(UTC-12:00) w"),
                                     Zone(-480, L"(UTC+08:00) B")};
  SortTimeZones(&zones);
  std::vector<std::wstring> names;
  for (const auto& zone : zones) names.push_back(zone.DisplayName.str());
  // West comes first because its bias is larger: 720, then 300, then -480. The three zones of
  // equal bias go by character code, where capital B precedes small a; a comparison that ignored
  // case would put a first.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"(UTC-12:00) w", L"(UTC-05:00) z", L"(UTC+08:00) B",
                                              L"(UTC+08:00) a", L"(UTC+08:00) b"}));
}

// The control's file path is fixed for the process: every test below shares
// one program folder.
class TimeZoneControlTest : public ::testing::Test {
 protected:
  // The executable path has to be set before the control is first asked for its file, as the
  // file's place is derived from it and then stays.
  static void SetUpTestSuite() {
    folder_ = new orvo::test::ProgramFolder();
    orvo::process::SetExecutablePathForTesting((folder_->Root() / "ORVOServices").wstring());
  }
  static void TearDownTestSuite() {
    // Both are stopped before the folder goes, so no thread is still working in it. This also
    // covers a test that left early through a failed assertion and never reached its own Stop.
    CTimeZoneControl::GetInstance()->Stop();
    CDeviceControl::GetInstance()->Stop();
    orvo::process::SetExecutablePathForTesting(L"");
    delete folder_;
  }
  static fs::path FilePath() { return folder_->Root() / "DownLoad" / "TimeZone" / "TimeZone.xml"; }
  static orvo::test::ProgramFolder* folder_;
};
orvo::test::ProgramFolder* TimeZoneControlTest::folder_ = nullptr;

TEST_F(TimeZoneControlTest, FileHoldsTheMachineTableWithAndWithoutDaylightSaving) {
  // Holds only while no earlier test has written the file, so this test must stay the first of the
  // fixture; it lets the write below prove that the folder gets created.
  ASSERT_FALSE(fs::exists(FilePath().parent_path()));
  auto* control = CTimeZoneControl::GetInstance();
  EXPECT_EQ(control->GetTimeZoneFilePath().str(), FilePath().wstring());
  ASSERT_TRUE(control->WriteTimeZoneFile());  // the folder is made
  const auto dst = ParseDst(ReadAll(FilePath()));
  ASSERT_GT(dst.size(), 100u);
  EXPECT_TRUE(fs::is_empty(FilePath().parent_path()) == false);
  for (const auto& entry : fs::directory_iterator(FilePath().parent_path()))
    EXPECT_EQ(entry.path().filename(), "TimeZone.xml");  // no temporary file left

  const auto zones = control->ReadTimeZones();
  // The zones are read a second time, apart from the write, and paired with the elements by
  // position. That works only if both come in the same order and number.
  ASSERT_EQ(zones.size(), dst.size());
  std::map<std::wstring, Attributes> byKey;
  // The XML does not carry the key name, so the pairing is what lets a zone be looked up by it,
  // independent of the wording of its display name.
  for (size_t i = 0; i < zones.size(); ++i) byKey[zones[i].KeyName.str()] = dst[i];
  // New York: second Sunday of March to first Sunday of November, 2:00.
  const Attributes eastern = byKey[L"Eastern Standard Time"];
  // A key that is not in the map yields an empty list, so this catches a missing zone too, and it
  // must hold before the iterators below step two places in.
  ASSERT_EQ(eastern.size(), 6u);
  EXPECT_EQ(eastern[0], (std::pair<std::string, std::string>{"TimeZone", "GMT-5:00"}));
  // Finding the text at position 0 makes this a prefix test: the offset is fixed, while the
  // wording after it is left open.
  EXPECT_EQ(eastern[1].second.rfind("(UTC-05:00) ", 0), 0u);
  EXPECT_EQ(Attributes(eastern.begin() + 2, eastern.end()),
            (Attributes{{"Type", "1"}, {"Start", "3/2/7/2"}, {"End", "11/1/7/2"}, {"Offset", "60"}}));
  // Shanghai: no daylight saving, two attributes.
  const Attributes china = byKey[L"China Standard Time"];
  ASSERT_EQ(china.size(), 2u);
  EXPECT_EQ(china[0].second, "GMT+8:00");
  EXPECT_EQ(china[1].second.rfind("(UTC+08:00) ", 0), 0u);
  // Zones run from the furthest west.
  EXPECT_EQ(dst.front()[0].second, "GMT-12:00");
}

TEST_F(TimeZoneControlTest, CurrentZoneFollowsTheMachineZone) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate what getenv returned; from here on the old pointer only
  // tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  const TimeZoneInfo zone = CTimeZoneControl::GetInstance()->GetCurrentTimeZone();
  setenv("TZ", "Etc/Unknown-Zone", 1);
  const TimeZoneInfo none = CTimeZoneControl::GetInstance()->GetCurrentTimeZone();
  // Put back before the checks, so that a failing one cannot leave the changed zone to later
  // tests.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  EXPECT_EQ(zone.KeyName.str(), L"Eastern Standard Time");
  // The bias is that of standard time, five hours, whatever the season; the extra hour of summer
  // appears only in the daylight bias.
  EXPECT_EQ(zone.Bias, 300);
  EXPECT_EQ(zone.DaylightBias, -60);
  EXPECT_TRUE(none.KeyName.IsEmpty());
  // A bias of 0 is also that of UTC, so only the empty key name shows that the zone was not
  // recognised.
  EXPECT_EQ(none.Bias, 0);
}

TEST_F(TimeZoneControlTest, TimerThreadRewritesTheFile) {
  auto* control = CTimeZoneControl::GetInstance();
  LogCapture log;
  // Set before the start, so that the thread runs with the short period from its first wait.
  control->SetRewritePeriodForTesting(std::chrono::milliseconds(50));
  ASSERT_EQ(control->Start(), 0);
  ASSERT_TRUE(fs::exists(FilePath()));
  // The folder goes as well as the file, so the thread has to create both again and not merely
  // overwrite.
  fs::remove_all(FilePath().parent_path());
  // Waits at most 300 times 10 ms, three seconds, which is sixty periods of 50 ms, and stops as
  // soon as two rewrites are counted.
  for (int i = 0; i < 300 && control->RewriteCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(control->RewriteCount(), 2);
  EXPECT_TRUE(fs::exists(FilePath()));
  EXPECT_EQ(control->Start(), 0);  // a second start keeps the one thread
  control->Stop();
  EXPECT_TRUE(log.Contains(L"CTimeZoneControl::WaitTimerProc: Wait for update timzone."));
}

TEST_F(TimeZoneControlTest, SyncSendsThePlainFileAddressAndMd5) {
  auto* control = CTimeZoneControl::GetInstance();
  ASSERT_TRUE(control->WriteTimeZoneFile());
  LogCapture log;
  // No device with this key is in the table yet, so the lookup of its settings fails and nothing
  // is sent.
  EXPECT_FALSE(control->SyncTimeZoneFile(L"AABBCCDDEEFF"));
  EXPECT_TRUE(log.Contains(L"CTimeZoneControl::SyncTimeZoneFile:GetDeviceSettingByMac failed."));

  auto* devices = CDeviceControl::GetInstance();
  // TCP port 0 leaves the choice to the system; the real port is known only after the start, when
  // the simulated device is given it.
  devices->SetPorts(0, orvo::test::FreePort(SOCK_DGRAM));
  ASSERT_EQ(devices->Start(), 0);
  orvo::sim::SimDeviceConfig config;
  config.servicePort = devices->GetTcpPort();
  config.answerStatus = false;
  orvo::sim::SimDevice device(config);
  // The row must be there before the sync, which looks the device up by its key and would
  // otherwise fail as it did above.
  folder_->Exec("INSERT INTO Devices(Mac, IP, Port) VALUES('" + device.Key() + "', '127.0.0.2', 0);");
  ASSERT_EQ(device.Connect(), 0);
  bool received = false;
  // A true result does not show that the message arrived, so the sync is repeated until the device
  // has it: up to 50 rounds of 100 ms, about five seconds.
  for (int i = 0; i < 50 && !received; ++i) {
    EXPECT_TRUE(control->SyncTimeZoneFile(CString::FromUtf8(device.Key())));
    received = device.WaitForType("KeySend", 100);
  }
  ASSERT_TRUE(received);
  const auto messages = device.Received();
  const auto keySend = std::find_if(messages.begin(), messages.end(), [](const auto& m) { return m.type == "KeySend"; });
  // Computed from the file on disk, so the device is sure to be told the sum of the bytes it will
  // fetch. The file is sent plain, so both sums and both addresses in the message are the same.
  const std::string md5 = GetFileMD5String(control->GetTimeZoneFilePath()).ToUtf8();
  ASSERT_EQ(md5.size(), 32u);
  EXPECT_EQ(keySend->Param("TzMD5"), md5);
  EXPECT_EQ(keySend->Param("TzDataMD5"), md5);
  const std::string url = keySend->Param("TzUrl");
  EXPECT_EQ(url.rfind("tftp://", 0), 0u);
  // The expected ending is 31 characters long. Only the scheme and the path are compared, as the
  // host and port between them depend on the machine.
  EXPECT_EQ(url.substr(url.size() - 31), "/DownLoad/TimeZone/TimeZone.xml");
  EXPECT_EQ(keySend->Param("TzDataUrl"), url);
  EXPECT_TRUE(log.Contains(L"CTimeZoneControl::SyncTimeZoneFile:Sending KeySendMsg"));
  device.Stop();
}
