/*
 * Reads attendance cases from a JSON file, evaluates each against a private copy of a database and
 * writes one JSON line per result. RunCaseFile goes through the file twice: once to check it to
 * the end, then again to evaluate case by case, so only one case is held at a time. Each case
 * writes its rows in a transaction that is rolled back, which keeps the cases apart and lets one
 * set of compiled statements serve the whole run. Writer and evaluation share the calling thread's
 * connection, so the copy must be in place before the statements are compiled. Faulty input
 * travels as CaseError with the place in the file.
 */
#include "tools/attendancecases/CaseRunner.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <ostream>
#include <set>
#include <string>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace orvo::attendance::cases {

namespace {

// Reads the members of one JSON object; every member must be read by the
// end (Finish), so a misspelt key is an error rather than a silent default.
class Members {
 public:
  // Keeps a reference to the value, which must outlive this object. The place in `where` leads
  // every message, as in "cases[2].world".
  Members(const Json::Value& value, std::string where) : value_(value), where_(std::move(where)) {
    if (!value.isObject()) throw CaseError(where_ + ": an object is expected");
  }

  // A missing key leaves *out as it was, so the defaults are those of the struct being filled. A
  // key present with null is not missing: it fails the type check. The other readers follow the
  // same rule.
  void Text(const char* key, CString* out) {
    if (const Json::Value* v = Take(key)) {
      if (!v->isString()) Fail(key, "a text is expected");
      *out = CString(orvo::text::Utf8ToWide(v->asString()));
    }
  }

  // isInt also turns down a number outside the range of int, so asInt cannot overflow.
  void Int(const char* key, int* out) {
    if (const Json::Value* v = Take(key)) {
      if (!v->isInt()) Fail(key, "a whole number is expected");
      *out = v->asInt();
    }
  }

  // Accepts both ways of writing a flag; a number such as 2 is an error, not true.
  void Flag(const char* key, bool* out) {
    if (const Json::Value* v = Take(key)) {
      if (v->isBool()) {
        *out = v->asBool();
      } else if (v->isInt() && (v->asInt() == 0 || v->asInt() == 1)) {
        *out = v->asInt() == 1;
      } else {
        Fail(key, "0, 1, true or false is expected");
      }
    }
  }

  // Each element of an array member, read by `read` with its position.
  void Each(const char* key, const std::function<void(const Json::Value&, const std::string&)>& read) {
    // A missing array reads like an empty one. The position given to `read` looks like
    // "cases[0].world.devices[1]".
    if (const Json::Value* v = Take(key)) {
      if (!v->isArray()) Fail(key, "an array is expected");
      for (Json::ArrayIndex i = 0; i < v->size(); ++i)
        read((*v)[i], where_ + "." + key + "[" + std::to_string(i) + "]");
    }
  }

  // Marks the key as known even when it is absent, and leaves checking the type to the caller.
  // isMember tells a missing key (null pointer) from one whose value is null. The pointer is valid
  // as long as the JSON value is.
  const Json::Value* Take(const char* key) {
    taken_.insert(key);
    return value_.isMember(key) ? &value_[key] : nullptr;
  }

  // To be called after the last read, since a key not asked for yet would count as unknown. With
  // "PerId" in place of "PerID" the message is "cases[0].row.PerId: unknown key".
  void Finish() const {
    for (const std::string& key : value_.getMemberNames()) {
      if (!taken_.count(key)) throw CaseError(where_ + "." + key + ": unknown key");
    }
  }

  const std::string& where() const { return where_; }

 private:
  // Does not return, so the readers can use the value right after their check.
  [[noreturn]] void Fail(const char* key, const char* what) const { throw CaseError(where_ + "." + key + ": " + what); }

  const Json::Value& value_;
  std::string where_;
  std::set<std::string> taken_;
};

// Takes only the fields that identify a row. Results such as CheckIn or Late are outputs, and as
// input they are unknown keys.
void ReadRow(const Json::Value& value, const std::string& where, DailyStatisticsInfo* row) {
  Members m(value, where);
  m.Int("ID", &row->ID);
  m.Text("PerID", &row->PerID);
  m.Text("AttendanceDate", &row->AttendanceDate);
  m.Int("ShiftID", &row->ShiftID);
  m.Int("TimeTableID", &row->TimeTableID);
  m.Finish();
}

// A new field needs a line here and, for the path through the reports' reader, a column and a bind
// in CaseWriter as well.
void ReadTimetable(const Json::Value& value, const std::string& where, TimeTableInfo* tt) {
  Members m(value, where);
  m.Int("ID", &tt->ID);
  m.Text("Name", &tt->Name);
  m.Int("Type", &tt->Type);
  m.Text("StartWorkTime", &tt->StartWorkTime);
  m.Text("EndWorkTime", &tt->EndWorkTime);
  m.Text("WorkPerDay", &tt->WorkPerDay);
  m.Text("ValidCheckTime", &tt->ValidCheckTime);
  m.Text("Extra", &tt->Extra);
  m.Flag("AutoDeductBreakTime", &tt->AutoDeductBreakTime);
  m.Text("BreakTimeStart", &tt->BreakTimeStart);
  m.Text("BreakTimeEnd", &tt->BreakTimeEnd);
  m.Int("AllowLateMinutes", &tt->AllowLateMinutes);
  m.Int("AllowEarlyLeaveMinutes", &tt->AllowEarlyLeaveMinutes);
  m.Text("ValidCheckTimeStart", &tt->ValidCheckTimeStart);
  m.Text("ValidCheckTimeEnd", &tt->ValidCheckTimeEnd);
  m.Int("AllowPreFlexibleMinutes", &tt->AllowPreFlexibleMinutes);
  m.Int("AllowAfterFlexibleMinutes", &tt->AllowAfterFlexibleMinutes);
  m.Finish();
}

// Each element is read into a fresh struct by a Members of its own, so no value carries over from
// the element before and an unknown key is reported with its exact position.
void ReadWorld(const Json::Value& value, const std::string& where, World* world) {
  Members m(value, where);
  m.Each("devices", [&](const Json::Value& v, const std::string& at) {
    Members e(v, at);
    World::Device d;
    e.Text("Mac", &d.Mac);
    e.Int("AttendanceFlag", &d.AttendanceFlag);
    e.Finish();
    world->devices.push_back(d);
  });
  m.Each("access_records", [&](const Json::Value& v, const std::string& at) {
    Members e(v, at);
    World::AccessRecord r;
    e.Text("PersonnelID", &r.PersonnelID);
    e.Text("CreateTime", &r.CreateTime);
    e.Int("Status", &r.Status);
    e.Text("DeviceMAC", &r.DeviceMAC);
    e.Finish();
    world->accessRecords.push_back(r);
  });
  m.Each("holidays", [&](const Json::Value& v, const std::string& at) {
    Members e(v, at);
    World::Holiday h;
    e.Text("Name", &h.Name);
    e.Text("PeriodBegin", &h.PeriodBegin);
    e.Text("PeriodEnd", &h.PeriodEnd);
    e.Int("Repeatability", &h.Repeatability);
    e.Finish();
    world->holidays.push_back(h);
  });
  m.Each("leave_types", [&](const Json::Value& v, const std::string& at) {
    Members e(v, at);
    World::LeaveType t;
    e.Int("ID", &t.ID);
    e.Text("Name", &t.Name);
    e.Finish();
    world->leaveTypes.push_back(t);
  });
  m.Each("leaves", [&](const Json::Value& v, const std::string& at) {
    Members e(v, at);
    World::Leave l;
    e.Int("ID", &l.ID);
    e.Text("PerID", &l.PerID);
    e.Int("Type", &l.Type);
    e.Text("StartTime", &l.StartTime);
    e.Text("EndTime", &l.EndTime);
    e.Text("Remarks", &l.Remarks);
    e.Finish();
    world->leaves.push_back(l);
  });
  m.Each("rechecks", [&](const Json::Value& v, const std::string& at) {
    Members e(v, at);
    World::ReCheck r;
    e.Int("ID", &r.ID);
    e.Text("PerID", &r.PerID);
    e.Text("CheckIn", &r.CheckIn);
    e.Text("CheckOut", &r.CheckOut);
    e.Finish();
    world->reChecks.push_back(r);
  });
  m.Finish();
}

// A case object read from its JSON value.
Case ReadCase(const Json::Value& value, const std::string& where) {
  Members m(value, where);
  Case c;
  // Kept as the JSON value it is, of any type, and given back in the result line; nothing here
  // requires it to be present or unique.
  if (const Json::Value* id = m.Take("id")) c.id = *id;
  if (const Json::Value* row = m.Take("row")) ReadRow(*row, where + ".row", &c.row);
  if (const Json::Value* type = m.Take("schedule_type")) {
    // The type is tested first because asInt throws the library's own error on a text, without the
    // place in the file.
    if (!type->isInt() || (type->asInt() != 0 && type->asInt() != 1)) {
      throw CaseError(where + ".schedule_type: 0 or 1 is expected");
    }
    c.scheduleType = type->asInt();
  }
  if (const Json::Value* tt = m.Take("timetable")) ReadTimetable(*tt, where + ".timetable", &c.timetable);
  if (const Json::Value* world = m.Take("world")) ReadWorld(*world, where + ".world", &c.world);
  m.Finish();
  return c;
}

// The four characters JSON allows as space. Takes an int so that the end marker can be passed as
// well.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Lies outside 0 to 255, the values the buffer returns for bytes, so no byte in the file can be
// taken for the end.
constexpr int kEnd = std::char_traits<char>::eof();

// The rows a case writes, through statements compiled once for the whole
// run and bound anew for every row.
class CaseWriter {
 public:
  // Compiles on the connection the thread has at that moment, so the database copy must be set up
  // first. The writer must also be gone before that connection is closed.
  CaseWriter();
  // The case's world (rows with an ID replace a shipped row of that ID).
  void WriteWorld(const World& world);
  // The case's plan row, and its period on day 1 of its shift's cycle (the
  // shift's other cycle days removed), so that the reports' reader finds
  // the row with the case's period, or with none for TimeTableID 0.
  void WritePlan(const Case& c);

 private:
  CppSQLite3Statement Compile(const wchar_t* sql) { return GetThreadDB()->CompileStatement(sql); }

  // The statements come in pairs where a row may bring its own ID: the plain one leaves the ID
  // column out, the WithId one sets it and replaces a row that has it.
  CppSQLite3Statement device_, punch_, holiday_, leaveType_, leaveTypeWithId_, leave_, leaveWithId_, reCheck_,
      reCheckWithId_, period_, clearCycle_, cycleDay_, clearPlan_, plan_;
};

// Placeholders are numbered from 1 in the order they stand, and the Bind calls below depend on
// that order. The fixed 1 in cycleDay_ (INDEXID) and the one in plan_ (CycleTableIndexID) belong
// together: they tie the plan row to its cycle day.
CaseWriter::CaseWriter()
    : device_(Compile(L"INSERT INTO Devices (Mac, AttendanceFlag) VALUES (?, ?)")),
      punch_(Compile(L"INSERT INTO AccessRecord (PersonnelID, CreateTime, Status, DeviceMAC) VALUES (?, ?, ?, ?)")),
      holiday_(Compile(L"INSERT INTO Holiday (Name, PeriodBegin, PeriodEnd, Repeatability) VALUES (?, ?, ?, ?)")),
      leaveType_(Compile(L"INSERT INTO LeaveType (Name) VALUES (?)")),
      leaveTypeWithId_(Compile(L"INSERT OR REPLACE INTO LeaveType (ID, Name) VALUES (?, ?)")),
      leave_(Compile(L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) VALUES (?, ?, ?, ?, ?)")),
      leaveWithId_(Compile(
          L"INSERT OR REPLACE INTO Leave (ID, PerID, Type, StartTime, EndTime, Remarks) VALUES (?, ?, ?, ?, ?, ?)")),
      reCheck_(Compile(L"INSERT INTO ReCheck (PerID, CheckIn, CheckOut) VALUES (?, ?, ?)")),
      reCheckWithId_(Compile(L"INSERT OR REPLACE INTO ReCheck (ID, PerID, CheckIn, CheckOut) VALUES (?, ?, ?, ?)")),
      period_(Compile(
          L"INSERT OR REPLACE INTO TimeTable (ID, Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, ValidCheckTime, "
          L"Reserved, AutoDeductBreakTime, BreakTimeStart, BreakTimeEnd, AllowLateMinutes, AllowEarlyLeaveMinutes, "
          L"ValidCheckTimeStart, ValidCheckTimeEnd, AllowPreFlexibleMinutes, AllowAfterFlexibleMinutes) VALUES (?, ?, "
          L"?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
      clearCycle_(Compile(L"DELETE FROM CycleTable WHERE ShiftID = ?")),
      cycleDay_(Compile(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES (1, ?, ?)")),
      clearPlan_(Compile(L"DELETE FROM AttendanceStatisicsDaily WHERE PerID = ? AND AttendanceDate = ?")),
      plan_(Compile(
          L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID, CycleTableIndexID) "
          L"VALUES (?, ?, ?, ?, 1)")) {}

// Each statement is reused for many rows, so every placeholder is bound again for each row; one
// left out could keep the value of the row before.
void CaseWriter::WriteWorld(const World& world) {
  for (const World::Device& d : world.devices) {
    device_.BindText(1, d.Mac);
    device_.BindInt(2, d.AttendanceFlag);
    device_.ExecuteDML();
  }
  for (const World::AccessRecord& r : world.accessRecords) {
    punch_.BindText(1, r.PersonnelID);
    punch_.BindText(2, r.CreateTime);
    punch_.BindInt(3, r.Status);
    punch_.BindText(4, r.DeviceMAC);
    punch_.ExecuteDML();
  }
  for (const World::Holiday& h : world.holidays) {
    holiday_.BindText(1, h.Name);
    holiday_.BindText(2, h.PeriodBegin);
    holiday_.BindText(3, h.PeriodEnd);
    holiday_.BindInt(4, h.Repeatability);
    holiday_.ExecuteDML();
  }
  for (const World::LeaveType& t : world.leaveTypes) {
    // An ID above 0 is stored as given; 0 or less leaves it out of the insert. `at` shifts the
    // other columns: with ID 5 the name is bound at 2, with ID 0 at 1.
    CppSQLite3Statement& st = t.ID > 0 ? leaveTypeWithId_ : leaveType_;
    int at = 1;
    if (t.ID > 0) st.BindInt(at++, t.ID);
    st.BindText(at, t.Name);
    st.ExecuteDML();
  }
  for (const World::Leave& l : world.leaves) {
    // Same choice as for leave types: with an ID PerID is bound at 2 and Remarks at 6, without one
    // at 1 and 5.
    CppSQLite3Statement& st = l.ID > 0 ? leaveWithId_ : leave_;
    int at = 1;
    if (l.ID > 0) st.BindInt(at++, l.ID);
    st.BindText(at++, l.PerID);
    st.BindInt(at++, l.Type);
    st.BindText(at++, l.StartTime);
    st.BindText(at++, l.EndTime);
    st.BindText(at, l.Remarks);
    st.ExecuteDML();
  }
  for (const World::ReCheck& r : world.reChecks) {
    // With an ID the texts go to 2, 3 and 4, without one to 1, 2 and 3.
    CppSQLite3Statement& st = r.ID > 0 ? reCheckWithId_ : reCheck_;
    int at = 1;
    if (r.ID > 0) st.BindInt(at++, r.ID);
    st.BindText(at++, r.PerID);
    st.BindText(at++, r.CheckIn);
    st.BindText(at, r.CheckOut);
    st.ExecuteDML();
  }
}

void CaseWriter::WritePlan(const Case& c) {
  const DailyStatisticsInfo& row = c.row;
  // Done even when TimeTableID is 0: the shift then has no cycle day left, which is how a row
  // without a period is expressed.
  clearCycle_.BindInt(1, row.ShiftID);
  clearCycle_.ExecuteDML();
  if (row.TimeTableID != 0) {
    const TimeTableInfo& tt = c.timetable;
    // Stored under the row's TimeTableID; the ID inside the case's timetable is not used here. A
    // period the database already has under that ID is replaced until the rollback.
    period_.BindInt(1, row.TimeTableID);
    period_.BindText(2, tt.Name);
    period_.BindInt(3, tt.Type);
    period_.BindText(4, tt.StartWorkTime);
    period_.BindText(5, tt.EndWorkTime);
    period_.BindText(6, tt.WorkPerDay);
    period_.BindText(7, tt.ValidCheckTime);
    // Extra has no column of its own name: it is stored in Reserved, the eighth column of the
    // statement.
    period_.BindText(8, tt.Extra);
    period_.BindInt(9, tt.AutoDeductBreakTime ? 1 : 0);
    period_.BindText(10, tt.BreakTimeStart);
    period_.BindText(11, tt.BreakTimeEnd);
    period_.BindInt(12, tt.AllowLateMinutes);
    period_.BindInt(13, tt.AllowEarlyLeaveMinutes);
    period_.BindText(14, tt.ValidCheckTimeStart);
    period_.BindText(15, tt.ValidCheckTimeEnd);
    period_.BindInt(16, tt.AllowPreFlexibleMinutes);
    period_.BindInt(17, tt.AllowAfterFlexibleMinutes);
    period_.ExecuteDML();
    // Links the shift's day 1 to the period just written.
    cycleDay_.BindInt(1, row.ShiftID);
    cycleDay_.BindInt(2, row.TimeTableID);
    cycleDay_.ExecuteDML();
  }
  // A row the database already holds for this person and day would make the reader return two, and
  // EvaluateCase accepts exactly one.
  clearPlan_.BindText(1, row.PerID);
  clearPlan_.BindText(2, row.AttendanceDate);
  clearPlan_.ExecuteDML();
  // The row's own ID is not written. Only person, schedule type, date and shift are bound; the
  // cycle day is the fixed 1.
  plan_.BindText(1, row.PerID);
  plan_.BindInt(2, c.scheduleType);
  plan_.BindText(3, row.AttendanceDate);
  plan_.BindInt(4, row.ShiftID);
  plan_.ExecuteDML();
}

// Converts to UTF-8 and escapes quotes, backslashes and control characters, so a text cannot break
// the JSON of its line.
std::string Quoted(const CString& text) { return Json::valueToQuotedString(text.ToUtf8().c_str()); }

// Turns an id back into JSON text, so that a number stays a number and a text keeps its quotes.
std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Evaluates the case in a transaction that is rolled back afterwards.
DailyStatisticsInfo EvaluateCase(const Case& c, CasePath how, CaseWriter& writer) {
  auto db = GetThreadDB();
  // Opened before the first insert, so that the rollback takes back everything the case writes,
  // including shipped rows it replaced.
  db->ExecuteDML(L"BEGIN");
  try {
    writer.WriteWorld(c.world);
    DailyStatisticsInfo row;
    // This path hands row and timetable straight to the evaluation, so no plan is written. The
    // other one stores them and lets the reports' reader find them, which also exercises the
    // lookup by date, person and cycle day.
    if (how == CasePath::kPerRow) {
      row = c.row;
      CAttendanceStatistics::GetInstance()->EvaluateDailyStatistics(row, c.timetable, c.scheduleType, CString());
    } else {
      writer.WritePlan(c);
      std::vector<DailyStatisticsInfo> rows;
      // The same date as first and last day, together with the person, narrows the result to the
      // case's own row.
      CAttendanceStatistics::GetInstance()->GetAllDailyStatistics(&rows, c.row.AttendanceDate, c.row.AttendanceDate,
                                                                  c.row.PerID, CString());
      // Zero rows would leave nothing to return, and several would leave open which one is meant.
      // The throw lands in the handler below, so the transaction is rolled back here too.
      if (rows.size() != 1) {
        throw std::runtime_error("the reports' reader found " + std::to_string(rows.size()) +
                                 " rows for the case with id " + Compact(c.id));
      }
      row = std::move(rows.front());
    }
    // The result is already held in memory, so it survives the rollback.
    db->ExecuteDML(L"ROLLBACK");
    return row;
  } catch (...) {
    // The transaction has to end on this path as well, or the next BEGIN on the connection would
    // fail. A failing rollback is swallowed so that it does not replace the error that led here.
    try {
      db->ExecuteDML(L"ROLLBACK");
    } catch (const CppSQLite3Exception&) {
      // The first error is the one reported.
    }
    // Rethrows the original exception with its type, by which RunCaseFile chooses message and
    // return value.
    throw;
  }
}

// A private folder holding the run's copy of the database as DB/ORVO.db,
// opened as the calling thread's connection; removed with the object.
class CaseDatabase {
 public:
  explicit CaseDatabase(const std::string& databaseFile) {
    // mkdtemp writes the real name over the six X in place, so it needs a writable string;
    // afterwards `pattern` holds the folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvo-attendance-case-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    // copy_file does not create folders, so DB must exist first.
    std::filesystem::create_directories(folder_ / "DB");
    std::filesystem::copy_file(databaseFile, folder_ / "DB" / "ORVO.db");
    // Makes the program appear to lie in the private folder; the executable itself need not exist
    // there.
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((folder_ / "orvo-attendance-cases").string()));
    // Drops a connection the thread may already have, so that the next GetThreadDB opens one under
    // the new program path. It has to follow the change of path.
    CloseThreadDB();
  }
  // Closes the connection before its file is deleted. Statements compiled on it must be gone by
  // then, which is why RunCaseFile declares the writer after this object.
  ~CaseDatabase() {
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  CaseDatabase(const CaseDatabase&) = delete;
  CaseDatabase& operator=(const CaseDatabase&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace

// ------------------------------------------------------------ case reader

// Characters of the file one at a time, and the text of one JSON value as it
// stands (its syntax is checked where it is parsed).
class CaseReader::Scanner {
 public:
  // Works on the stream's buffer, which it does not own: the stream must outlive the scanner.
  explicit Scanner(std::istream& in) : buf_(in.rdbuf()) {}

  // Looks at the next character without taking it. Bytes come back as 0 to 255, and a stream
  // without a buffer reads as empty.
  int Peek() { return buf_ ? buf_->sgetc() : kEnd; }
  int Get() { return buf_ ? buf_->sbumpc() : kEnd; }
  void SkipSpace() {
    while (IsSpace(Peek())) Get();
  }
  // A UTF-8 byte order mark at the start of the file.
  void SkipByteOrderMark() {
    // A file without the mark is left untouched. Once the first byte matches, the other two must
    // follow, since no JSON text starts with that byte.
    if (Peek() != 0xEF) return;
    Get();
    if (Get() != 0xBB || Get() != 0xBF) throw CaseError("not JSON: the file starts with a broken byte order mark");
  }
  // Takes the next character (after space), which must be `expected`.
  void Expect(char expected) {
    // Space before the character is dropped, but space after it is left for the next call.
    SkipSpace();
    const int c = Get();
    if (c != expected) {
      throw CaseError(std::string("not JSON: '") + expected + "' is expected" +
                      (c == kEnd ? " where the file ends" : ""));
    }
  }
  // The text of the value that starts here (after space).
  std::string Value() {
    // Only finds where the value ends, so that the parser gets one value at a time instead of the
    // whole file.
    SkipSpace();
    std::string text;
    int c = Peek();
    if (c == kEnd) throw CaseError("not JSON: the file ends where a value is expected");
    if (c == '{' || c == '[') {
      // Counts both kinds of bracket together: {"a":[1]} goes 1, 2, 1, 0 and ends there. A
      // mismatched pair such as [} also ends at 0 and is then turned down by the parser.
      int depth = 0;
      do {
        c = Get();
        if (c == kEnd) throw CaseError("not JSON: the file ends inside a value");
        text += static_cast<char>(c);
        if (c == '"') {
          // Takes the text whole, so that brackets inside it are not counted.
          StringRest(&text);
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          --depth;
        }
      } while (depth > 0);
    } else if (c == '"') {
      text += static_cast<char>(Get());
      StringRest(&text);
    } else {
      // A number or a word such as true runs up to the next delimiter, which stays unread: "12,"
      // gives "12" and leaves the comma for the caller.
      while ((c = Peek()) != kEnd && !IsSpace(c) && c != ',' && c != ']' && c != '}' && c != ':') {
        text += static_cast<char>(Get());
      }
      // Nothing was taken because a delimiter stands where the value should be, as in [1,].
      if (text.empty()) throw CaseError(std::string("not JSON: a value is expected before '") + char(c) + "'");
    }
    return text;
  }

 private:
  // The rest of a string whose opening quote is in `text`.
  void StringRest(std::string* text) {
    for (;;) {
      const int c = Get();
      if (c == kEnd) throw CaseError("not JSON: the file ends inside a text");
      *text += static_cast<char>(c);
      if (c == '\\') {
        const int escaped = Get();
        if (escaped == kEnd) throw CaseError("not JSON: the file ends inside a text");
        *text += static_cast<char>(escaped);
      } else if (c == '"') {
        return;
      }
    }
  }

  std::streambuf* buf_;
};

CaseReader::CaseReader(std::istream& in) : scanner_(std::make_unique<Scanner>(in)) {
  Json::CharReaderBuilder builder;
  // Strict settings: comments, text after a value and repeated keys inside an object are errors.
  // failIfExtra matters because Value() cuts by simple rules and relies on the parser to refuse a
  // piece that holds more than one value.
  builder["allowComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  json_.reset(builder.newCharReader());
}

// Defined here, where Scanner is a complete type, as the unique_ptr needs for deleting it.
CaseReader::~CaseReader() = default;

// Fills *c with the next case and returns true, or returns false at the end of the file. The
// position is kept in state_ between calls: kStart, kMembers, kCases while elements remain,
// kMembers again for what follows the array, then kDone. Faults in a later part of the file
// surface only when reading gets there, so a caller must read to the end to know that the file is
// good.
bool CaseReader::Next(Case* c) {
  Scanner& s = *scanner_;
  // Parses the text of one value; `where` names it in a message.
  const auto parse = [&](const std::string& text, const std::string& where) {
    Json::Value value;
    std::string errors;
    if (!json_->parse(text.data(), text.data() + text.size(), &value, &errors)) {
      throw CaseError("not JSON: " + where + ": " + errors);
    }
    return value;
  };
  for (;;) {
    switch (state_) {
      case State::kDone:
        return false;
      case State::kStart:
        s.SkipByteOrderMark();
        s.SkipSpace();
        // Parsed before it is refused, so that broken text is reported as not JSON and only a
        // well-formed value as the wrong type.
        if (s.Peek() != '{') {
          parse(s.Value(), "file");
          throw CaseError("file: an object is expected");
        }
        s.Get();
        state_ = State::kMembers;
        break;
      case State::kMembers: {
        s.SkipSpace();
        if (s.Peek() == '}') {
          s.Get();
          s.SkipSpace();
          // Set before the checks, so that any further call returns false.
          state_ = State::kDone;
          if (s.Peek() != kEnd) throw CaseError("not JSON: text follows the file's object");
          // These two wait until the object is closed: a syntax error further on in the file is
          // reported ahead of a missing "cases" or an unknown key.
          if (!sawCases_) throw CaseError("file.cases: missing");
          if (!unknownKey_.empty()) throw CaseError("file." + unknownKey_ + ": unknown key");
          return false;
        }
        // Required before every member but the first. After a trailing comma the closing brace is
        // met where a name must stand, and is refused below.
        if (!firstMember_) s.Expect(',');
        firstMember_ = false;
        s.SkipSpace();
        if (s.Peek() != '"') throw CaseError("not JSON: a member name is expected in the file's object");
        // Parsed as JSON rather than compared raw, so a name written with escapes is recognised
        // too.
        const std::string key = parse(s.Value(), "file").asString();
        s.Expect(':');
        s.SkipSpace();
        if (key != "cases") {
          // The value is still parsed for its syntax. Only the first unknown name is kept for the
          // message at the end.
          parse(s.Value(), "file." + key);
          if (unknownKey_.empty()) unknownKey_ = key;
          break;
        }
        // The parser's check for repeated keys does not see this one, because the file's outer
        // object is never parsed as a whole.
        if (sawCases_) throw CaseError("not JSON: file.cases: a second member of that name");
        sawCases_ = true;
        if (s.Peek() != '[') {
          parse(s.Value(), "file.cases");
          throw CaseError("file.cases: an array is expected");
        }
        // Takes only the bracket; the elements follow one per call, so the array is never held in
        // memory whole.
        s.Get();
        state_ = State::kCases;
        firstCase_ = true;
        break;
      }
      case State::kCases: {
        s.SkipSpace();
        if (s.Peek() == kEnd) throw CaseError("not JSON: the file ends inside file.cases");
        if (s.Peek() == ']') {
          s.Get();
          // Back to the outer object, since other members or its closing brace must still be read.
          state_ = State::kMembers;
          break;
        }
        // Required before every case but the first. After a trailing comma Value() meets the
        // closing bracket and reports the missing value.
        if (!firstCase_) s.Expect(',');
        firstCase_ = false;
        // Counts from 0 across calls; the name leads every message about this case, from syntax to
        // unknown keys.
        const std::string where = "cases[" + std::to_string(index_++) + "]";
        *c = ReadCase(parse(s.Value(), where), where);
        return true;
      }
    }
  }
}

// ------------------------------------------------------------ the run

std::string ResultLine(const Json::Value& id, const DailyStatisticsInfo& row) {
  // Put together by hand so that the keys keep this order; a Json::Value would sort them by name.
  std::string line = "{\"id\":" + Compact(id);
  // Pointers into the row, which avoids copying the texts and is fine because the row outlives the
  // loop.
  const std::pair<const char*, const CString*> texts[] = {
      {"CheckIn", &row.CheckIn},    {"CheckOut", &row.CheckOut}, {"Attendance", &row.Attendance},
      {"Work", &row.Work},          {"Late", &row.Late},         {"LeaveEarly", &row.LeaveEarly},
      {"Absent", &row.Absent},      {"Overtime", &row.Overtime}, {"AskForLeave", &row.AskForLeave},
      {"LeaveType", &row.LeaveType}};
  for (const auto& [key, value] : texts) line += std::string(",\"") + key + "\":" + Quoted(*value);
  // Written as a bare number, unlike the texts above.
  line += ",\"Status\":" + std::to_string(row.Status) + "}";
  return line;
}

// Returns 0 when all cases were evaluated, 2 when the case file cannot be read or is faulty, and 1
// when the database or the evaluation fails. Results go to `out`, messages to `err`. If a later
// case fails, the lines of the earlier ones have already been written.
int RunCaseFile(const std::string& path, const std::string& databaseFile, CasePath how, std::ostream& out,
                std::ostream& err) {
  const std::string name = "orvo-attendance-cases";
  // The whole file is checked before any case is evaluated.
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      err << name << ": " << path << ": cannot be read\n";
      return 2;
    }
    try {
      CaseReader reader(in);
      Case c;
      // Each case is read and dropped; only the errors matter in this pass. It keeps a fault in
      // the last case from showing up after results were already written.
      while (reader.Next(&c)) {
      }
    } catch (const CaseError& e) {
      err << name << ": " << path << ": " << e.what() << "\n";
      return 2;
    }
    if (in.bad()) {
      err << name << ": " << path << ": cannot be read\n";
      return 2;
    }
  }
  if (!std::filesystem::is_regular_file(databaseFile)) {
    err << name << ": no database to copy at " << databaseFile << "\n";
    return 1;
  }
  try {
    // The order counts: the copy must be in place before the writer compiles its statements, and
    // on leaving the block the writer goes first, before the connection is closed and the folder
    // removed.
    CaseDatabase database(databaseFile);
    CaseWriter writer;
    // A new stream and reader start again from the first byte; the ones used for checking are at
    // their end.
    std::ifstream in(path, std::ios::binary);
    CaseReader reader(in);
    Case c;
    while (reader.Next(&c)) out << ResultLine(c.id, EvaluateCase(c, how, writer)) << "\n";
  } catch (const CaseError& e) {
    // The file changed after it was checked.
    err << name << ": " << path << ": " << e.what() << "\n";
    return 2;
  } catch (const CppSQLite3Exception& e) {
    err << name << ": database error: " << orvo::text::WideToUtf8(e.errorMessage()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    // Covers a temporary folder or copy that cannot be made, and a case for which the reports'
    // reader did not find exactly one row.
    err << name << ": " << e.what() << "\n";
    return 1;
  }
  out.flush();
  return 0;
}

}  // namespace orvo::attendance::cases
