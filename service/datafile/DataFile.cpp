/*
 * Builds data files on disk and reads the database rows they are made from. Text enters
 * DataFileWriter in pieces: Take puts a piece in the plain file and feeds the AES builder,
 * WriteCiphertext queues new ciphertext for the MD5 text and writes it out, and Commit fills in
 * the header and renames the files. For large texts WorkStage threads share this work, so the
 * order of ending matters: encrypting, then writing, then header and rename. The readers hand
 * SQLite rows to callbacks as Utf8Row, and ForEachUser depends on the sorted IDs that
 * DeviceUserIds returns.
 */
#include "service/datafile/DataFile.h"

#include <pthread.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/db/LongReads.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "service/device/DeviceControl.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/util/ServiceUtil.h"

namespace {

// "<path>.tmp<process id>": beside the target, so the rename stays on one
// file system.
std::string TemporaryPath(const std::string& path) { return path + ".tmp" + std::to_string(::getpid()); }

}  // namespace

// temporary_ is made from target_, so target_ has to stay declared first in the class. The
// function pointer is kept without a copy and must outlive the output.
DataFileOutput::DataFileOutput(const CString& path, const wchar_t* function)
    : target_(WStringToUtf8(path.GetString())), temporary_(TemporaryPath(target_)), function_(function) {
  file_ = std::fopen(temporary_.c_str(), "wb");
  if (file_ == nullptr) GetLogger()->Error(L"%s:Open failed.", function_);
}

// After Commit file_ is null, so a file renamed into place is left alone here.
DataFileOutput::~DataFileOutput() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  std::remove(temporary_.c_str());
}

void DataFileOutput::Write(std::string_view text) {
  // The first short write sets failed_, and later writes are skipped: nothing more is added behind
  // a gap, and Commit drops the file.
  if (file_ != nullptr && !failed_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

void DataFileOutput::WriteAtStart(std::string_view bytes) {
  if (file_ == nullptr || failed_) return;
  // pwrite goes past the stdio buffer, so the buffer is flushed first; otherwise the old start
  // could still be waiting there and later overwrite these bytes. The stream's own position does
  // not move, so further Write calls still append.
  if (std::fflush(file_) != 0 ||
      ::pwrite(::fileno(file_), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    failed_ = true;
  }
}

int DataFileOutput::Commit() {
  if (file_ == nullptr) return -1;
  // Closing flushes what stdio still holds, so a full disk may show up only here. It therefore
  // comes before the rename and its result counts as a write result.
  const bool closed = std::fclose(file_) == 0;
  // Cleared even when the close failed: the stream is gone either way, and the destructor must not
  // close it a second time. A second Commit returns -1.
  file_ = nullptr;
  if (!closed || failed_ || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    std::remove(temporary_.c_str());
    GetLogger()->Error(L"%s:Write failed.", function_);
    return -1;
  }
  return 0;
}

std::string FinishDataFileText(StyledJsonWriter* json) {
  // The caller leaves the root object open and closes any inner ones first, since this key goes
  // into whatever object is current.
  json->Key("UserType").Int(1);
  json->EndObject();
  return json->Finish();
}

int WriteDataFile(const CString& path, std::string_view text, const wchar_t* function) {
  DataFileOutput output(path, function);
  if (!output.IsOpen()) return -1;
  output.Write(text);
  return output.Commit();
}

// Linux takes thread names of at most 15 characters; "datafile-write" has 14. A longer name would
// not be set.
WorkStage::WorkStage(size_t depth, const char* name) : depth_(depth), thread_([this] { Run(); }) {
  ::pthread_setname_np(thread_.native_handle(), name);
}

WorkStage::~WorkStage() { Finish(); }

std::unique_ptr<WorkStage> WorkStage::TryStart(size_t depth, const char* name) {
  try {
    // A thread that cannot start throws from the constructor, and that case becomes null here.
    // Other exceptions, such as failed allocation, pass on to the caller.
    return std::make_unique<WorkStage>(depth, name);
  } catch (const std::system_error& e) {
    GetLogger()->Warn(L"%s: no thread for %S (%S); the work is done without one.", LOG_FUNC, name, e.what());
    return nullptr;
  }
}

void WorkStage::Post(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds back a caller that is faster than the stage. With depth 4, four tasks can wait while a
  // fifth runs; the next Post blocks until Run takes one out. Post must not follow Finish, as no
  // thread would be left to run the task.
  room_.wait(lock, [&] { return tasks_.size() < depth_; });
  tasks_.push_back(std::move(task));
  ready_.notify_one();
}

void WorkStage::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that Run cannot test its condition, miss the change and then sleep
    // through the notification.
    closing_ = true;
  }
  ready_.notify_one();
  // The joinable test lets Finish be called again, as happens when the destructor follows an
  // explicit Finish.
  if (thread_.joinable()) thread_.join();
}

void WorkStage::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
      // Reached with an empty queue only when closing_ is set, so tasks posted before Finish are
      // still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task is already off the queue and the lock released, so a waiting Post can go on while
    // this task runs.
    room_.notify_one();
    try {
      task();
    } catch (...) {
      // An exception leaving the thread function would end the process, so it is turned into a
      // flag that the owner reads after Finish.
      failed_ = true;
    }
  }
}

DataFileWriter::DataFileWriter(const CString& plainPath, const CString& encryptedPath, const wchar_t* function)
    : function_(function) {
  if (!plainPath.IsEmpty()) plain_ = std::make_unique<DataFileOutput>(plainPath, function);
  if (!encryptedPath.IsEmpty()) {
    // The built-in key goes to the builder, and the output gets zero bytes as a placeholder that
    // Commit overwrites through WriteAtStart. Ciphertext then lands behind the header from the
    // first piece on.
    encrypted_ = std::make_unique<DataFileOutput>(encryptedPath, function);
    copy_ = std::make_unique<AesDataFileBuilder>(GetBuiltInAesKey().c_str());
    // Room for the header, which is known only at the end.
    encrypted_->Write(std::string(kAesFileHeaderSize, '\0'));
    // The path still names the previous copy at this point, because the new one is under its
    // temporary name until Commit.
    hasFormerLength_ = encrypted_->IsOpen() && ReadFormerLength(encryptedPath);
  }
}

DataFileWriter::~DataFileWriter() {
  // The stages' tasks use the hash queue and the buffers, which are declared after the stages and
  // so destroyed before them. Stopping the stages explicitly keeps those members alive until the
  // last task is done.
  StopStages();
  if (earlyHash_.joinable()) {
    {
      // An uncommitted writer: the hashing ends without the rest.
      std::lock_guard<std::mutex> lock(hashMutex_);
      hashEnd_ = true;
      hashFailed_ = true;
    }
    hashReady_.notify_one();
    // The hashing thread reads views into the builder's blocks, so it must end before copy_ goes.
    // Destroying a std::thread that is still joinable would also end the process.
    earlyHash_.join();
  }
}

namespace {

// The header the builder makes at its end: 0xAA 0xAE, version 1, the plain
// length (big-endian), eight zero bytes.
void MakeCopyHeader(uint32_t length, unsigned char (&header)[kAesFileHeaderSize]) {
  std::memset(header, 0, sizeof header);
  header[0] = 0xAA;
  header[1] = 0xAE;
  header[3] = 1;
  // Highest byte first: a length of 70000 (0x00011170) gives 00 01 11 70 in bytes 4 to 7.
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
}

}  // namespace

namespace {

// The plain length of the last copy each writer (by its function name)
// made: files of one kind for devices that carry the same persons are
// mostly as long as each other.
std::mutex g_lastLengthsMutex;
std::vector<std::pair<std::wstring, uint32_t>> g_lastLengths;

// Compares the names' characters, not the pointers. When no entry is found *length stays as it
// was.
bool LastLength(const wchar_t* function, uint32_t* length) {
  std::lock_guard<std::mutex> lock(g_lastLengthsMutex);
  for (const auto& [name, last] : g_lastLengths) {
    if (name == function) return *length = last, true;
  }
  return false;
}

void KeepLastLength(const wchar_t* function, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_lastLengthsMutex);
  for (auto& [name, last] : g_lastLengths) {
    if (name == function) return void(last = length);
  }
  g_lastLengths.emplace_back(function, length);
}

}  // namespace

// The result is only a guess, and a wrong one costs time, not correctness: Md5WhileFinishing
// compares it with the real length before using the early MD5 text.
bool DataFileWriter::ReadFormerLength(const CString& encryptedPath) {
  FILE* former = std::fopen(WStringToUtf8(encryptedPath.GetString()).c_str(), "rb");
  if (former == nullptr) return LastLength(function_, &formerLength_);
  unsigned char header[kAesFileHeaderSize];
  const bool read = std::fread(header, 1, sizeof header, former) == sizeof header;
  std::fclose(former);
  if (!read) return LastLength(function_, &formerLength_);
  const uint32_t length = (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) | (uint32_t{header[6]} << 8) |
                          uint32_t{header[7]};
  unsigned char expected[kAesFileHeaderSize];
  // Rebuilding the whole header from the length found and comparing all of it rejects a file that
  // is not such a copy, or one whose fixed bytes differ. The length remembered in this process is
  // used instead.
  MakeCopyHeader(length, expected);
  if (std::memcmp(header, expected, sizeof header) != 0) return LastLength(function_, &formerLength_);
  formerLength_ = length;
  return true;
}

void DataFileWriter::StartEarlyHash() {
  unsigned char header[kAesFileHeaderSize];
  MakeCopyHeader(formerLength_, header);
  try {
    // The header is captured by value because the local array is gone once this method returns.
    // earlyMd5_ is written on the new thread and may be read only after the join.
    earlyHash_ = std::thread([this, header = std::to_array(header)]() {
      ::pthread_setname_np(::pthread_self(), "datafile-md5");
      unsigned char bytes[kAesFileHeaderSize];
      std::memcpy(bytes, header.data(), sizeof bytes);
      earlyMd5_ = HashCiphertext(bytes);
    });
  } catch (const std::system_error&) {
    // Without it the MD5 text is taken at the end.
  }
}

bool DataFileWriter::StartStages() {
  // The writing stage starts first because the encrypting stage posts to it. If the second one
  // fails, both pointers end up null and the work falls back to the caller's thread.
  writing_ = WorkStage::TryStart(16, "datafile-write");
  if (writing_ != nullptr) encrypting_ = WorkStage::TryStart(4, "datafile-crypt");
  if (encrypting_ != nullptr) {
    // Starts after pieces may already have been encrypted; their ciphertext is still in
    // hashQueue_, so the early hash covers the text from its beginning.
    if (hasFormerLength_) StartEarlyHash();
    return true;
  }
  StopStages();
  writing_ = nullptr;
  return false;
}

void DataFileWriter::StopStages() {
  // The encrypting stage posts to the writing one: it ends first.
  if (encrypting_ != nullptr) encrypting_->Finish();
  if (writing_ != nullptr) writing_->Finish();
}

bool DataFileWriter::IsOpen() const {
  // A file left out counts as open, so this is false only when a requested file could not be
  // created.
  return (plain_ == nullptr || plain_->IsOpen()) && (encrypted_ == nullptr || encrypted_->IsOpen());
}

// Runs on the caller's thread, or on the encrypting stage once that exists. The plain file is
// written on that same thread, not on the writing stage.
void DataFileWriter::Take(std::string_view piece) {
  if (plain_ != nullptr) plain_->Write(piece);
  if (copy_ == nullptr) return;
  copy_->Append(piece.data(), piece.size());
  WriteCiphertext();
}

void DataFileWriter::WriteCiphertext() {
  // The views stay valid while the builder lives: its blocks never move.
  std::vector<std::string_view> ciphertext = copy_->TakeCiphertext();
  // A piece may complete no new ciphertext; then there is nothing to queue or write.
  if (ciphertext.empty()) return;
  {
    // Kept for the MD5 text taken while the stages finish (also what was
    // made before they started).
    std::lock_guard<std::mutex> lock(hashMutex_);
    hashQueue_.insert(hashQueue_.end(), ciphertext.begin(), ciphertext.end());
    hashReady_.notify_one();
  }
  // The task holds views, not bytes, so the ciphertext is not copied. With the stage running,
  // encrypted_ is written on that one thread, which keeps the pieces in order.
  const auto write = [this, ciphertext = std::move(ciphertext)] {
    for (const std::string_view bytes : ciphertext) encrypted_->Write(bytes);
  };
  if (writing_ != nullptr) {
    writing_->Post(write);
  } else {
    write();
  }
}

// Returns an empty string with room for a piece. WriteLarge swaps it into the JSON writer, so the
// full text moves out without copying and the writer goes on in memory already reserved.
std::string DataFileWriter::SpareBuffer() {
  std::lock_guard<std::mutex> lock(buffersMutex_);
  if (buffers_.empty()) {
    std::string buffer;
    buffer.reserve(kDataFilePieceRoom);
    return buffer;
  }
  std::string buffer = std::move(buffers_.back());
  buffers_.pop_back();
  return buffer;
}

void DataFileWriter::KeepBuffer(std::string buffer) {
  buffer.clear();
  // This runs on the encrypting stage while the caller may be in SpareBuffer, hence the lock.
  std::lock_guard<std::mutex> lock(buffersMutex_);
  buffers_.push_back(std::move(buffer));
}

void DataFileWriter::Write(std::string_view text) {
  handed_ += text.size();
  if (encrypting_ != nullptr) {
    // The view may point at text the caller changes or frees before the stage gets to it, so the
    // task takes its own copy.
    encrypting_->Post([this, piece = std::string(text)] { Take(piece); });
  } else {
    Take(text);
  }
}

void DataFileWriter::WritePiece(std::string piece) {
  // Threads are worth starting only for a text that reaches 65536 bytes in one piece. stagesTried_
  // makes it a single attempt, so a failure is not repeated for later pieces.
  if (!stagesTried_ && copy_ != nullptr && piece.size() >= kDataFilePiece) {
    stagesTried_ = true;
    StartStages();
  }
  if (encrypting_ == nullptr) {
    // Write counts the bytes in handed_ itself, so this path must not add them as well.
    Write(piece);
    return;
  }
  handed_ += piece.size();
  encrypting_->Post([this, piece = std::move(piece)] { Take(piece); });
}

void DataFileWriter::WriteLarge(StyledJsonWriter* json) {
  // A smaller text stays in the JSON writer and is not counted. The caller has to hand on the
  // remainder before Commit, for example with the text from FinishDataFileText.
  if (json->Text().size() < kDataFilePiece) return;
  handed_ += json->Text().size();
  if (!stagesTried_ && copy_ != nullptr) {
    stagesTried_ = true;
    StartStages();
  }
  if (encrypting_ == nullptr) {
    Take(json->Text());
    json->ClearText();
    return;
  }
  std::string piece = SpareBuffer();
  json->SwapText(&piece);
  // Declared mutable so that the captured string can really be moved into KeepBuffer; a const
  // capture would be copied and its buffer lost to reuse.
  encrypting_->Post([this, piece = std::move(piece)]() mutable {
    Take(piece);
    KeepBuffer(std::move(piece));
  });
}

// Runs on the early hashing thread or on the caller's, not both: pieces are removed from the queue
// as they are hashed, so a second run would miss them.
std::string DataFileWriter::HashCiphertext(const unsigned char (&header)[kAesFileHeaderSize]) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx.get(), header, kAesFileHeaderSize) == 1;
  for (;;) {
    std::deque<std::string_view> pieces;
    {
      std::unique_lock<std::mutex> lock(hashMutex_);
      hashReady_.wait(lock, [&] { return hashEnd_ || !hashQueue_.empty(); });
      // The end flag alone does not stop the loop; pieces still queued are hashed first.
      if (hashQueue_.empty()) {
        ok = ok && !hashFailed_;
        break;
      }
      // Takes everything queued in one swap, so the digest is computed without holding up the
      // encrypting stage at the mutex.
      pieces.swap(hashQueue_);
    }
    for (const std::string_view piece : pieces) ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::string();
  return DigestHexText(digest, length);
}

std::string DataFileWriter::Md5WhileFinishing() {
  encrypting_->Post([this] {
    const bool finished = copy_->Finish();
    if (finished) WriteCiphertext();
    // Locked only now, since WriteCiphertext takes the same mutex and std::mutex cannot be locked
    // twice by one thread. Setting hashEnd_ after the last ciphertext is queued also keeps the
    // hash from ending too soon.
    std::lock_guard<std::mutex> lock(hashMutex_);
    hashEnd_ = true;
    hashFailed_ = !finished;
    hashReady_.notify_one();
  });
  unsigned char header[kAesFileHeaderSize];
  // The cast drops high bits for a text over UINT32_MAX bytes; the tests of handed_ below refuse
  // such a text, as the header has four bytes for the length.
  MakeCopyHeader(static_cast<uint32_t>(handed_), header);
  std::string text;
  if (earlyHash_.joinable()) {
    // Taken beside the encrypting stage since it started: right when the
    // text is as long as the one it was taken for (the header is the only
    // difference the length makes); else taken again from the ciphertext
    // in memory.
    earlyHash_.join();
    // Joins the stage, so hashFailed_ and the builder can be read from here on without a lock.
    encrypting_->Finish();
    // For instance, a hash begun for 70000 bytes is used when exactly 70000 were handed on. With
    // 70001 the header differs, and the MD5 text is taken anew over the builder's pieces.
    if (handed_ == formerLength_) {
      text = std::move(earlyMd5_);
    } else if (!hashFailed_) {
      text = copy_->Md5Text();
    }
  } else {
    // The header is known once every piece has been handed on.
    text = handed_ <= UINT32_MAX ? HashCiphertext(header) : std::string();
    encrypting_->Finish();
  }
  // The header hashed must be the one the file gets.
  const std::vector<std::string_view> made = text.empty() ? std::vector<std::string_view>() : copy_->Pieces();
  const bool ok = handed_ <= UINT32_MAX && !encrypting_->Failed() && !made.empty() &&
                  made.front() == std::string_view(reinterpret_cast<const char*>(header), sizeof header);
  if (!ok) return std::string();
  // Remembered only after success, as the guess for a later writer with the same function name
  // that finds no usable former copy.
  KeepLastLength(function_, static_cast<uint32_t>(handed_));
  return text;
}

// Call it once, after the last piece. On failure the temporary files not yet renamed are removed
// when the writer is destroyed.
int DataFileWriter::Commit(CString* md5) {
  if (!IsOpen()) return -1;
  bool ok = true;
  std::string md5Text;
  if (encrypting_ != nullptr) {
    // The text is whole: its length, and so the copy's header, is known;
    // the MD5 text is taken while the encrypting stage ends its work.
    md5Text = Md5WhileFinishing();
    ok = !md5Text.empty();
  } else if (copy_ != nullptr) {
    ok = copy_->Finish();
    if (ok) {
      WriteCiphertext();
      md5Text = copy_->Md5Text();
      ok = !md5Text.empty();
    }
  }
  if (writing_ != nullptr) {
    // The header may be written only after this join, because until then the stage is still using
    // encrypted_. Failed covers exceptions alone; short writes are kept in the output and reported
    // by its own Commit.
    writing_->Finish();
    ok = ok && !writing_->Failed();
  }
  if (!ok) {
    GetLogger()->Error(L"%s:Write failed.", function_);
    return -1;
  }
  if (copy_ != nullptr) encrypted_->WriteAtStart(copy_->Pieces().front());
  // The copy goes into place before the plain file. If it fails, the plain file is not renamed and
  // its old version stays.
  if (encrypted_ != nullptr && encrypted_->Commit() != 0) return -1;
  if (plain_ != nullptr && plain_->Commit() != 0) return -1;
  if (md5 != nullptr && copy_ != nullptr) *md5 = CString::FromUtf8(md5Text);
  return 0;
}

int WriteDataFileWithCopy(const CString& plainPath, const CString& encryptedPath, std::string_view text,
                          CString* md5, const wchar_t* function) {
  DataFileWriter writer(plainPath, encryptedPath, function);
  // Write does not start the stages, so the whole text is encrypted and written on the caller's
  // thread.
  writer.Write(text);
  return writer.Commit(md5);
}

CString GetDataFileLocalIP() {
  // Room for the longest dotted IPv4 text, 15 characters, and its terminator.
  wchar_t ip[16] = {0};
  CDeviceControl::GetInstance()->GetLocalIP(ip, 16);
  if (ip[0] == 0) ::GetLocalIP(ip, 16);
  return ip;
}

bool IsValidDeviceMac(const CString& mac) {
  // Separators are not accepted: "001122AABBCC" passes, while "00:11:22:AA:BB:CC" has 17
  // characters and fails. Slashes and dots fail the digit test, so the text stays a single folder
  // name.
  if (mac.GetLength() != 12) return false;
  for (int i = 0; i < 12; ++i) {
    if (!std::iswxdigit(static_cast<wint_t>(mac[i]))) return false;
  }
  return true;
}

namespace {

// True for UTF-8 that the wrapper's conversion to wide text and back leaves
// as it is: whole sequences, shortest forms, no surrogates, up to U+10FFFF.
bool IsPlainUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    const unsigned lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and leads above 0xF4 would pass
    // U+10FFFF, so both fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Checked before the loop reads ahead, so a sequence cut off at the end of the text is refused
    // without reading past it.
    if (static_cast<size_t>(end - p) < length) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // E2 82 AC gives 0x20AC and passes. E0 80 80 gives 0, below 0x800, so it is overlong; ED A0 80
    // gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, beyond the last code point.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

// Call it before anything else uses the connection, since the message belongs to the most recent
// SQLite call on it.
[[noreturn]] void ThrowSqlite(int code, sqlite3* db) {
  ThrowSqliteFailure(code, Utf8ToWString(db != nullptr ? sqlite3_errmsg(db) : "").c_str());
}

}  // namespace

void Utf8Row::CopyText(char* field, size_t size, int column) const {
  field[0] = 0;
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return;
  // Asked for after the text, so that the count is that of the UTF-8 form just made.
  const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  // The wide text ends at a zero character.
  const std::string_view value(text, ::strnlen(text, bytes));
  if (!IsPlainUtf8(value)) {
    // What the wrapper makes of it (replacement characters).
    WideToUtf8(Utf8ToWString(std::string(text, bytes)).c_str(), field, static_cast<int>(size));
    return;
  }
  size_t length = value.size();
  if (length + 1 > size) {
    // Steps back while the first byte left out is a continuation byte. With a 4-byte field and 61
    // 62 C3 A9, length starts at 3, where A9 is a continuation, and stops at 2, so "ab" is stored
    // rather than half a character.
    length = size - 1;
    while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(field, value.data(), length);
  field[length] = 0;
}

// Ask this before Copy or Int reads the same column: they have SQLite turn the value into text,
// after which its reported type can no longer be relied on.
bool Utf8Row::IsInteger(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }

// Null also comes back as 0, so use IsInteger first where the two must be told apart.
int64_t Utf8Row::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

int Utf8Row::Int(int column) const {
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return 0;
  const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  // Numbers are short ASCII texts: read without a wide copy on the heap.
  wchar_t wide[32];
  size_t length = 0;
  for (; length < bytes && length < std::size(wide) - 1; ++length) {
    const auto c = static_cast<unsigned char>(text[length]);
    if (c == 0 || c >= 0x80) break;
    wide[length] = static_cast<wchar_t>(c);
  }
  // The loop stopped at a non-ASCII byte or at 31 characters with text remaining, so the whole
  // text takes the wide route. A long digit string is thus not read as a shorter number. Stopping
  // at a zero byte needs no such detour, as the text ends there.
  if (length < bytes && text[length] != 0) return WStringToInt(Utf8ToWString(std::string(text, bytes)).c_str());
  wide[length] = 0;
  return WStringToInt(wide);
}

namespace {

// Runs the query (UTF-8 SQL) on the thread's connection with the integers
// bound to its "?" in order, and calls visit with each row.
void ForEachRow(const std::string& sql, std::initializer_list<sqlite3_int64> values,
                const std::function<void(sqlite3_stmt*)>& visit) {
  // The statement keeps its snapshot until it is finalized (after the turn).
  orvo::db::LongRead turn;
  auto db = GetThreadDB();
  if (db->Handle() == nullptr) ThrowSqliteFailure(CPPSQLITE_ERROR, L"Database not open");
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db->Handle(), sql.c_str(), -1, &raw, nullptr);
  // Declared after db, so the statement is finalized before db is let go, also when visit throws.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  if (prepared != SQLITE_OK) ThrowSqlite(prepared, db->Handle());
  int index = 0;
  // SQLite numbers its parameters from 1, hence the increment before use.
  for (const sqlite3_int64 value : values) sqlite3_bind_int64(stmt.get(), ++index, value);
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) visit(stmt.get());
  // A failure may come after some rows were visited, so a caller must discard what it gathered
  // when this throws.
  if (step != SQLITE_DONE) ThrowSqlite(step, db->Handle());
}

}  // namespace

void ForEachDeviceRow(const std::string& sql, int deviceId, const std::function<void(const Utf8Row&)>& visit) {
  // The Utf8Row points at the live statement and holds no data of its own; visit must copy what it
  // needs, because the next step replaces the row.
  ForEachRow(sql, {deviceId}, [&](sqlite3_stmt* stmt) { visit(Utf8Row(stmt)); });
}

std::vector<int64_t> DeviceUserIds(int deviceId) {
  std::vector<int64_t> ids;
  ForEachRow(
      "select Usa.UserID from UserAuthority Usa join DeviceAuthority DA on Usa.AuthorityID = DA.AuthorityID "
      "where DA.DeviceID=?;",
      {deviceId}, [&](sqlite3_stmt* stmt) {
        // Only whole numbers can name a user row.
        if (sqlite3_column_type(stmt, 0) == SQLITE_INTEGER) ids.push_back(sqlite3_column_int64(stmt, 0));
      });
  // A user in two of the device's groups comes back twice: 7, 3, 7 becomes 3, 7. ForEachUser needs
  // this order, and std::unique removes only neighbouring duplicates.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void ForEachDeviceUser(int deviceId, const char* columns, const std::function<void(const Utf8Row&)>& visit) {
  ForEachUser(DeviceUserIds(deviceId), columns, visit);
}

void ForEachUser(const std::vector<int64_t>& ids, const char* columns,
                 const std::function<void(const Utf8Row&)>& visit) {
  if (ids.empty()) return;
  const int64_t first = ids.front();
  const int64_t last = ids.back();
  // Reading the table in ID order costs a fraction of looking each row up:
  // when the users fill at least a quarter of their ID range, the range is
  // read whole and the rows of others are passed over.
  if (static_cast<double>(last) - static_cast<double>(first) < 4.0 * static_cast<double>(ids.size())) {
    auto next = ids.begin();
    // Us.ID is added behind the caller's columns, so their numbers stay the same in both ways of
    // reading. The order by is needed by the merge, which moves through ids in one direction.
    ForEachRow(std::string("select ") + columns + ", Us.ID from User Us where Us.ID between ? and ? order by Us.ID;",
               {first, last}, [&](sqlite3_stmt* stmt) {
                 const int64_t id = sqlite3_column_int64(stmt, sqlite3_column_count(stmt) - 1);
                 while (next != ids.end() && *next < id) ++next;
                 // With ids 3, 5 and rows 3, 4, 5, row 4 moves next on to 5 and is passed over,
                 // then row 5 matches.
                 if (next != ids.end() && *next == id) visit(Utf8Row(stmt));
               });
    return;
  }
  // Few users spread far apart: each row is looked up by its ID.
  auto db = GetThreadDB();
  if (db->Handle() == nullptr) ThrowSqliteFailure(CPPSQLITE_ERROR, L"Database not open");
  sqlite3_stmt* raw = nullptr;
  const std::string sql = std::string("select ") + columns + " from User Us where Us.ID=?;";
  const int prepared = sqlite3_prepare_v2(db->Handle(), sql.c_str(), -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  if (prepared != SQLITE_OK) ThrowSqlite(prepared, db->Handle());
  for (const int64_t id : ids) {
    // A statement that has been stepped refuses new bindings until it is reset. Resetting it lets
    // one prepared statement serve the whole list.
    sqlite3_reset(stmt.get());
    sqlite3_bind_int64(stmt.get(), 1, id);
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_ROW) {
      visit(Utf8Row(stmt.get()));
    } else if (step != SQLITE_DONE) {
      ThrowSqlite(step, db->Handle());
    }
  }
}
