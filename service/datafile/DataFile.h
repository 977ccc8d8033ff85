#pragma once
// What the writers of the devices' data files share: writing a file whole
// or not at all, its encrypted copy made from the text in memory (with the
// MD5 text taken on the way), the service's own address in the files' TFTP
// addresses, and the check of the MAC texts that name the devices'
// download folders.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/util/StringUtil.h"
#include "platform/mfc/CString.h"
#include "service/datafile/StyledJson.h"

class AesDataFileBuilder;
struct sqlite3_stmt;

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
  // Writes the bytes over those written at the start of the file (a header
  // known only at the end).
  void WriteAtStart(std::string_view bytes);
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

// A data file's text is handed on in pieces of about this size, small
// enough to be encrypted while still in the cache; writers keep room for a
// piece and the entry that passes it.
constexpr size_t kDataFilePiece = 64 << 10;
constexpr size_t kDataFilePieceRoom = kDataFilePiece + kDataFilePiece / 4;

// Runs tasks one after another, in the order given, on a thread of its
// own; at most `depth` wait (Post waits for room). Finish (and the
// destructor) runs what is left and ends the thread. A task that throws is
// remembered (Failed) and the next one runs.
class WorkStage {
 public:
  // Throws std::system_error when the thread cannot be started.
  WorkStage(size_t depth, const char* name);
  ~WorkStage();
  WorkStage(const WorkStage&) = delete;
  WorkStage& operator=(const WorkStage&) = delete;

  // Null (logged) when no thread can be started: the caller then does the
  // work itself.
  static std::unique_ptr<WorkStage> TryStart(size_t depth, const char* name);

  void Post(std::function<void()> task);
  void Finish();
  bool Failed() const { return failed_; }

 private:
  void Run();

  const size_t depth_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::atomic<bool> failed_{false};
  std::thread thread_;  // last: starts once the rest is in place
};

// A data file written piece by piece as its text is made: the plain file,
// its encrypted copy (built-in file key), or both. The copy is encrypted
// from the same pieces as they come, never from the plain file, and its MD5
// text is taken from memory: nothing written is read back. Each file goes
// through a DataFileOutput (temporary file, renamed into place at Commit).
//
// A large text is handed on while it is being made: once a piece of it has
// grown large (WriteLarge), the pieces are encrypted on a thread of the
// writer's own and the ciphertext is written out on another, while the
// caller goes on making the text; at Commit the caller takes the MD5 text
// while the rest is written. Without those threads (they could not be
// started) the same is done on the caller's thread.
class DataFileWriter {
 public:
  // An empty path leaves that file out. Logs "<function>:Open failed." when
  // a file cannot be created (IsOpen is then false).
  DataFileWriter(const CString& plainPath, const CString& encryptedPath, const wchar_t* function);
  // An uncommitted writer removes its temporary files.
  ~DataFileWriter();
  DataFileWriter(const DataFileWriter&) = delete;
  DataFileWriter& operator=(const DataFileWriter&) = delete;

  bool IsOpen() const;
  void Write(std::string_view text);
  // The same for a piece the writer may keep (no copy is made).
  void WritePiece(std::string piece);
  // Hands the writer's text on (and leaves it empty, the place in the
  // document kept) once it has grown past a piece.
  void WriteLarge(StyledJsonWriter* json);
  // 0 once the files are in place, *md5 (when given) set to the MD5 text of
  // the encrypted copy; -1 after logging "<function>:Write failed.".
  int Commit(CString* md5 = nullptr);

 private:
  bool StartStages();
  void StopStages();
  // Writes the piece to the plain file and encrypts it (on the encrypting
  // stage once that runs).
  void Take(std::string_view piece);
  // Writes the ciphertext made so far (on the writing stage once that runs).
  void WriteCiphertext();
  std::string SpareBuffer();
  void KeepBuffer(std::string buffer);
  // With the stages running: the MD5 text of the copy, taken on the
  // caller's thread while the last pieces are still being encrypted (the
  // header is known once every piece has been handed on). Empty on failure.
  std::string Md5WhileFinishing();
  // The MD5 text of the ciphertext handed on for hashing, after the header
  // given, once the encrypting stage has ended it. Empty on failure.
  std::string HashCiphertext(const unsigned char (&header)[16]);
  // The likely length of the text: that in the header of the copy this one
  // replaces, else that of the last copy of this writer's kind. A text is
  // often as long as that, and then the MD5 text can be taken as the
  // ciphertext is made instead of after it.
  bool ReadFormerLength(const CString& encryptedPath);
  void StartEarlyHash();

  const wchar_t* function_;
  std::unique_ptr<DataFileOutput> plain_;
  std::unique_ptr<DataFileOutput> encrypted_;
  std::unique_ptr<AesDataFileBuilder> copy_;
  std::unique_ptr<WorkStage> encrypting_;
  std::unique_ptr<WorkStage> writing_;
  bool stagesTried_ = false;
  std::mutex buffersMutex_;
  std::vector<std::string> buffers_;  // emptied pieces, kept for the next
  uint64_t handed_ = 0;               // bytes of text handed on so far
  // The ciphertext made on the encrypting stage, in order, for the MD5
  // text; ended (and failed, when the last block could not be made) by the
  // stage's last task.
  std::mutex hashMutex_;
  std::condition_variable hashReady_;
  std::deque<std::string_view> hashQueue_;
  bool hashEnd_ = false;
  bool hashFailed_ = false;
  // The MD5 text taken beside the encrypting stage, with the header of a
  // text of formerLength_ bytes; used only when the text has that length.
  bool hasFormerLength_ = false;
  uint32_t formerLength_ = 0;
  std::thread earlyHash_;
  std::string earlyMd5_;
};

// A data file and its encrypted copy from one text (see DataFileWriter).
// 0; -1 after logging.
int WriteDataFileWithCopy(const CString& plainPath, const CString& encryptedPath, std::string_view text,
                          CString* md5, const wchar_t* function);

// The service's address towards the devices: the device manager's current
// one, or the configured one before the device manager has started.
CString GetDataFileLocalIP();

// True for a MAC text of exactly 12 hexadecimal digits (the only form that
// may name a download folder).
bool IsValidDeviceMac(const CString& mac);

// A row of a query read as SQLite holds its texts (UTF-8), for the readers
// that turn many rows into file text: Copy and Int give exactly what
// CopyUtf8 and RowInt give through the wrapper's wide texts, without
// converting every text there and back.
class Utf8Row {
 public:
  explicit Utf8Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // The column's text into a fixed field: "" for null, cut at a character
  // boundary when longer.
  template <size_t N>
  void Copy(char (&field)[N], int column) const {
    CopyText(field, N, column);
  }
  // The column as an int (0 for null or no number; saturated).
  int Int(int column) const;
  // True when the column holds an integer; its value.
  bool IsInteger(int column) const;
  int64_t Int64(int column) const;

 private:
  void CopyText(char* field, size_t size, int column) const;
  sqlite3_stmt* stmt_;
};

// Runs the query (UTF-8 SQL, one "?" bound to deviceId) on the thread's
// connection and calls visit with each row. Database failures throw
// CppSQLite3Exception.
void ForEachDeviceRow(const std::string& sql, int deviceId, const std::function<void(const Utf8Row&)>& visit);

// The IDs of the users of the device's authority groups, ascending, each
// once.
std::vector<int64_t> DeviceUserIds(int deviceId);

// Calls visit with the columns (SQL, e.g. "Us.ID, Us.Name") of the User row
// ("Us") of every user of the device's authority groups, once per user, in
// ascending user ID. Database failures throw CppSQLite3Exception.
void ForEachDeviceUser(int deviceId, const char* columns, const std::function<void(const Utf8Row&)>& visit);
// The same for the users with these IDs (ascending, each once); an ID
// without a row is passed over.
void ForEachUser(const std::vector<int64_t>& ids, const char* columns, const std::function<void(const Utf8Row&)>& visit);
