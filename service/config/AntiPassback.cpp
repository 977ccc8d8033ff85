#include "service/config/AntiPassback.h"

#include <memory>
#include <optional>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/util/StringUtil.h"
#include "service/core/Control.h"
#include "service/device/DeviceControl.h"
#include "service/protocol/MsgControl.h"
#include "service/util/ServiceUtil.h"

namespace {

constexpr int kAccessModeEntry = 1;
constexpr int kAccessModeExit = 2;

const std::pair<const wchar_t*, const wchar_t*> kReaderKeys[] = {
    {L"Internal", L"Config.DoorSetting.ANTIPASSBACK.Internal"},
    {L"WiegandA", L"Config.DoorSetting.ANTIPASSBACK.Wiegand"},
    {L"WiegandB", L"Config.DoorSetting.ANTIPASSBACK.WiegandB"},
    {L"WiegandC", L"Config.DoorSetting.ANTIPASSBACK.WiegandC"},
    {L"WiegandD", L"Config.DoorSetting.ANTIPASSBACK.WiegandD"},
};

}  // namespace

namespace svc {

bool DecideAntiPassback(int accessMode, const LastAntiPassbackInfo* stored, const std::vector<HeldPassage>& held) {
  if (accessMode == 0) return true;
  const HeldPassage* latestHeld = nullptr;
  for (const HeldPassage& passage : held) {
    if (latestHeld == nullptr || passage.time > latestHeld->time ||
        (passage.time == latestHeld->time && passage.received > latestHeld->received)) {
      latestHeld = &passage;
    }
  }
  int latestMode = 0;  // 0: no passage
  if (latestHeld != nullptr && (stored == nullptr || latestHeld->time >= stored->AccessTime)) {
    latestMode = latestHeld->accessMode;
  } else if (stored != nullptr) {
    latestMode = stored->AccessMode;
  }
  const bool seen = latestHeld != nullptr || stored != nullptr;
  if (accessMode == kAccessModeEntry) return !(seen && latestMode != kAccessModeExit);
  return seen && latestMode == kAccessModeEntry;
}

CAntiPassbackSetting* CAntiPassbackSetting::GetInstance() {
  static CAntiPassbackSetting* instance = new CAntiPassbackSetting();
  return instance;
}

DeviceAntiPassbackInfo CAntiPassbackSetting::GetAntiPassbackSettingByDevice(int deviceId) {
  return ::CAntiPassbackSetting::GetInstance()->GetAntiPassbackSettingByDevice(deviceId);
}

bool CAntiPassbackSetting::GetLastAntiPassbackRecord(const CString& personnelId, LastAntiPassbackInfo* out) {
  auto db = GetThreadDB();
  // The person's latest passage of each table, each found from the person's
  // own rows (AccessRecord's index by person and time, newest first; the
  // unary + keeps the planner from walking the whole table by the status
  // index instead), so that an answer costs what the person's history
  // costs, not what the table holds: a person at a door waits for it.
  // Status is an integer column: 0 is the stored '0'.
  CppSQLite3Statement records = db->CompileStatement(
      L"SELECT [PersonnelID], [UserName], [CreateTime], [AccessMode] FROM [AccessRecord] WHERE [PersonnelID] = ? AND "
      L"+[Status] = 0 AND [AccessMode] != 0 ORDER BY [CreateTime] DESC LIMIT 1;");
  records.BindText(1, personnelId);
  CppSQLite3Statement rechecks = db->CompileStatement(
      L"SELECT [PersonnelID], [PersonnelName], [RecheckTime], [AccessMode] FROM [AccessRecheck] WHERE "
      L"[PersonnelID] = ? ORDER BY [RecheckTime] DESC LIMIT 1;");
  rechecks.BindText(1, personnelId);
  std::optional<LastAntiPassbackInfo> latest;
  for (CppSQLite3Statement* statement : {&records, &rechecks}) {
    CppSQLite3StatementQuery query = statement->ExecuteQuery();
    if (query.IsEof()) continue;
    auto text = [&](int field) {
      const wchar_t* value = query.GetFieldValue(field);
      return CString(value != nullptr ? value : L"");
    };
    LastAntiPassbackInfo found;
    found.PersonnelID = text(0);
    found.PersonnelName = text(1);
    found.AccessTime = text(2);
    found.AccessMode = WStringToInt(text(3).GetString());
    // The later of the two (a re-check entered at the same time as a
    // passage is the later word on it).
    if (!latest || !(found.AccessTime < latest->AccessTime)) latest = found;
  }
  if (!latest) return false;
  if (out != nullptr) *out = *latest;
  return true;
}

CAntiPassbackManager* CAntiPassbackManager::GetInstance() {
  static CAntiPassbackManager* instance = new CAntiPassbackManager();
  return instance;
}

CString CAntiPassbackManager::KeyBySensorName(const CString& sensorType) {
  for (const auto& [type, key] : kReaderKeys) {
    if (sensorType == type) return key;
  }
  return CString();
}

std::map<CString, int> CAntiPassbackManager::GetAntiPassbackConfig(int deviceId) {
  std::map<CString, int> config;
  for (const auto& [type, key] : kReaderKeys) config[key] = 0;
  const DeviceAntiPassbackInfo settings = CAntiPassbackSetting::GetInstance()->GetAntiPassbackSettingByDevice(deviceId);
  for (const AntiPassbackSettingInfo& row : settings.Settings) {
    // A sensor type other than the five has no line in the file.
    const CString key = KeyBySensorName(row.SensorType);
    if (!key.IsEmpty()) config[key] = row.AccessMode;
  }
  return config;
}

bool CAntiPassbackManager::CheckAntiPassback(const CString& personnelId, int accessMode) {
  if (personnelId.IsEmpty()) return false;
  if (accessMode == 0) return true;
  LastAntiPassbackInfo last;
  const bool seen = CAntiPassbackSetting::GetInstance()->GetLastAntiPassbackRecord(personnelId, &last);
  // The person's entry the service has received and not stored yet (waiting
  // in the worker's queues, kept for another program's lock, in a run being
  // stored, or dropped before it was stored until its device's copy sent
  // again is) counts as much as a stored one.
  const std::vector<HeldPassage> held =
      CHeldPassages::Instance().PassagesOf(personnelId, CControl::GetInstance()->RequiredEncryptMode());
  return DecideAntiPassback(accessMode, seen ? &last : nullptr, held);
}

void CAntiPassbackManager::OnAntiPassbackRequest(const wchar_t* ip, int port, const AntipassbackRequestInfo* request,
                                                 bool logged) {
  if (ip == nullptr || request == nullptr) return;
  AntipassbackResponseInfo response{};
  response.Allowed = CheckAntiPassback(request->PersonnelID, request->AccessMode);
  response.AccessMode = request->AccessMode;
  SafeWcscpy(response.TraceID, std::size(response.TraceID), request->TraceID);
  SafeWcscpy(response.PersonnelID, std::size(response.PersonnelID), request->PersonnelID);
  CDeviceControl* devices = CDeviceControl::GetInstance();
  const CString mac = devices->GetMacByAddress(ip, port);
  auto node = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildResponseAntipassbackOpenDoorMsg(node.get(), &response, mac, 2, logged) == 0) {
    // A person at the door waits for it: ahead of the answers that wait to
    // go out to the device (a slow link, a device reading late).
    const CSendAhead ahead;
    devices->SendTcpMsg(ip, port, node->frame, node->frameLength, logged);
  }
}

}  // namespace svc

CConfigManager* CConfigManager::GetInstance() {
  static CConfigManager* instance = new CConfigManager();
  return instance;
}

bool CConfigManager::BuildConfigFile(int deviceId, const CString& path) {
  return WriteUtf8File(path, BuildConfigText(deviceId)) == 0;
}

CString CConfigManager::BuildConfigText(int deviceId) {
  CString text;
  for (const auto& [key, value] : CDeviceControl::GetInstance()->GetRelayNameConfig(deviceId)) {
    text += key + L"=" + value + L"\n";
  }
  for (const auto& [key, mode] : svc::CAntiPassbackManager::GetInstance()->GetAntiPassbackConfig(deviceId)) {
    CString line;
    line.Format(L"%s=%d\n", key.GetString(), mode);
    text += line;
  }
  return text;
}
