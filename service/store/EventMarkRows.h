#pragma once
// The rows of table EventMarks: the marks of stored events whose answers may
// not have reached their devices (CEventMarks keeps them in memory and
// decides; this is only how they are read and written). A row holds the
// device's key (its MAC in upper case) and the event's Seq, Time and digest;
// its ID orders the rows of a device as their events were stored. The
// statements run on the connection given, inside its open transaction.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/store/EventMark.h"

struct sqlite3;
struct sqlite3_stmt;

namespace svc {

class CEventMarkRows {
 public:
  // Prepares the statements on the connection; Usable() tells whether it
  // could (the table may be missing or unreadable: said once).
  explicit CEventMarkRows(sqlite3* db);
  ~CEventMarkRows();
  CEventMarkRows(const CEventMarkRows&) = delete;
  CEventMarkRows& operator=(const CEventMarkRows&) = delete;

  bool Usable() const { return usable_; }

  struct Row {
    int64_t id = 0;
    EventMark mark;
  };
  // The device's newest rows, at most `most`, oldest first. False when they
  // could not be read (said once); throws when another connection's lock
  // kept them from being read.
  bool ReadDevice(const std::string& key, size_t most, std::vector<Row>* rows);
  // Each of these throws a CppSQLite3Exception when its statement fails
  // (counted as the database layer counts its failures, so that another
  // connection's lock makes the transaction busy): the transaction is to be
  // rolled back.
  // Writes a row; its ID.
  int64_t Insert(const std::string& key, const EventMark& mark);
  // Deletes the rows with IDs from..to (a run of consecutive rows).
  void DeleteRange(int64_t from, int64_t to);
  // Deletes the device's oldest rows older than the row with ID `below`,
  // `most` of them at most; the number deleted (fewer than `most`: none of
  // them is left).
  size_t DeleteOldest(const std::string& key, int64_t below, size_t most);
  // True when the row with that ID holds that mark of that device (a
  // deleted device's rows are gone with it).
  bool Holds(int64_t id, const std::string& key, const EventMark& mark);
  // The ID of the device's Devices row (its MAC as the table holds it, or
  // in upper case: the key); 0 when there is none or it cannot be read. A
  // device deleted and registered again has another.
  int64_t Registration(const std::string& key, const std::string& mac);

 private:
  void Step(sqlite3_stmt* stmt, const char* what);

  sqlite3* db_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* deleteRange_ = nullptr;
  sqlite3_stmt* deleteOldest_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* readDevice_ = nullptr;
  sqlite3_stmt* registration_ = nullptr;
  bool usable_ = false;
};

}  // namespace svc
