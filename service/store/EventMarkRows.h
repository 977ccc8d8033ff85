#pragma once
// The rows of table EventMarks: the marks of stored events whose answers may
// not have reached their devices (CEventMarks keeps them in memory and
// decides; this is only how they are read and written). A row holds the
// device's key (its MAC in upper case) and the event's Seq, Time and digest;
// its ID orders the rows of a device as their events were stored. The
// statements run on the connection given, inside its open transaction.
//
// A transaction's first row is written at once; the rows after it are
// numbered as the table would number them (one above the row before) and
// written together, many to a statement, before anything else reads or
// deletes rows they may be among, and at the latest by Flush, which is to
// come before the commit: a statement of its own for each row would cost
// more than the row (the table's numbering alone).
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
  // Prepares the statement that writes a row on the connection; Usable()
  // tells whether it could (the table may be missing or unreadable: said
  // once). The others are prepared when first used (most transactions only
  // write rows).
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
  // A transaction begins: the rows kept from one that was not committed
  // are let go, and its first row is written at once.
  void Begin();
  // Writes a row (or keeps it to be written: see above); its ID.
  int64_t Insert(const std::string& key, const EventMark& mark);
  // Writes the rows kept; before the commit.
  void Flush();
  // Deletes the rows with IDs from..to (a run of consecutive rows).
  void DeleteRange(int64_t from, int64_t to);
  // Deletes the device's oldest rows older than the row with ID `below`,
  // `most` of them at most; the number deleted (fewer than `most`: none of
  // them is left).
  size_t DeleteOldest(const std::string& key, int64_t below, size_t most);
  // True when the row with that ID holds that mark of that device (a
  // deleted device's rows are gone with it). Throws when its statement
  // cannot be prepared.
  bool Holds(int64_t id, const std::string& key, const EventMark& mark);
  // The ID of the device's Devices row (its MAC as the table holds it, or
  // in upper case: the key); 0 when there is none or it cannot be read. A
  // device deleted and registered again has another.
  int64_t Registration(const std::string& key, const std::string& mac);

 private:
  void Step(sqlite3_stmt* stmt, const char* what);
  // The statement, prepared now if it was not; SQLite's code when it cannot
  // be (stmt stays null).
  int Prepare(sqlite3_stmt*& stmt, const char* sql);
  // The same, throwing when it cannot be prepared.
  sqlite3_stmt* Prepared(sqlite3_stmt*& stmt, const char* sql);
  // Writes the rows kept when one with an ID from..to is among them.
  void FlushWithin(int64_t from, int64_t to);

  struct Kept {
    int64_t id = 0;
    std::string key;
    EventMark mark;
  };

  sqlite3* db_;
  sqlite3_stmt* insert_ = nullptr;
  // Rows with their IDs, kKeptAtOnce of them a statement, when at least
  // kKeptTogetherFrom are written at once.
  static constexpr size_t kKeptAtOnce = 16;
  static constexpr size_t kKeptTogetherFrom = 32;
  sqlite3_stmt* insertKept_ = nullptr;
  sqlite3_stmt* deleteRange_ = nullptr;
  sqlite3_stmt* deleteOldest_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* readDevice_ = nullptr;
  sqlite3_stmt* registration_ = nullptr;
  bool usable_ = false;
  // The rows of this transaction not written yet, in ID order, and the ID
  // of its next row (0: none written yet in this transaction).
  std::vector<Kept> kept_;
  int64_t nextId_ = 0;
};

}  // namespace svc
