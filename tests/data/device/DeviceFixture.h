/*
 * Gives the device tests a fresh program folder, rows added by plain SQL and short helpers to
 * compare results by ID. The folder is a member, so it exists before a derived class's SetUp adds
 * its devices.
 */
#pragma once
// A fresh database with a few devices for the device store's tests.
#include <gtest/gtest.h>

#include "core/db/DbUtil.h"
#include "data/device/DeviceManager.h"
#include "tests/core/db/TempProgramFolder.h"

namespace orvo::testing {

struct DeviceRow {
  int state;
  const wchar_t* ip;
  const wchar_t* mac;
  const wchar_t* name;
  const wchar_t* firmware;
  const wchar_t* model;  // null: no model recorded
  int dataType;
};

class DeviceStoreTest : public ::testing::Test {
 protected:
  CDeviceManager* Devices() { return CDeviceManager::GetInstance(); }

  int AddDevice(const DeviceRow& row) {
    CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(
        L"INSERT INTO Devices (State, IP, Mac, LocationName, Firmware, Model, DataType) VALUES (?, ?, ?, ?, ?, ?, ?)");
    stmt.BindInt(1, row.state);
    stmt.BindText(2, row.ip);
    stmt.BindText(3, row.mac);
    stmt.BindText(4, row.name);
    stmt.BindText(5, row.firmware);
    // A parameter that is never bound is NULL in SQLite, which is how a row without a model is
    // made.
    if (row.model) stmt.BindText(6, row.model);
    stmt.BindInt(7, row.dataType);
    stmt.ExecuteDML();
    return static_cast<int>(GetThreadDB()->LastInsertRowId());
  }

  // Returns the first column of the first row, so it can also read a single number such as a flag.
  static int Count(const CString& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
    return QueryFirstInt(q);
  }

  static void Exec(const CString& sql) { GetThreadDB()->ExecuteDML(sql); }

  template <typename Row>
  static std::vector<int> Ids(const std::vector<Row>& rows) {
    std::vector<int> ids;
    for (const Row& r : rows) ids.push_back(r.ID);
    return ids;
  }

  // Takes over the list and frees it after collecting the IDs; the caller must not use head
  // afterwards. A null head gives an empty result.
  static std::vector<int> Ids(DeviceInfo* head) {
    std::vector<int> ids;
    for (DeviceInfo* d = head; d; d = d->Next) ids.push_back(d->ID);
    CDeviceManager::GetInstance()->FreeDeviceList(head);
    return ids;
  }

  TempProgramFolder folder_;
};

}  // namespace orvo::testing
