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
// reading the array again from its start. The reader touches no database
// and no state of the calling thread: a caller may run it on a thread of
// its own, stop early by calling Stop (from any thread) or by destroying it;
// the reading thread's read stop (CReadStopScope) stops it too.
#include <cstdint>
#include <memory>

#include "platform/mfc/CString.h"
#include "service/protocol/Aes.h"
#include "service/store/ServiceRecords.h"

class CJsonArrayFile;

class CRecordFileReader {
 public:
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
  // objects give no record. False after the last record, and when the file
  // can no longer be read, no longer reads as at Check (Failed) or Stop was
  // called (Stopped).
  bool Next(ServiceAccessRecord* record);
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
