#pragma once
// What the writers of the devices' data files share: writing a file whole
// or not at all, its encrypted copy made from the text in memory (with the
// MD5 text taken on the way), the service's own address in the files' TFTP
// addresses, and the check of the MAC texts that name the devices'
// download folders.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/db/CppSQLite3.h"
#include "core/util/StringUtil.h"
#include "platform/mfc/CString.h"
#include "service/datafile/StyledJson.h"

class AesDataFileBuilder;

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

// A data file written piece by piece as its text is made: the plain file,
// its encrypted copy (built-in file key), or both. The copy is encrypted
// from the same pieces as they come, never from the plain file, and its MD5
// text is taken from memory: nothing written is read back. Each file goes
// through a DataFileOutput (temporary file, renamed into place at Commit).
class DataFileWriter {
 public:
  // An empty path leaves that file out. Logs "<function>:Open failed." when
  // a file cannot be created (IsOpen is then false).
  DataFileWriter(const CString& plainPath, const CString& encryptedPath, const wchar_t* function);
  ~DataFileWriter();
  DataFileWriter(const DataFileWriter&) = delete;
  DataFileWriter& operator=(const DataFileWriter&) = delete;

  bool IsOpen() const;
  void Write(std::string_view text);
  // Writes out and clears the writer's text once it has grown past a piece
  // (the place in the document is kept).
  void WriteLarge(StyledJsonWriter* json);
  // 0 once the files are in place, *md5 (when given) set to the MD5 text of
  // the encrypted copy; -1 after logging "<function>:Write failed.".
  int Commit(CString* md5 = nullptr);

 private:
  const wchar_t* function_;
  std::unique_ptr<DataFileOutput> plain_;
  std::unique_ptr<DataFileOutput> encrypted_;
  std::unique_ptr<AesDataFileBuilder> copy_;
};

// A data file and its encrypted copy from one text (see DataFileWriter).
// 0; -1 after logging.
int WriteDataFileWithCopy(const CString& plainPath, const CString& encryptedPath, std::string_view text,
                          CString* md5, const wchar_t* function);

// The encrypted copy of a data file already on disk, under the built-in
// file key, written under a temporary name and renamed. 0; -1 after logging
// when the plain file cannot be read or the copy cannot be written.
int EncryptDataFile(const CString& plainPath, const CString& encryptedPath);

// The service's address towards the devices: the device manager's current
// one, or the configured one before the device manager has started.
CString GetDataFileLocalIP();

// True for a MAC text of exactly 12 hexadecimal digits (the only form that
// may name a download folder).
bool IsValidDeviceMac(const CString& mac);

// Calls visit with the columns (SQL, e.g. "Us.*") of the User row ("Us")
// of every user of the device's authority groups, once per user, in
// ascending user ID. Database failures throw.
void ForEachDeviceUser(int deviceId, const wchar_t* columns,
                       const std::function<void(CppSQLite3StatementQuery&)>& visit);
