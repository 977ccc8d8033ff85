/*
 * Connects the TFTP server to the service: it decides which names a device may read, keeps one
 * record per running transfer and passes notices on to a notifier. Start installs this object as
 * delegate together with the filters; from then on the server's callbacks drive everything. A
 * start callback goes through AddTransfer into one of two lists, and an end or failure callback
 * goes through RemoveTransfer out of it. Downloads are also reported to CTftpOffers, which answers
 * the read and write filters. The lists and the notifier share one recursive lock, because notices
 * are sent while it is held.
 */
#include "service/tftp/TftpServerControl.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "service/device/DeviceControl.h"
#include "service/net/InputLog.h"
#include "service/tftp/TftpOffers.h"

namespace {

std::wstring Wide(const char* text) { return text != nullptr ? Utf8ToWString(text) : std::wstring(); }

// The match is case-sensitive and may lie anywhere in the name, so a leading folder path does not
// matter. Transfers of other files are still listed, but they cause no notice.
bool IsReported(const TftpTransferInfo& info) {
  const std::wstring name = GetRecordText(info.FileName);
  return name.find(L"PersonelData_") != std::wstring::npos || name.find(L"FingerPrint_") != std::wstring::npos;
}

}  // namespace

CTftpServerControl* CTftpServerControl::GetInstance() {
  static CTftpServerControl* instance = new CTftpServerControl();
  return instance;
}

namespace {

// Gives one part more than the name has slashes: "DownLoad/TimeZone/TimeZone.xml" becomes
// "download", "timezone", "timezone.xml". Empty parts are kept, so a doubled or trailing slash
// raises the count and IsOfferedFile then sees a different depth.
std::vector<std::string> LowerParts(const std::string& name) {
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '/') {
      parts.emplace_back();
    } else {
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which a plain char holds for non-ASCII bytes.
      parts.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return parts;
}

bool IsDeviceFolder(const std::string& part) {
  return part.size() == 12 && std::all_of(part.begin(), part.end(), [](char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

// The number of parts selects the rule: three for files shared by the devices, four for files in a
// device's own folder. "DownLoad/ACInfo/001122AABBCC/ACInfo-AES.json" has four parts and passes;
// the same folder with "ACInfo.json" is refused. A new kind of file must be added here in lower
// case, since the parts are compared after lowering.
bool CTftpServerControl::IsOfferedFile(const std::string& name) {
  const std::vector<std::string> parts = LowerParts(name);
  if (parts.empty() || parts[0] != "download" || !IsAcceptableTftpName(name)) return false;
  if (parts.size() == 3) {
    return (parts[1] == "timezone" && parts[2] == "timezone.xml") || parts[1] == "avatar";
  }
  // The device folder is checked before the kind of file, so even "sync", which accepts any file
  // name, needs a third part of 12 characters.
  if (parts.size() != 4 || !IsDeviceFolder(parts[2])) return false;
  const std::string& folder = parts[1];
  const std::string& file = parts[3];
  return (folder == "acmeta" && (file == "acmeta-aes.json" || file == "schedule-aes.json")) ||
         (folder == "acinfo" && file == "acinfo-aes.json") || (folder == "config" && file == "config-aes.cfg") ||
         folder == "sync";
}

int CTftpServerControl::Start() {
  // The delegate, logger, gate and filters are all set before the server starts, so that the first
  // request already meets them.
  ITftpServer* server = GetTftpServerInst();
  server->SetDelegate(this);
  server->SetLogger(GetLogger());
  // A transfer's lines pass the input gate, as its peer's (a registered
  // device's when its address holds one's trusted connection).
  server->SetLineGate([](const std::string& peer) -> std::unique_ptr<ILineGate> {
    const CString ip = CString::FromUtf8(peer);
    const std::vector<CString> macs = CDeviceControl::GetInstance()->GetTrustedMacsAtIp(ip.str());
    // Without a trusted connection at the address the scope gets the address and a null MAC. When
    // several devices share the address, the first one listed stands for them.
    return std::make_unique<CInputScope>(ip.GetString(), macs.empty() ? nullptr : macs.front().GetString());
  });
  // A device reads only what it was offered, from the address of its
  // trusted connection, and writes only into its own upload folder.
  server->SetReadFilter([](const std::string& name, const std::string& peer) {
    // The kind of file is tested first, so CTftpOffers is asked only about names that could be
    // offered at all.
    return IsOfferedFile(name) && CTftpOffers::GetInstance()->MayRead(name, peer);
  });
  server->SetWriteFilter([](const std::string& name, const std::string& peer) {
    return CTftpOffers::GetInstance()->UploadTarget(name, peer);
  });
  server->Start();
  return 0;
}

std::vector<TftpTransferInfo> CTftpServerControl::GetDownloadList() {
  // The list is copied under the lock, so the caller can walk its copy while transfers come and
  // go.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return downloads_;
}

std::vector<TftpTransferInfo> CTftpServerControl::GetUploadList() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return uploads_;
}

void CTftpServerControl::SetNotifier(Notifier notifier) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  notifier_ = std::move(notifier);
}

// Callers hold lock_, which protects notifier_ against SetNotifier. The notifier therefore runs
// under the lock: it may call GetDownloadList on the same thread, as the mutex is recursive, but
// it must not wait for another thread that needs this object.
void CTftpServerControl::Notify(bool download, const TftpTransferInfo& info) {
  if (!IsReported(info) || !notifier_) return;
  notifier_(download ? MSG_S2C_FILE_DOWNLOAD_NOTIFY : MSG_S2C_FILE_UPLOAD_NOTIFY, info);
}

int CTftpServerControl::AddTransfer(const char* peer, int transferId, int download, const wchar_t* fileName) {
  if (peer == nullptr || transferId <= 0) return -1;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TftpTransferInfo info{};
  info.TransferID = transferId;
  info.Active = 1;
  SetRecordText(info.PeerIP, Wide(peer));
  SetRecordText(info.FileName, fileName != nullptr ? fileName : L"");
  (download ? downloads_ : uploads_).push_back(info);
  // The record is already in its list when the notice goes out, so a notifier that reads the list
  // finds the new transfer.
  Notify(download != 0, info);
  return 0;
}

int CTftpServerControl::FinishTransfer(const char* peer, int transferId, int download) {
  return RemoveTransfer(peer, transferId, download, true);
}

int CTftpServerControl::RemoveTransfer(const char* peer, int transferId, int download, bool notify) {
  if (peer == nullptr || transferId <= 0) return -1;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const std::wstring ip = Wide(peer);
  std::vector<TftpTransferInfo>& list = download ? downloads_ : uploads_;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Both the address and the number must match. The loop stops after the first hit, because
    // erase invalidates the iterator.
    if (GetRecordText(it->PeerIP) == ip && it->TransferID == transferId) {
      it->Active = 0;
      // The notice refers to the record inside the list, so it has to come before the erase. The
      // notifier must not add or remove transfers of this list, or the iterator would no longer be
      // valid.
      if (notify) Notify(download != 0, *it);
      list.erase(it);
      break;
    }
  }
  return 0;
}

void CTftpServerControl::OnDownloadStart(const char* fileName, const char* peer, int transferId) {
  // CTftpOffers gets the transfer number here and is given the same number again in OnReadEnd, so
  // the two calls form a pair. The null test is needed here because AddTransfer checks the peer
  // only for itself.
  if (fileName != nullptr && peer != nullptr) CTftpOffers::GetInstance()->OnReadStart(fileName, peer, transferId);
  AddTransfer(peer, transferId, 1, Wide(fileName).c_str());
}
void CTftpServerControl::OnUploadStart(const char* fileName, const char* peer, int transferId) {
  AddTransfer(peer, transferId, 0, Wide(fileName).c_str());
}
void CTftpServerControl::OnDownloadEnd(const char*, const char* peer, int transferId) {
  FinishTransfer(peer, transferId, 1);
  // Read whole: the device has its file.
  CTftpOffers::GetInstance()->OnReadEnd(transferId, true);
}
void CTftpServerControl::OnUploadEnd(const char*, const char* peer, int transferId) {
  FinishTransfer(peer, transferId, 0);
}
void CTftpServerControl::OnDownloadFailed(const char*, const char* peer, int transferId) {
  // The entry goes without a notice, and the false passed to OnReadEnd tells CTftpOffers that this
  // read did not complete.
  RemoveTransfer(peer, transferId, 1, false);
  CTftpOffers::GetInstance()->OnReadEnd(transferId, false);
}
