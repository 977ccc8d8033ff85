#pragma once
// Owns the TFTP server through which the devices fetch their data files and
// send theirs, and keeps the transfers in progress: devices reading from
// the service (download list) and devices writing to it (upload list).
// Transfers of personnel and fingerprint files ("PersonelData_" or
// "FingerPrint_" in the name) are reported to the desktop program when they
// start (Active 1) and end (Active 0).
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "platform/tftp/TftpServer.h"

class CTftpServerControl : public ITftpDelegate {
 public:
  // Sends a notice to the desktop program: message id and the 328-byte
  // record.
  using Notifier = std::function<void(uint32_t id, const TftpTransferInfo& info)>;

  static CTftpServerControl* GetInstance();

  // Hands itself, the logger and the filters to the process's TFTP server
  // and starts it: a read must be of an offered kind of file (IsOfferedFile)
  // and offered to the peer (CTftpOffers::MayRead); a write goes where
  // CTftpOffers::UploadTarget puts it. 0 (the server's result is logged by
  // the server, not checked).
  int Start();

  // Whether the file of that requested name is of a kind devices may read
  // at all (who may read it is CTftpOffers' matter): only what the service
  // announces to devices, the encrypted "-AES" copies of the
  // per-device data files (DownLoad/ACMeta|ACInfo|Config/<MAC>/...), the
  // time-zone file, person photos (DownLoad/Avatar/<name>) and the data
  // handed over from one device to another (DownLoad/Sync/<MAC>/<name>).
  // The plain data files beside the copies hold card numbers, keys and PINs
  // in the clear and are never served. Folder and file names are compared
  // without regard to case, as the server finds them.
  static bool IsOfferedFile(const std::string& name);

  std::vector<TftpTransferInfo> GetDownloadList();
  std::vector<TftpTransferInfo> GetUploadList();

  // 0; -1 for a null peer or a transfer number not above 0.
  int AddTransfer(const char* peer, int transferId, int download, const wchar_t* fileName);
  // 0 (also when nothing matches); -1 for a null peer or a number not
  // above 0.
  int FinishTransfer(const char* peer, int transferId, int download);

  // ITftpDelegate.
  void OnDownloadStart(const char* fileName, const char* peer, int transferId) override;
  void OnUploadStart(const char* fileName, const char* peer, int transferId) override;
  void OnDownloadEnd(const char* fileName, const char* peer, int transferId) override;
  void OnUploadEnd(const char* fileName, const char* peer, int transferId) override;
  // A download that broke off leaves the list without a notice: the desktop
  // program must not take it for a finished one.
  void OnDownloadFailed(const char* fileName, const char* peer, int transferId) override;

  void SetNotifier(Notifier notifier);

 private:
  CTftpServerControl() = default;
  void Notify(bool download, const TftpTransferInfo& info);
  // Removes the transfer from its list, with the end notice when notify.
  int RemoveTransfer(const char* peer, int transferId, int download, bool notify);

  std::recursive_mutex lock_;
  std::vector<TftpTransferInfo> uploads_;
  std::vector<TftpTransferInfo> downloads_;
  Notifier notifier_;
};
