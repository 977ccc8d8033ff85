#pragma once
// The TFTP server the background program hands its data files to the devices
// with, and through which the devices send files back.
//
// Octet mode of RFC 1350 with the blksize, tsize and timeout options
// (RFC 2347-2349); every transfer runs on its own thread and socket, and an
// unanswered packet is sent again after the time-out, up to the retry count.
//
// Names are taken relative to the root folder (the program folder) and
// matched component by component without regard to letter case, so that
// "DownLoad/..." and "Download/..." both find the download tree. Reads are
// served only below the download tree ("Download" in any letter case) and
// writes are taken only below the upload tree ("Upload", created when
// missing). A name that is empty, absolute, holds "..", a back-slash or a
// control character is refused with an access-violation error, as is a
// file reached through a link that leads out of its tree. An upload is
// written under a temporary name and renamed when complete; one larger than
// the upload limit is refused (error 3) and dropped. The owner may narrow the
// reads further with a filter of the names it offers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ILog;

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
  // or the file could not be read): called instead of OnDownloadEnd. By
  // default the same as its end.
  virtual void OnDownloadFailed(const char* fileName, const char* peer, int transferId) {
    OnDownloadEnd(fileName, peer, transferId);
  }
};

constexpr int kTftpDefaultPort = 69;
constexpr int64_t kTftpDefaultUploadLimit = 64LL * 1024 * 1024;
constexpr int kTftpDefaultTimeoutMs = 2000;
constexpr int kTftpDefaultRetries = 5;

struct TftpServerOptions {
  std::string root;  // the folder names are resolved in
  int port = kTftpDefaultPort;  // 0: a free port the system chooses
  int64_t uploadLimit = kTftpDefaultUploadLimit;  // bytes per upload
  int timeoutMs = kTftpDefaultTimeoutMs;  // until a packet is sent again
  int retries = kTftpDefaultRetries;  // sends of one packet after the first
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
  // Reads are served only for names (as requested) the filter takes; the
  // others are refused with an access-violation error. None: every name of
  // the download tree.
  virtual void SetReadFilter(std::function<bool(const std::string& name)> filter) = 0;
};

// The process's server: root = the program folder, port and upload limit
// from config/SystemSetting.ini section "TFTP_SERVER", keys "Port" (69) and
// "UploadLimit" (bytes, 64 MiB), read at the first call.
ITftpServer* GetTftpServerInst();

// A server of its own (tests, tools).
std::unique_ptr<ITftpServer> CreateTftpServer(const TftpServerOptions& options);

// The options GetTftpServerInst uses.
TftpServerOptions ReadTftpServerOptions();

// Whether a requested name may be looked up at all (see the header comment).
bool IsAcceptableTftpName(const std::string& name);
