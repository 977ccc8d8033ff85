#pragma once
// What the writers of the devices' data files share: writing a file whole
// or not at all, its encrypted copy, the service's own address in the
// files' TFTP addresses, and the check of the MAC texts that name the
// devices' download folders.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "core/db/CppSQLite3.h"
#include "core/util/StringUtil.h"
#include "platform/mfc/CString.h"
#include "service/datafile/StyledJson.h"

// A column text into a fixed UTF-8 field of a file record: "" for null, cut
// to the field (with its terminator) when longer.
template <size_t N>
void CopyUtf8(char (&field)[N], const wchar_t* value) {
  field[0] = 0;
  if (value != nullptr) WideToUtf8(value, field, static_cast<int>(N));
}

// A data file being written, piece by piece: the pieces go to a temporary
// file beside the path that Commit then renames over it, so that a device
// never fetches half a file and a failed write leaves the old file. The
// temporary file is removed when the output is dropped uncommitted (a
// failure, or an exception while the content is gathered).
class DataFileOutput {
 public:
  // Creates the temporary file; when it cannot, logs "<function>:Open
  // failed." and IsOpen is false.
  DataFileOutput(const CString& path, const wchar_t* function);
  ~DataFileOutput();
  DataFileOutput(const DataFileOutput&) = delete;
  DataFileOutput& operator=(const DataFileOutput&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // A failed write is reported by Commit.
  void Write(std::string_view text);
  // 0 once the file is in place; -1 after logging "<function>:Write
  // failed." (a write, the close or the rename failed) or when not open.
  int Commit();

 private:
  std::string target_;
  std::string temporary_;
  const wchar_t* function_;
  FILE* file_ = nullptr;
  bool failed_ = false;
};

// Ends the root object of a data file with the member every data file ends
// with, "UserType": 1, and returns the rest of the text.
std::string FinishDataFileText(StyledJsonWriter* json);

// The whole text as one data file through a DataFileOutput: 0 or -1.
int WriteDataFile(const CString& path, std::string_view text, const wchar_t* function);

// The encrypted copy of a data file under the built-in file key, written
// under a temporary name and renamed. 0; -1 after logging when the plain
// file cannot be read or the copy cannot be written.
int EncryptDataFile(const CString& plainPath, const CString& encryptedPath);

// The service's address towards the devices: the device manager's current
// one, or the configured one before the device manager has started.
CString GetDataFileLocalIP();

// True for a MAC text of exactly 12 hexadecimal digits (the only form that
// may name a download folder).
bool IsValidDeviceMac(const CString& mac);

// Calls visit with the User row ("select *" positions) of every user of the
// device's authority groups, once per user, by user ID. Database failures
// throw.
void ForEachDeviceUser(int deviceId, const std::function<void(CppSQLite3StatementQuery&)>& visit);
