#include "tools/attendancecases/CaseRunner.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>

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
  Members(const Json::Value& value, std::string where) : value_(value), where_(std::move(where)) {
    if (!value.isObject()) throw CaseError(where_ + ": an object is expected");
  }

  void Text(const char* key, CString* out) {
    if (const Json::Value* v = Take(key)) {
      if (!v->isString()) Fail(key, "a text is expected");
      *out = CString(orvo::text::Utf8ToWide(v->asString()));
    }
  }

  void Int(const char* key, int* out) {
    if (const Json::Value* v = Take(key)) {
      if (!v->isInt()) Fail(key, "a whole number is expected");
      *out = v->asInt();
    }
  }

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
    if (const Json::Value* v = Take(key)) {
      if (!v->isArray()) Fail(key, "an array is expected");
      for (Json::ArrayIndex i = 0; i < v->size(); ++i)
        read((*v)[i], where_ + "." + key + "[" + std::to_string(i) + "]");
    }
  }

  const Json::Value* Take(const char* key) {
    taken_.insert(key);
    return value_.isMember(key) ? &value_[key] : nullptr;
  }

  void Finish() const {
    for (const std::string& key : value_.getMemberNames()) {
      if (!taken_.count(key)) throw CaseError(where_ + "." + key + ": unknown key");
    }
  }

  const std::string& where() const { return where_; }

 private:
  [[noreturn]] void Fail(const char* key, const char* what) const { throw CaseError(where_ + "." + key + ": " + what); }

  const Json::Value& value_;
  std::string where_;
  std::set<std::string> taken_;
};

void ReadRow(const Json::Value& value, const std::string& where, DailyStatisticsInfo* row) {
  Members m(value, where);
  m.Int("ID", &row->ID);
  m.Text("PerID", &row->PerID);
  m.Text("AttendanceDate", &row->AttendanceDate);
  m.Int("ShiftID", &row->ShiftID);
  m.Int("TimeTableID", &row->TimeTableID);
  m.Finish();
}

void ReadTimetable(const Json::Value& value, const std::string& where, TimeTableInfo* tt) {
  Members m(value, where);
  m.Int("ID", &tt->ID);
  m.Text("Name", &tt->Name);
  m.Int("Type", &tt->Type);
  m.Text("StartWorkTime", &tt->StartWorkTime);
  m.Text("EndWorkTime", &tt->EndWorkTime);
  m.Text("WorkPerDay", &tt->WorkPerDay);
  m.Text("ValidCheckTime", &tt->ValidCheckTime);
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

// Runs one bound insert; `bind` binds its placeholders.
template <class Bind>
void Insert(const wchar_t* sql, Bind bind) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  bind(st);
  st.ExecuteDML();
}

// An insert that names the ID column only when the row has an ID.
template <class Bind>
void InsertWithId(int id, const wchar_t* withId, const wchar_t* withoutId, Bind bind) {
  if (id > 0) {
    Insert(withId, [&](CppSQLite3Statement& st) {
      st.BindInt(1, id);
      bind(st, 2);
    });
  } else {
    Insert(withoutId, [&](CppSQLite3Statement& st) { bind(st, 1); });
  }
}

std::string Quoted(const CString& text) { return Json::valueToQuotedString(text.ToUtf8().c_str()); }

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A private folder holding DB/ORVO.db, removed with the object.
class CaseFolder {
 public:
  explicit CaseFolder(const std::string& databaseFile) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvo-attendance-case-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "DB");
    std::filesystem::copy_file(databaseFile, folder_ / "DB" / "ORVO.db");
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((folder_ / "orvo-attendance-cases").string()));
    ReleaseThreadDBForTesting();
  }
  ~CaseFolder() {
    ReleaseThreadDBForTesting();
    orvo::process::SetExecutablePathForTesting(L"");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  CaseFolder(const CaseFolder&) = delete;
  CaseFolder& operator=(const CaseFolder&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::vector<Case> ParseCases(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  Json::Value root;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errors)) throw CaseError("not JSON: " + errors);
  Members file(root, "file");
  std::vector<Case> cases;
  const Json::Value* list = file.Take("cases");
  if (!list) throw CaseError("file.cases: missing");
  if (!list->isArray()) throw CaseError("file.cases: an array is expected");
  file.Finish();
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    Members m((*list)[i], "cases[" + std::to_string(i) + "]");
    Case c;
    if (const Json::Value* id = m.Take("id")) c.id = *id;
    if (const Json::Value* row = m.Take("row")) ReadRow(*row, m.where() + ".row", &c.row);
    m.Int("schedule_type", &c.scheduleType);
    if (const Json::Value* tt = m.Take("timetable")) ReadTimetable(*tt, m.where() + ".timetable", &c.timetable);
    if (const Json::Value* world = m.Take("world")) ReadWorld(*world, m.where() + ".world", &c.world);
    m.Finish();
    cases.push_back(std::move(c));
  }
  return cases;
}

void LoadWorld(const World& world) {
  for (const World::Device& d : world.devices) {
    Insert(L"INSERT INTO Devices (Mac, AttendanceFlag) VALUES (?, ?)", [&](CppSQLite3Statement& st) {
      st.BindText(1, d.Mac);
      st.BindInt(2, d.AttendanceFlag);
    });
  }
  for (const World::AccessRecord& r : world.accessRecords) {
    Insert(L"INSERT INTO AccessRecord (PersonnelID, CreateTime, Status, DeviceMAC) VALUES (?, ?, ?, ?)",
           [&](CppSQLite3Statement& st) {
             st.BindText(1, r.PersonnelID);
             st.BindText(2, r.CreateTime);
             st.BindInt(3, r.Status);
             st.BindText(4, r.DeviceMAC);
           });
  }
  for (const World::Holiday& h : world.holidays) {
    Insert(L"INSERT INTO Holiday (Name, PeriodBegin, PeriodEnd, Repeatability) VALUES (?, ?, ?, ?)",
           [&](CppSQLite3Statement& st) {
             st.BindText(1, h.Name);
             st.BindText(2, h.PeriodBegin);
             st.BindText(3, h.PeriodEnd);
             st.BindInt(4, h.Repeatability);
           });
  }
  for (const World::LeaveType& t : world.leaveTypes) {
    InsertWithId(t.ID, L"INSERT OR REPLACE INTO LeaveType (ID, Name) VALUES (?, ?)",
                 L"INSERT INTO LeaveType (Name) VALUES (?)",
                 [&](CppSQLite3Statement& st, int first) { st.BindText(first, t.Name); });
  }
  for (const World::Leave& l : world.leaves) {
    InsertWithId(
        l.ID, L"INSERT OR REPLACE INTO Leave (ID, PerID, Type, StartTime, EndTime, Remarks) VALUES (?, ?, ?, ?, ?, ?)",
        L"INSERT INTO Leave (PerID, Type, StartTime, EndTime, Remarks) VALUES (?, ?, ?, ?, ?)",
        [&](CppSQLite3Statement& st, int first) {
          st.BindText(first, l.PerID);
          st.BindInt(first + 1, l.Type);
          st.BindText(first + 2, l.StartTime);
          st.BindText(first + 3, l.EndTime);
          st.BindText(first + 4, l.Remarks);
        });
  }
  for (const World::ReCheck& r : world.reChecks) {
    InsertWithId(r.ID, L"INSERT OR REPLACE INTO ReCheck (ID, PerID, CheckIn, CheckOut) VALUES (?, ?, ?, ?)",
                 L"INSERT INTO ReCheck (PerID, CheckIn, CheckOut) VALUES (?, ?, ?)",
                 [&](CppSQLite3Statement& st, int first) {
                   st.BindText(first, r.PerID);
                   st.BindText(first + 1, r.CheckIn);
                   st.BindText(first + 2, r.CheckOut);
                 });
  }
}

std::string ResultLine(const Json::Value& id, const DailyStatisticsInfo& row) {
  std::string line = "{\"id\":" + Compact(id);
  const std::pair<const char*, const CString*> texts[] = {
      {"CheckIn", &row.CheckIn},    {"CheckOut", &row.CheckOut}, {"Attendance", &row.Attendance},
      {"Work", &row.Work},          {"Late", &row.Late},         {"LeaveEarly", &row.LeaveEarly},
      {"Absent", &row.Absent},      {"Overtime", &row.Overtime}, {"AskForLeave", &row.AskForLeave},
      {"LeaveType", &row.LeaveType}};
  for (const auto& [key, value] : texts) line += std::string(",\"") + key + "\":" + Quoted(*value);
  line += ",\"Status\":" + std::to_string(row.Status) + "}";
  return line;
}

int RunCaseFile(const std::string& path, const std::string& databaseFile, std::ostream& out, std::ostream& err) {
  const std::string name = "orvo-attendance-cases";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << name << ": " << path << ": cannot be read\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<Case> cases;
  try {
    cases = ParseCases(text.str());
  } catch (const CaseError& e) {
    err << name << ": " << path << ": " << e.what() << "\n";
    return 2;
  }
  if (!std::filesystem::is_regular_file(databaseFile)) {
    err << name << ": no database to copy at " << databaseFile << "\n";
    return 1;
  }
  try {
    for (Case& c : cases) {
      CaseFolder folder(databaseFile);
      LoadWorld(c.world);
      CAttendanceStatistics::GetInstance()->EvaluateDailyStatistics(c.row, c.timetable, c.scheduleType);
      out << ResultLine(c.id, c.row) << "\n";
    }
  } catch (const CppSQLite3Exception& e) {
    err << name << ": database error: " << orvo::text::WideToUtf8(e.errorMessage()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << name << ": " << e.what() << "\n";
    return 1;
  }
  out.flush();
  return 0;
}

}  // namespace orvo::attendance::cases
