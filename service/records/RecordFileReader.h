#pragma once
// Reads an uploaded file of access records (SyncActivity) with memory
// bounded whatever its size, giving what ImportAccessRecordFile reads of
// it. The file is taken as the import has always taken it: an encrypted
// data file is read in its plain content (never written anywhere), any
// other file as it is; it is a record file when it holds a JSON document
// (as CJsonStreamReader takes one), and its records are the elements of
// the root object's last "Records" member when that is an array (none
// otherwise).
//
// Check reads the whole file once; Next then gives the records in order,
// reading the array again from its start, as far as a budget of bytes lets
// it at a time, whatever the file holds between two records. The reader
// touches no database and no state of the calling thread: a caller may run
// it on a thread of its own, stop early by calling Stop (from any thread) or
// by destroying it; the reading thread's read stop (CReadStopScope) stops it
// too.
#include <cstdint>
#include <memory>

#include "platform/mfc/CString.h"
#include "service/protocol/Aes.h"
#include "service/store/ServiceRecords.h"

class CJsonArrayFile;

class CRecordFileReader {
 public:
  enum class Read {
    kRecord,  // a record was given
    kMore,    // the budget ran out before the next record: call again with more
    kEnd,     // after the last record, or Failed, or Stopped
  };
  // What the worker lets Next read of a file between two looks at its clock.
  // Whatever a file holds, its bytes are walked at 35 MB/s or more (the
  // slowest are arrays of one-digit numbers or short reals, measured on an
  // 8-core machine kept busy by other builds), so half a millisecond at most.
  static constexpr uint64_t kWalkBudget = uint64_t{16} << 10;

  enum class CheckResult {
    kRecordFile,     // Next gives its records (RecordCount of them, maybe none)
    kNotRecordFile,  // no JSON document: the import refuses it
    kTooDeep,        // nested deeper than the whole-document parser goes (it throws there)
    kUnreadable,     // the file cannot be opened or read
    kStopped,        // Stop was called
  };

  CRecordFileReader(const CString& path, const CString& mac);
  // A file open already (CRegularFile): the reader takes the descriptor
  // over.
  CRecordFileReader(int fd, const CString& mac);
  ~CRecordFileReader();
  CRecordFileReader(const CRecordFileReader&) = delete;
  CRecordFileReader& operator=(const CRecordFileReader&) = delete;

  CheckResult Check();
  // After kRecordFile: how many records Next gives.
  uint64_t RecordCount() const { return count_; }
  // What the file is (after Check opened it): an encrypted data file, or
  // one read as it is.
  AesDataFileKind Kind() const;

  // The next record, filled as the import fills it before looking up the
  // person: DeviceMAC (the MAC given), PersonnelID ("PerID"), Snapshot
  // ("PicName"), RelayFlag ("Relay"), SecurityRelayFlag ("SecurityRelay")
  // from string members (a text that does not fit leaves the field
  // empty), CreateTime (atoi of "Time" when it is a string), Status
  // ("Response"), AccessMode ("AccessMode") when they are 32-bit integers
  // (0 otherwise) and VerificationMode (FileVerificationMode of "Type");
  // DepartmentID and UserName are left 0 and empty. Elements that are not
  // objects give no record. kEnd after the last record, and when the file
  // can no longer be read, no longer reads as at Check (Failed) or Stop was
  // called (Stopped).
  // The call takes at most *budget bytes of the file (and the few of a
  // short token it began), and takes what it took off *budget: kMore when
  // it ran out before a record was whole (a next call with more goes on
  // where it stopped). Without a budget the file is read to the next record.
  Read Next(ServiceAccessRecord* record, uint64_t* budget);
  // The next record, read without a budget: false for kEnd.
  bool Next(ServiceAccessRecord* record) { return Next(record, nullptr) == Read::kRecord; }
  bool Failed() const { return failed_; }

  void Stop();
  bool Stopped() const;

 private:
  struct Fields;
  std::unique_ptr<CJsonArrayFile> file_;
  std::unique_ptr<Fields> fields_;
  CString mac_;
  uint64_t count_ = 0;
  bool hasArray_ = false;
  bool started_ = false;
  bool failed_ = false;
};
