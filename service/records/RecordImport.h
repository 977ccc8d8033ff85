#pragma once
// What the device-message handlers do with the records devices hand over:
// a single access or temperature event (ReportActivity), an uploaded file of
// access events (SyncActivity) and the checks every uploaded file passes
// before it is read.
//
// Uploaded files are named by the device. A name is taken only when it is a
// bare file name (no folder part, no "..", no NUL), and the file is looked
// for only in the device's own upload folder Upload/<MAC>/ and then in
// Upload/; nothing outside Upload/ is ever opened or deleted. Only a
// regular file of at most the upload limit is taken, and never through a
// symbolic link, at any depth: anything else of the name (a link, whatever
// it points to, a folder, a named pipe, a device, a larger file, a file
// whose folder is a link) is answered as missing and left where it is,
// neither opened nor moved.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/db/Transaction.h"
#include "core/util/BeneathFolder.h"
#include "core/util/FileUtil.h"
#include "core/util/RegularFile.h"
#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"
#include "service/store/ServiceRecords.h"

// VerificationMode of a single event's activity Type; kNoRecord for types
// that store nothing, kTemperatureRecord for a temperature reading.
constexpr int kNoRecord = -1;
constexpr int kTemperatureRecord = -2;
int EventVerificationMode(int type);
// VerificationMode of a record in an uploaded file (0 for unknown types).
int FileVerificationMode(int type);

// How the access record of a reported event names its person: by the
// personnel ID the event gives (its PerID, else its Initiator text), and
// for an event without PerID whose verification mode finds the person by
// the Initiator (private key: mode 4, card number: 2, name: 8) by that
// lookup, the person found giving the record's personnel ID ("" when none
// is found). The event store and the anti-passback decision's reading of
// the events the service holds both go by it.
struct ActivityPerson {
  enum Lookup { kNoLookup, kPrivateKey, kCardNumber, kName };
  CString personnelId;  // without a lookup
  Lookup lookup = kNoLookup;
  CString text;         // what the lookup looks for
};
ActivityPerson ActivityPersonOf(const ActivityInfo& activity);
// The personnel ID the record names: personnelId without a lookup, else
// that of the person the lookup finds ("" when none). A failed lookup
// throws (CppSQLite3Exception).
CString ActivityPersonnelId(const ActivityPerson& person);
// Stores one reported event (its person found as ActivityPersonOf says; or
// a temperature reading). An event without a time (Time 0), or one dated
// by its receipt whatever its time (byReceipt: its device's clock is judged
// wrong), is dated firstReceived (Unix seconds: when the service first
// received it), or when it is stored where that is 0 (not known). 0 when
// the event was stored or is of a kind that stores nothing; -1 when
// storing failed.
int StoreActivity(const ActivityInfo& activity, const CString& mac, int64_t firstReceived = 0,
                  bool byReceipt = false);

// One reported event of a batch: the event, the key of its device, and
// the serial of the connection its frame came on with the tick of its
// receipt (DeviceMsgNode::connection, received: 0 when not known), which
// tell whether the answers given on that connection before reached the
// device and which answer the event's mark waits for (svc::CEventMarks);
// and whether its frame came live (DeviceMsgNode::live: its time, when it
// has one and is behind, tells more about its device's clock than another
// event's: svc::CHeldPassages::JudgeClock).
struct ActivityEvent {
  ActivityInfo activity;
  CString mac;
  uint64_t connection = 0;
  uint64_t received = 0;
  bool live = false;
};

// Stores count events in one transaction, each inside its own savepoint so
// that an event that cannot be stored is undone alone, and commits. An
// event without a time is dated by when the service first received it
// (svc::CHeldPassages::FirstReceived), not by when it is stored: a copy
// dropped or held before and sent again by its device keeps its first
// receipt; so is every event of a device whose clock is judged wrong,
// judged by its events with a time, live or not, each before it is dated
// (svc::CHeldPassages::JudgeClock).
// The events are fetched one by one in order with next (index), which may
// wait for an event to be ready; null stores nothing for that index. An event
// equal to the mark of a stored event of its device whose answer may not
// have reached the device (svc::CEventMarks: the device sends it again) is
// not stored again; every event stored or so taken gets its mark in the
// same transaction, and the rows of the marks confirmed since the last
// transaction go in it. Returns the result of every index once the
// transaction is committed: 0 when the event is stored (or was stored
// before, or is of a kind that stores nothing), -1 when it is not (or was
// null). When the commit fails nothing of the batch is kept and every
// result is -1.
std::vector<int> StoreActivities(size_t count, const std::function<const ActivityEvent*(size_t)>& next);
// The same for events whose number is not known beforehand: next(index,
// &event) gives event index (null: nothing to store for it) and returns
// false once there is none left. With busy given, a transaction that cannot
// begin because another connection keeps the write lock stores nothing and
// ends the call: *busy is set, and the results end before the event that
// would have begun it (it and those after it are the caller's to store
// later); without it such events are not stored (-1).
// Each transaction is run by runner (an ordinary transaction when empty).
// beforeCommit (when given) is called at the end of each transaction's
// work, before its commit, with the results so far as they stand should it
// be kept.
std::vector<int> StoreActivities(const std::function<bool(size_t, const ActivityEvent**)>& next,
                                 bool* busy = nullptr, const orvo::db::TransactionRunner& runner = {},
                                 const std::function<void(const std::vector<int>&)>& beforeCommit = {});
// The same for a list of events; then, and only then, calls ack (index,
// result) for every event in order.
void StoreActivities(const std::vector<ActivityEvent>& events, const std::function<void(size_t, int)>& ack);

// The path of an uploaded file: Upload/<MAC>/<name> when that is a regular
// file in a folder (neither of them a link), otherwise Upload/<name>. ""
// when the name is not a bare name.
//
// Whatever is done with such a path below the Upload folder (looked at,
// opened, moved aside, put back, removed) resolves it from the Upload
// folder without following a link at any depth (CBeneathFolder): a folder
// replaced by a link after the path was chosen is not gone through.
CString GetUploadedFilePath(const wchar_t* name, const CString& mac);
// The largest file an upload may be: the upload server's limit
// ([TFTP_SERVER] UploadLimit, 64 MiB by default).
uint64_t GetUploadSizeLimit();
// The uploaded file at path (GetUploadedFilePath) open for reading, when it
// is a regular file within the upload limit (CRegularFile::Open); closed
// otherwise (refusal says why; an empty path is missing), and whatever is
// there is left as it is.
CRegularFile OpenUploadedFile(const CString& path, CRegularFile::Refusal* refusal = nullptr);
// The regular file at path of at most maxSize bytes, open for reading
// (CRegularFile::Open); one below the Upload folder is found from it
// without following a link at any depth.
CRegularFile OpenFileOfUploads(const CString& path, uint64_t maxSize, CRegularFile::Refusal* refusal = nullptr);
// Removes the entry at path when it is still the file read (a new entry put
// in its place since stays), one below the Upload folder found as
// OpenFileOfUploads finds it. False when it is and could not be removed.
bool RemoveFileRead(const CString& path, const CRegularFile& file);

// Outcome of an uploaded access-record file, the Result the device gets.
enum UploadStatus {
  kUploadImported = 0,
  kUploadMd5Mismatch = 1,
  kUploadMissing = 2,       // also for a refused name
  kUploadImportFailed = 3,  // could not be decrypted, read or stored
};

class CRecordFileReader;

// An uploaded file of access events being imported, so that neither its
// size nor the number of its events keeps the service from anything else:
// it is checked and read with bounded memory (CRecordFileReader, never
// decrypted onto the disk), and its events are stored a slice at a time,
// each slice one transaction, by the caller of Step (the worker, between its
// other work). All of them or none: when a slice cannot be stored, or the
// file no longer reads as it did, the rows the slices before added are
// taken out again and the file is put back; once all are stored the file
// read is removed.
//
// While it is read the file is moved aside, below Upload/.import/<a folder
// of its own>/ at its path below Upload/, so that a new upload under the
// same name (put in place by rename) is neither read in its place nor
// removed at the end: it waits where it landed for its own SyncActivity.
// It is opened once, aside, and everything read of it (its MD5 text, the
// check, the events) is read through that descriptor; only that file is
// removed or put back, and what is found aside that is no regular file
// (a link) is removed as an entry, never followed nor put back. Every name
// it moves, puts back or removes is resolved from the Upload folder without
// following a link at any depth: a link in the place of Upload/.import, of
// the import's folder or of the device's folder is never gone through.
//
// What survives any end of the process: each slice records the rows it
// added in its own transaction (RecordFileImport, RecordFileImportSlice),
// and the last one marks the import done. An import the process left
// unfinished (a kill, a power cut) is taken out at the next start and its
// file put back, as an orderly stop leaves it (Unfinished); a done one whose
// device may not have had its answer keeps its row, so that the device
// naming the file again is answered 0 instead of "missing".
class CRecordFileImport {
 public:
  // The file of a SyncActivity (its bare name, below the device's upload
  // folder, and the MD5 text it names); logged false: a refused name is
  // not logged (the message's lines are left out).
  CRecordFileImport(const SyncActivityInfo& sync, const CString& mac, bool logged = true);
  // A file found already (no MD5 text to compare). One below the Upload
  // folder is moved aside as an upload is; one elsewhere is read in place.
  CRecordFileImport(const CString& path, const CString& mac);
  ~CRecordFileImport();
  CRecordFileImport(const CRecordFileImport&) = delete;
  CRecordFileImport& operator=(const CRecordFileImport&) = delete;

  // The name, the file's presence (a regular file within the upload limit,
  // Take), the move aside, its MD5 text (exact comparison) and one read of
  // the whole file: kUploadImported when its events are to be stored
  // (Step), else the status the device gets (UploadStatus; the file is put
  // back). A read that the thread's read stop ends (the service stops)
  // answers kUploadImportFailed, the file put back. A file of the name and
  // MD5 text of a done import whose device may not have had its answer (its
  // receipt) answers kUploadImported too and Step then stores nothing: gone,
  // or uploaded again (then removed unread). Writes no table: may run on any
  // thread, once.
  int Check();
  // Stores the next events, for about slice (one at least, unless the
  // reader's budget of the file held none), in one transaction, or takes a
  // slice of a failed import's rows out again. A slice that meets a busy
  // database does nothing and is done at the next Step. True while there is
  // more to do. The thread of the stores.
  // Each slice's transaction is run by runner (an ordinary transaction when
  // empty).
  bool Step(std::chrono::steady_clock::duration slice, const orvo::db::TransactionRunner& runner = {});
  // The last Step could do nothing for another reason than a busy database
  // (a full disk): its caller waits a while before the next.
  bool StepFailed() const { return stepFailed_; }
  // The import is given up before its end (the service stops): the rows its
  // slices stored are taken out again and the file is put back, so that its
  // device, which was not answered, names it again and gets it stored
  // whole, once. It waits for another connection's lock `limit` at most,
  // however long the lock is held (the thread's connection waits no longer
  // than what is left of it; one try without a wait once none is): what is
  // left undone then is left to the next start (Unfinished), its rows
  // recorded and its file aside, as after a kill. Nothing once the import
  // is over. The thread of the stores.
  void Abandon(std::chrono::steady_clock::duration limit = std::chrono::seconds(2));
  // Once Step returned false: kUploadImported, or kUploadImportFailed.
  int Result() const { return result_; }
  // The events stored (and kept, when the import ends imported).
  uint64_t Stored() const { return stored_; }
  // The file being read.
  const CString& Path() const { return aside_.IsEmpty() ? path_ : aside_; }
  // The import's row (0 when none was written), to be forgotten (Forget)
  // once its device was answered.
  int64_t ImportId() const { return importId_; }
  // An earlier run's import, taken out or finished here: no device waits
  // for its answer.
  bool Recovered() const { return recovered_; }

  // Removes the rows that record the import with that ID (once its device
  // had the answer). Throws CppSQLite3Exception when that fails.
  static void Forget(int64_t importId);
  // Removes the records of done imports (their receipts) done before
  // now - maxAgeSeconds (Unix seconds), and those of a device beyond its
  // perDevice newest. The number removed. Throws CppSQLite3Exception.
  static int ExpireReceipts(int64_t now, int64_t maxAgeSeconds, int perDevice);
  // The imports an earlier run of the process left recorded: each unfinished
  // one is taken out by its Steps (rows and file, as Abandon does); a done
  // one's file, should it still be there, is removed. Run before any new
  // import begins. Throws CppSQLite3Exception when they cannot be read.
  static std::vector<std::shared_ptr<CRecordFileImport>> Unfinished();
  // Puts back every file left aside below Upload/.import (an import the
  // process left before it recorded anything). Only regular files are put
  // back, and no link is followed: a link there (in a folder's place, or
  // as Upload/.import itself) is removed as the entry it is, with whatever
  // else is no regular file. Only while no import runs.
  static void PutBackLeftovers();

 private:
  CRecordFileImport() = default;
  bool StoreSlice(std::chrono::steady_clock::duration slice, const orvo::db::TransactionRunner& runner);
  bool UndoSlice(std::chrono::steady_clock::duration slice, const orvo::db::TransactionRunner& runner = {});
  // The import cannot go on: what it stored is taken out again.
  void Fail();
  // Takes the file at path_ for the import: a regular file within the
  // upload limit, looked at without following a link, moved aside (one
  // outside Upload is read in place) and opened there (file_). Anything
  // else is left as it is and answered kUploadMissing; otherwise the
  // status of MoveAside.
  int Take();
  // Moves the file aside for the import; the status to answer when that
  // fails, kUploadImported when it is aside (or read in place).
  int MoveAside();
  // Moves what was moved aside back as it is (it is not the file looked
  // at); nothing for a file read in place.
  void MoveBack();
  // Puts the file read back where it was (unless a newer file took its
  // place, which then stays and the one read goes); nothing for a file
  // read in place.
  void PutBack();
  // Removes the file read once all its events are stored.
  void RemoveRead();
  // A done import of an earlier run that holds this file's name and MD5
  // text: its ID, 0 when there is none.
  int64_t FindReceipt() const;
  // The folder every name of the import is resolved from (basePath_: the
  // Upload folder, or the folder of a file read in place), opened at the
  // first use.
  const CBeneathFolder& Base();
  // Below it: the import's folder of its own (Upload/.import/<aside>), the
  // file there, and the file being read (aside, or where it is).
  std::string AsideFolder() const;
  std::string AsideName() const;
  std::string ReadName() const;

  CString name_;
  CString md5_;
  bool compareMd5_ = false;
  CString mac_;
  bool logged_ = true;
  CString path_;   // where the file was uploaded
  CString aside_;  // where it is while it is read ("" when read in place)
  CString fileName_;   // path_ below the Upload folder (the full path when elsewhere)
  CString asideName_;  // the folder of its own below Upload/.import
  CString basePath_;
  CBeneathFolder base_;
  std::string source_;  // where the file was uploaded, below base_
  CRegularFile file_;  // the file read, open from Take until the import ends
  std::unique_ptr<CRecordFileReader> reader_;
  enum class Stage { kCheck, kStore, kUndo, kDiscard, kDone };
  Stage stage_ = Stage::kCheck;
  int result_ = kUploadImportFailed;
  uint64_t stored_ = 0;
  int64_t importId_ = 0;
  bool recovered_ = false;
  bool stepFailed_ = false;
  // The rows each committed slice added (first and last ID; a slice's rows
  // are consecutive, its transaction holding the write lock), as recorded.
  std::vector<std::pair<int64_t, int64_t>> slices_;
};

// Imports the access events of an uploaded file, all of them or none, at
// once (CRecordFileImport, every slice in turn). On success the file is
// deleted and the number of events stored is returned; -1 when the file
// cannot be opened, is not JSON or an event cannot be stored (the file
// stays, nothing is kept).
int ImportAccessRecordFile(const CString& path, const CString& mac);

// The whole SyncActivity check and import at once: the bare name, the
// file's presence, its MD5 text (exact comparison) and the import. Returns
// the status to answer. logged false: a refused name is not logged (the
// message's lines are left out).
int SyncAccessRecordFile(const SyncActivityInfo& sync, const CString& mac, bool logged = true);
