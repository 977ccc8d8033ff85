#include "service/keysend/KeySend.h"

#include "core/db/Transaction.h"
#include "service/core/Outbox.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/protocol/DeviceMsgNode.h"
#include "core/util/StringUtil.h"
#include "service/datafile/ACMeta.h"
#include "service/datafile/DataFile.h"
#include "service/device/DeviceControl.h"
#include "service/protocol/Aes.h"
#include "service/protocol/MsgControl.h"
#include "service/tftp/TftpOffers.h"
#include "service/util/ServiceUtil.h"

namespace {

constexpr const wchar_t* kKeySendList = L"KeySendList";
constexpr const wchar_t* kCheckKeySend = L"CKeyControl::CheckKeySend";

template <size_t N>
void SetText(wchar_t (&field)[N], const CString& text) {
  SafeWcscpy(field, N, text.GetString());
}

// Makes the folder (and missing parents). False when it is not a folder
// afterwards.
bool MakeFolder(const CString& folder) {
  std::error_code ec;
  const std::filesystem::path path = WStringToUtf8(folder.GetString());
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

// ---- Queue store ----

CKeySend* CKeySend::GetInstance() {
  static CKeySend* instance = new CKeySend();
  return instance;
}

int CKeySend::AddKeySend(const KeySendInfo* info, bool logged) {
  if (info == nullptr) return -1;
  auto db = GetThreadDB();
  {
    CppSQLite3Statement find = db->CompileStatement(Sql(L"select ID from %s where Mac=?", kKeySendList));
    find.BindText(1, info->Mac);
    if (!find.ExecuteQuery().IsEof()) {
      if (logged) GetLogger()->Info(L"AddKeySend: ignored, already has same information.");
      return 0;
    }
  }
  CppSQLite3Statement insert = db->CompileStatement(
      Sql(L"insert into %s(Mac,RemoteAddr,RemotePort,CreateTime) values(?,?,?, datetime('now','localtime'))",
          kKeySendList));
  insert.BindText(1, info->Mac);
  insert.BindText(2, info->RemoteAddr);
  insert.BindInt(3, info->RemotePort);
  insert.ExecuteDML();
  return 0;
}

int CKeySend::PeekKeySend(KeySendInfo* info, int* rowId) {
  if (info == nullptr || rowId == nullptr) return -1;
  auto db = GetThreadDB();
  CppSQLite3Query query = db->ExecuteQuery(Sql(L"select * from %s order by ID limit 1", kKeySendList));
  if (query.IsEof()) return -1;
  *rowId = RowInt(query, 0);
  RowCopy(info->Mac, query, 1);
  RowCopy(info->RemoteAddr, query, 2);
  info->RemotePort = RowInt(query, 3);
  return 0;
}

void CKeySend::RemoveKeySend(int rowId) {
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(Sql(L"delete from %s where ID=?", kKeySendList));
  stmt.BindInt(1, rowId);
  stmt.ExecuteDML();
}

int CKeySend::PopKeySend(KeySendInfo* info) {
  int rowId = 0;
  if (PeekKeySend(info, &rowId) != 0) return -1;
  RemoveKeySend(rowId);
  return 0;
}

void CKeySend::RequeueKeySend(int rowId, const KeySendInfo* info) {
  RunInTransactionOrThrow([&] {
    RemoveKeySend(rowId);
    AddKeySend(info);
  });
}

// ---- Job ----

CKeyControl* CKeyControl::GetInstance() {
  static CKeyControl* instance = new CKeyControl();
  return instance;
}

CKeyControl::CKeyControl()
    : sender_([](const ServiceDeviceInfo& device, const uint8_t* frame, int length, Sent sent) {
        // To the device's trusted connection alone.
        CDeviceControl::GetInstance()->SendToDevice(device.Mac, frame, length, nullptr, std::move(sent));
      }) {}

void CKeyControl::SetSender(Sender sender) { sender_ = std::move(sender); }
void CKeyControl::SetBeside(Beside beside) { beside_ = std::move(beside); }
void CKeyControl::SetConfigBuilder(ConfigBuilder builder) { configBuilder_ = std::move(builder); }

int CKeyControl::AddKeySend(const KeySendInfo* info, bool logged) {
  return CKeySend::GetInstance()->AddKeySend(info, logged);
}

int CKeyControl::OnTimer() {
  CheckKeySend();
  // The memory kept for the files of the next devices goes once the
  // deliveries are over.
  AesDataFileBuilder::ReleaseKeptBlocks(std::chrono::seconds(60));
  return 0;
}

bool CKeyControl::BuildFiles(const ServiceDeviceInfo& device, const CString& mac, CString* acMetaMD5,
                             CString* scheduleMD5, CString* configMD5) {
  const CString metaFolder = GetModulePath(GetACMetaFolder(mac));
  const CString configFolder = GetModulePath(GetConfigFolder(mac));
  if (!MakeFolder(metaFolder) || !MakeFolder(configFolder)) return false;
  CACMetaManager* meta = CACMetaManager::GetInstance();
  // Each copy is encrypted from its file's text as that is written; the MD5
  // texts are those of the copies.
  if (meta->BuildACMetaFile(device.ID, metaFolder + L"ACMeta.json", metaFolder + L"ACMeta-AES.json", acMetaMD5) !=
          0 ||
      meta->BuildScheduleFile(device.ID, metaFolder + L"Schedule.json", metaFolder + L"Schedule-AES.json",
                              scheduleMD5) != 0) {
    return false;
  }
  std::string config;
  if (!configBuilder_ || !configBuilder_(device.ID, &config) ||
      WriteDataFileWithCopy(configFolder + L"Config.cfg", configFolder + L"Config-AES.cfg", config, configMD5,
                            L"CConfigManager::BuildConfigFile") != 0) {
    return false;
  }
  return !acMetaMD5->IsEmpty() && !scheduleMD5->IsEmpty() && !configMD5->IsEmpty();
}

void CKeyControl::FinishedWell() {
  building_ = false;
  retryAfter_ = kRetryFirst;
}

void CKeyControl::FailedFinish() {
  // The files were built but what tells of them could not be stored (a full
  // disk): nothing was sent, the row stays queued, and it is built again
  // only after a pause, twice as long after each further failure.
  building_ = false;
  retryAt_ = std::chrono::steady_clock::now() + retryAfter_;
  retryAfter_ = std::min(2 * retryAfter_, kRetryLast);
}

int CKeyControl::CheckKeySend() {
  if (building_ || std::chrono::steady_clock::now() < retryAt_) return 0;
  CKeySend* queue = CKeySend::GetInstance();
  KeySendInfo entry{};
  int rowId = 0;
  if (queue->PeekKeySend(&entry, &rowId) != 0) return 0;
  const CString mac = entry.Mac;
  if (!IsValidDeviceMac(mac)) {
    queue->RemoveKeySend(rowId);
    GetLogger()->Error(L"%s:Invalid device MAC \"%s\" dropped from the queue.", kCheckKeySend, mac.GetString());
    return -1;
  }
  ServiceDeviceInfo device{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(mac, &device) != 0) {
    queue->RemoveKeySend(rowId);
    GetLogger()->Error(L"%s:GetDeviceSettingByMac failed.", kCheckKeySend);
    return -1;
  }
  if (!beside_) {
    CString acMetaMD5, scheduleMD5, configMD5;
    const bool built = BuildFiles(device, mac, &acMetaMD5, &scheduleMD5, &configMD5);
    return FinishKeySend(entry, rowId, device, built, acMetaMD5, scheduleMD5, configMD5);
  }
  // The files are made beside the caller (a large site's take a while); the
  // rest is the caller's once they are done, and the next device is served
  // only then.
  building_ = true;
  beside_(mac, [this, entry, rowId, device, mac]() -> std::function<void()> {
    auto md5 = std::make_shared<std::array<CString, 3>>();
    bool built = false;
    try {
      built = BuildFiles(device, mac, &(*md5)[0], &(*md5)[1], &(*md5)[2]);
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Error(L"%s: %s", kCheckKeySend, e.errorMessage());
    } catch (const std::exception& e) {
      GetLogger()->Error(L"%s: %S", kCheckKeySend, e.what());
    }
    // The next device is served once this finish is over: a finish that
    // meets a busy database is run again whole (nothing of it kept), and
    // until then its row stays queued and must not be taken up again.
    return [this, entry, rowId, device, built, md5] {
      // Over once its writes are committed; a finish the database kept back
      // is run again (the next device waits meanwhile), one that failed for
      // another reason lets the queue go on after a pause (FailedFinish).
      orvo::db::AfterCommit([this] { FinishedWell(); });
      orvo::db::AfterRollback([this](bool busy) {
        if (!busy) FailedFinish();
      });
      FinishKeySend(entry, rowId, device, built, (*md5)[0], (*md5)[1], (*md5)[2]);
    };
  });
  return 0;
}

int CKeyControl::FinishKeySend(const KeySendInfo& entry, int rowId, const ServiceDeviceInfo& device, bool built,
                               const CString& acMetaMD5, const CString& scheduleMD5, const CString& configMD5) {
  CKeySend* queue = CKeySend::GetInstance();
  const CString mac = entry.Mac;
  if (!built) {
    queue->RequeueKeySend(rowId, &entry);
    GetLogger()->Error(L"%s:Building the data files of %s failed, queued again.", kCheckKeySend, mac.GetString());
    return -1;
  }
  CDeviceControl* devices = CDeviceControl::GetInstance();
  devices->UpdateACMetaMD5(mac, acMetaMD5);
  devices->UpdateScheduleMD5(mac, scheduleMD5);
  devices->UpdateConfigMD5(mac, configMD5);
  queue->RemoveKeySend(rowId);
  // Readable by this device alone, and removed once it has read them.
  COutbox::Emit([mac] { OfferKeySendFiles(mac); });

  const CString ip = GetDataFileLocalIP();
  auto info = std::make_unique<KeySendMsgInfo>();
  *info = KeySendMsgInfo{};
  SetText(info->Protocal, L"2.0");
  SetText(info->ACMeta.Url, GetACMetaUrl(ip, mac) + L"ACMeta-AES.json");
  SetText(info->ACMeta.MD5, acMetaMD5);
  SetText(info->Schedule.Url, GetACMetaUrl(ip, mac) + L"Schedule-AES.json");
  SetText(info->Schedule.MD5, scheduleMD5);
  SetText(info->Config.Url, GetConfigUrl(ip, mac) + L"Config-AES.cfg");
  SetText(info->Config.MD5, configMD5);
  auto node = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildKeySendMsg(node.get(), info.get(), device.Mac, 2) != 0) {
    GetLogger()->Error(L"%s:Building KeySendMsg failed.", kCheckKeySend);
    return -1;
  }
  // The send's line is written as it leaves.
  const Sent sent = CDeviceControl::LogSent(kCheckKeySend, L"KeySendMsg", node->frameLength, device.IP, device.Port);
  if (!sender_) {
    sent(-1, 0);
  } else {
    sender_(device, node->frame, node->frameLength, sent);
  }
  return 0;
}
