#pragma once
// The TFTP server the background program hands its data files to the devices
// with, and through which the devices send files back.
//
// Octet mode of RFC 1350 with the blksize, tsize and timeout options
// (RFC 2347-2349); every transfer runs on its own thread and socket, and an
// unanswered packet is sent again after the time-out, up to the retry count.
// A client may ask for a longer time-out only up to maxTimeoutS seconds (a
// larger one is left out of the answer and the server's own applies). A
// transfer whose peer has sent nothing it could use (the next block or its
// acknowledgement; duplicates and strays do not count) for idleLimitMs in
// all, retries included, is ended, so a silent peer holds its place for at
// most that long whatever the time-out and retry count. A transfer that
// keeps answering but moves fewer than minBytesPerSecond bytes a second over
// a window of rateWindowMs (counted from its request, window after window)
// is given up as well: a peer acknowledging tiny blocks just often enough
// would otherwise hold its place for hours.
//
// Names are taken relative to the root folder (the program folder) and
// matched component by component without regard to letter case, so that
// "DownLoad/..." and "Download/..." both find the download tree. Reads are
// served only below the download tree ("Download" in any letter case) and
// writes are taken only into the upload tree ("Upload") or one folder below
// it, both made only once the request has passed every check. A name that
// is empty, absolute, holds "..", a back-slash or a control character is
// refused with an access-violation error, as is a download reached through
// a link that leads out of its tree.
//
// The upload tree is opened as the root's entry names it (the program's
// own folder, as the background program opens it); every name below it is
// resolved from its descriptor without following a link at any level
// (CBeneathFolder, platform/fs): the device's folder is made and opened so,
// and the upload is written, put in place and, when it fails, removed
// through that folder's descriptor. A folder or file of the name that is a
// link (or a folder's name that is not a folder) is refused with an
// access-violation error and left as it is, never followed. An upload is
// written under a temporary name in its folder and renamed there once
// complete, before its last block is acknowledged: it is put in place only
// while its folder is still the one of that name in the upload tree (a
// folder moved away meanwhile gets nothing, the transfer ends with an
// access-violation error), and a failure to put it in place is answered as
// an error, not acknowledged. One larger than the upload limit, or one that
// would take the upload tree past its quota (its regular files counted from
// its descriptor, links not followed), is refused (error 3) and dropped.
// The owner may narrow reads and writes further with filters that see the
// name and the peer's address.
//
// Every request is checked on the listener before a thread is started for
// it. A source address that sends more than requestsPerSecond requests (after
// a burst of requestBurst) is not answered; a request beyond maxTransfers
// transfers in all or maxTransfersPerPeer from one address, or an upload
// beyond maxUploads uploads in all, is answered with an error, as is one for
// which no thread can be started. Uploads thus never hold the last
// maxTransfers - maxUploads places: those stay for the devices' reads of
// their data files. Places are shared between addresses: when all
// maxTransfers are held, a request from an address that holds at least two
// places fewer than another takes the place of the slowest transfer (fewest
// bytes a second since its start; of equals, the oldest) among those of such
// addresses, which is ended with a "Server busy" error. So a device finds a
// place for its own files while other addresses hold several, and the shares
// even out without being taken back and forth. Error answers of the listener
// are themselves limited per second, so that a flood from forged addresses
// is not sent on to them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ILog;
class ILineGate;

// What the server tells its owner about every transfer it runs: the name as
// the peer requested it, the peer's dotted IP text and a transfer number
// (above 0, the same in the start and end call of one transfer). The calls
// come on the transfer's own thread.
class ITftpDelegate {
 public:
  virtual ~ITftpDelegate() = default;
  virtual void OnDownloadStart(const char* fileName, const char* peer, int transferId) = 0;
  virtual void OnUploadStart(const char* fileName, const char* peer, int transferId) = 0;
  virtual void OnDownloadEnd(const char* fileName, const char* peer, int transferId) = 0;
  virtual void OnUploadEnd(const char* fileName, const char* peer, int transferId) = 0;
  // A download that started and broke off (the peer stopped acknowledging,
  // moved too little, its place was given to another address, or the file
  // could not be read): called instead of OnDownloadEnd. By default the same
  // as its end.
  virtual void OnDownloadFailed(const char* fileName, const char* peer, int transferId) {
    OnDownloadEnd(fileName, peer, transferId);
  }
};

// The moments of an upload a test may act at (SetUploadStepForTesting).
enum class TftpUploadStep {
  kChecked,  // its folder is open and every check passed; its file is not made yet
  kWritten,  // every byte is written; it is not in place yet
};

constexpr int kTftpDefaultPort = 69;
constexpr int64_t kTftpDefaultUploadLimit = 64LL * 1024 * 1024;
constexpr int64_t kTftpDefaultUploadQuota = 512LL * 1024 * 1024;
constexpr int kTftpDefaultTimeoutMs = 2000;
constexpr int kTftpDefaultRetries = 5;
constexpr int kTftpDefaultMaxTimeoutS = 10;
constexpr int kTftpDefaultIdleLimitMs = 10000;
constexpr int kTftpDefaultMaxTransfers = 64;
// Of the 64 places, uploads may hold 48 (six devices' worth at the per-peer
// cap); the other 16 stay for reads, enough for four devices fetching all
// four of their data files at once while every upload place is held.
constexpr int kTftpDefaultMaxUploads = 48;
constexpr int kTftpDefaultMaxTransfersPerPeer = 8;
constexpr int kTftpDefaultRequestsPerSecond = 50;
constexpr int kTftpDefaultRequestBurst = 100;
// The floor a transfer must keep: 128 bytes a second, measured over 30 s
// (3,840 bytes a window). Reads of 512-byte blocks clear it even when every
// block waits out the 2-s time-out (256 bytes a second); a peer taking
// 8-byte blocks one every 9 s (under a byte a second) is given up after the
// first window.
constexpr int kTftpDefaultMinBytesPerSecond = 128;
constexpr int kTftpDefaultRateWindowMs = 30000;

struct TftpServerOptions {
  std::string root;  // the folder names are resolved in
  int port = kTftpDefaultPort;  // 0: a free port the system chooses
  int64_t uploadLimit = kTftpDefaultUploadLimit;  // bytes per upload
  int64_t uploadQuota = kTftpDefaultUploadQuota;  // bytes of the whole upload tree
  int timeoutMs = kTftpDefaultTimeoutMs;  // until a packet is sent again
  int retries = kTftpDefaultRetries;  // sends of one packet after the first
  int maxTimeoutS = kTftpDefaultMaxTimeoutS;  // longest time-out a client may ask for
  int idleLimitMs = kTftpDefaultIdleLimitMs;  // a transfer whose peer sent nothing useful this long ends
  int maxTransfers = kTftpDefaultMaxTransfers;  // transfers at once, all peers
  int maxUploads = kTftpDefaultMaxUploads;  // uploads at once, all peers (part of maxTransfers)
  int maxTransfersPerPeer = kTftpDefaultMaxTransfersPerPeer;  // transfers at once, one address
  int requestsPerSecond = kTftpDefaultRequestsPerSecond;  // requests taken from one address
  int requestBurst = kTftpDefaultRequestBurst;  // ... of which this many at once
  // A transfer that moves fewer bytes than minBytesPerSecond x rateWindowMs
  // in a window is given up (0 in either: never).
  int minBytesPerSecond = kTftpDefaultMinBytesPerSecond;
  int rateWindowMs = kTftpDefaultRateWindowMs;
};

class ITftpServer {
 public:
  virtual ~ITftpServer() = default;
  // Binds the port and starts serving. 0; -1 when the port cannot be bound
  // (logged) or the server already runs.
  virtual int Start() = 0;
  virtual void SetDelegate(ITftpDelegate* delegate) = 0;
  virtual void SetLogger(ILog* logger) = 0;
  // Ends the listener and every transfer and waits for their threads.
  virtual void Stop() = 0;
  // The bound port once started (useful with port 0).
  virtual int Port() const = 0;
  // Reads are served only for names (as requested) the filter takes from
  // that peer (dotted IPv4 text); the others are refused with an
  // access-violation error. None: every name of the download tree, to
  // anyone.
  virtual void SetReadFilter(std::function<bool(const std::string& name, const std::string& peer)> filter) = 0;
  // Writes: the filter answers the name (below the root, in the upload
  // tree) the peer's upload of that requested name is stored under, or ""
  // to refuse it with an access-violation error. None: the requested name.
  virtual void SetWriteFilter(std::function<std::string(const std::string& name, const std::string& peer)> filter) = 0;
  // Transfers running now (tests and the log).
  virtual int ActiveTransfers() = 0;
  // Each transfer's thread first asks the factory for a gate of its lines
  // (platform/log ILineGate, set on that thread by what it makes and kept
  // for the transfer), with its peer (dotted IPv4 text): what a peer makes
  // the server log is bounded where the caller bounds it. None: no gate.
  virtual void SetLineGate(std::function<std::unique_ptr<ILineGate>(const std::string& peer)> factory) = 0;
  // Called on an upload's thread at each of its steps, with the name below
  // the root it is stored under (tests: to change the tree at that moment).
  virtual void SetUploadStepForTesting(std::function<void(TftpUploadStep step, const std::string& target)> hook) = 0;
};

// The process's server: root = the program folder, port, upload limit and
// quota from config/SystemSetting.ini section "TFTP_SERVER", keys "Port"
// (69), "UploadLimit" (bytes per file, 64 MiB) and "UploadQuota" (bytes of
// the upload tree, 512 MiB), read at the first call.
ITftpServer* GetTftpServerInst();

// A server of its own (tests, tools).
std::unique_ptr<ITftpServer> CreateTftpServer(const TftpServerOptions& options);

// The options GetTftpServerInst uses.
TftpServerOptions ReadTftpServerOptions();

// Whether a requested name may be looked up at all (see the header comment).
bool IsAcceptableTftpName(const std::string& name);
