// The case runner as a program: a case file in, one result line per case
// out, through the stores' own reads or (--bulk) the reports' bulk reads;
// bad input refused with a message and exit 2.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/attendance/CaseRunnerFolder.h"
#include "tests/attendance/GeneratedCases.h"

namespace {

// The outcome of one run. An exitCode of -1 means that the program could not be started or did not
// end by a normal exit, so it cannot be taken for the 0 or 2 the tests expect.
struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program (a copy beside the database as shipped) on the file
// (with the options before it); stderr is collected through a file.
ProgramRun RunCases(const std::string& file, const std::string& options = "") {
  // The process ID in the name keeps test processes that run side by side from sharing the file.
  // Runs within one process follow each other, and each removes the file at its end.
  const std::filesystem::path errors =
      std::filesystem::temp_directory_path() / ("orvo-cases-err-" + std::to_string(::getpid()));
  // The options stay unquoted so that the shell splits them: "--bulk second.json" arrives as two
  // arguments. The file is quoted, so an empty name still arrives as an argument.
  const std::string command =
      "'" + orvo::test::CaseRunner() + "' " + options + " '" + file + "' 2>'" + errors.string() + "'";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  // Output is drained to its end before pclose, since a child that fills the pipe would otherwise
  // wait for a reader. With stderr in a file there is no second pipe to drain.
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit, hence the test before it.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  run.err = text.str();
  std::filesystem::remove(errors);
  return run;
}

// Reads the bytes unchanged for an exact comparison. A file that cannot be opened gives an empty
// text rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary file of the given text, removed with the object.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before a
    // program is started on it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() {
    // The overload with an error code does not throw on a failed removal, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The result lines of a run as JSON objects.
std::vector<Json::Value> Lines(const std::string& out) {
  std::vector<Json::Value> lines;
  std::istringstream in(out);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value value;
    std::string errors;
    std::istringstream text(line);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A line that does
    // not parse still adds an element, so positions keep matching the cases.
    EXPECT_TRUE(Json::parseFromStream(builder, text, &value, &errors)) << line;
    lines.push_back(value);
  }
  return lines;
}

TEST(CaseRunner, EvaluatesEachCaseOnItsOwnWorldThroughEitherPath) {
  for (const char* options : {"", "--bulk"}) {
    SCOPED_TRACE(options);
    const ProgramRun run = RunCases(ORVO_CASES_DIR "/reads.json", options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Both paths are held to the same expected file, byte for byte, so they must also agree with
    // each other.
    EXPECT_EQ(run.out, ReadFile(ORVO_CASES_DIR "/reads.expected"));
  }
}

TEST(CaseRunner, HelpNamesTheBulkPath) {
  const ProgramRun help = RunCases("", "--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--bulk"), std::string::npos) << help.out;
  // An unknown option and a second file name are both usage errors: exit 2, the usage text on
  // stderr and nothing on stdout.
  for (const char* options : {"--fast", "--bulk second.json"}) {
    SCOPED_TRACE(options);
    const ProgramRun wrong = RunCases(ORVO_CASES_DIR "/reads.json", options);
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("usage:"), std::string::npos) << wrong.err;
  }
}

// Every field of the period record is read, Extra too, and round-trips
// through the reports' tables unchanged.
TEST(CaseRunner, ReadsEveryFieldOfThePeriod) {
  const TempFile file("orvo-cases-period.json", R"({"cases": [{"id": "all fields",
    "row": {"ID": 4, "PerID": "P1", "AttendanceDate": "2024-03-01", "ShiftID": 2, "TimeTableID": 9},
    "timetable": {"ID": 9, "Name": "Office", "Type": 0, "StartWorkTime": "09:00", "EndWorkTime": "18:00",
      "WorkPerDay": "08:00", "ValidCheckTime": "05:00", "Extra": "kept aside", "AutoDeductBreakTime": true,
      "BreakTimeStart": "12:00", "BreakTimeEnd": "13:00", "AllowLateMinutes": 5, "AllowEarlyLeaveMinutes": 10,
      "ValidCheckTimeStart": "07:00", "ValidCheckTimeEnd": "20:00", "AllowPreFlexibleMinutes": 30,
      "AllowAfterFlexibleMinutes": 30},
    "world": {"devices": [{"Mac": "AA", "AttendanceFlag": 1}],
      "access_records": [{"PersonnelID": "P1", "CreateTime": "2024-03-01 09:04:00", "DeviceMAC": "AA"},
                         {"PersonnelID": "P1", "CreateTime": "2024-03-01 17:51:00", "DeviceMAC": "AA"}]}}]})");
  for (const char* options : {"", "--bulk"}) {
    SCOPED_TRACE(options);
    const ProgramRun run = RunCases(file.path(), options);
    // The assertions stop the test here, because lines[0] below needs a line to exist.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Json::Value> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    // Within both graces; the lunch break deducted from 09:04-17:51.
    EXPECT_EQ(lines[0]["Work"].asString(), "07:47");
    // Arrival is 4 minutes late against a grace of 5 and departure 9 minutes early against 10.
    // Work falls 13 minutes short of 08:00, yet none of them counts as absence.
    EXPECT_EQ(lines[0]["Absent"].asString(), "00:00");
    EXPECT_EQ(lines[0]["Late"].asString(), "00:00");
    EXPECT_EQ(lines[0]["LeaveEarly"].asString(), "00:00");
    EXPECT_EQ(lines[0]["Status"].asInt(), 0);
  }
}

TEST(CaseRunner, AnEmptyListWithAByteOrderMarkPrintsNothing) {
  const TempFile file("orvo-cases-empty.json", "\xEF\xBB\xBF {\"cases\": [ ]}\n");
  const ProgramRun run = RunCases(file.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // No cases is a success, and the output holds not even an empty line.
  EXPECT_EQ(run.out, "");
}

// A few thousand generated person-days of every kind give the same row
// through the stores' own reads and through the reports' bulk reads.
TEST(CaseRunner, BothPathsGiveIdenticalRowsOnGeneratedDays) {
  constexpr int kCases = 3000;
  // The fixed seed gives the same cases in each run of the test, so a failure can be repeated.
  // Both programs read this one file.
  const TempFile file("orvo-cases-generated.json", generated_cases::CaseFileMaker(20240301).Make(kCases));
  const ProgramRun perRow = RunCases(file.path());
  const ProgramRun bulk = RunCases(file.path(), "--bulk");
  ASSERT_EQ(perRow.exitCode, 0) << perRow.err;
  ASSERT_EQ(bulk.exitCode, 0) << bulk.err;
  const std::vector<Json::Value> own = Lines(perRow.out);
  const std::vector<Json::Value> read = Lines(bulk.out);
  ASSERT_EQ(own.size(), static_cast<size_t>(kCases));
  ASSERT_EQ(read.size(), own.size());

  int differences = 0;
  int statuses = 0;
  std::map<std::string, int> filled;  // cases where a text field is not empty
  for (size_t i = 0; i < own.size(); ++i) {
    for (const std::string& field : own[i].getMemberNames()) {
      // The count goes up for each difference, but only the first 20 are reported, so that one
      // broken field does not flood the log with thousands of messages.
      if (own[i][field] != read[i][field] && ++differences <= 20) {
        ADD_FAILURE() << "case " << own[i]["id"] << ", " << field << ": per row " << own[i][field] << ", bulk "
                      << read[i][field];
      }
      if (own[i][field].isString() && !own[i][field].asString().empty()) ++filled[field];
    }
    // The loop above walks the fields of the per-row result; comparing the names also catches a
    // field that only the bulk result has.
    EXPECT_EQ(read[i].getMemberNames(), own[i].getMemberNames());
    statuses |= own[i]["Status"].asInt();
  }
  // Fails on the full count, including differences beyond the 20 reported.
  EXPECT_EQ(differences, 0);
  // The generated days reach every outcome.
  EXPECT_EQ(statuses & 63, 63);
  for (const char* field : {"CheckIn", "CheckOut", "Overtime", "AskForLeave", "LeaveType", "Late", "LeaveEarly"}) {
    // With 3000 cases the bound is 60, so each of these fields must be filled in at least 61
    // cases. Without this the two paths could agree on fields that are nearly always empty.
    EXPECT_GT(filled[field], kCases / 50) << field;
  }
}

TEST(CaseRunner, RefusesBadInput) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("orvo-cases-" + std::to_string(::getpid()) + ".json");
  // Each message names the place by its path from the top of the file, with array positions
  // counted from 0, so the second case's first leave is cases[1].world.leaves[0]. The comparison
  // looks for the message within stderr, so text around it does not matter.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{\"cases\": [", "not JSON"},
      {"{\"rows\": []}", "file.cases: missing"},
      {"{\"cases\": {}}", "file.cases: an array is expected"},
      {"{\"cases\": [{\"row\": {\"PerID\": 7}}]}", "cases[0].row.PerID: a text is expected"},
      {"{\"cases\": [{\"timetable\": {\"StartWork\": \"09:00\"}}]}", "cases[0].timetable.StartWork: unknown key"},
      {"{\"cases\": [{}, {\"world\": {\"leaves\": [{\"Type\": \"sick\"}]}}]}",
       "cases[1].world.leaves[0].Type: a whole number is expected"},
      {"{\"cases\": [{\"schedule_type\": 2}]}", "cases[0].schedule_type: 0 or 1 is expected"},
      {"{\"cases\": [{}], \"note\": 1}", "file.note: unknown key"},
      {"{\"cases\": [{}]} {}", "not JSON"},
      {"{\"cases\": [{}, ]}", "not JSON"},
      {"{\"cases\": [], \"cases\": []}", "not JSON"},
      {"[]", "file: an object is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Opening the stream again truncates the file, so each case replaces the text of the one
    // before.
    std::ofstream(file) << c.text;
    const ProgramRun run = RunCases(file.string());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");  // nothing is evaluated
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Removed before the last run, which uses the same path to show how a file that does not exist
  // is refused.
  std::filesystem::remove(file);
  const ProgramRun missing = RunCases(file.string());
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
}

}  // namespace
