/*
 * Supports a remote door command from its event name to the rows that report its outcome.
 * CDoorCommand tracks which devices still owe an acknowledgement and matches incoming ones by
 * event name, so Start needs the same name that the acknowledgements will carry. Start resets the
 * previous command, OnAck collects until Finish or Clear, and BuildDoorResultRows then turns
 * devices, targets and acknowledgements into rows.
 */
#include "gui/access/DoorCommand.h"

#include <algorithm>
#include <iterator>

#include "core/util/StringUtil.h"

CString MakeEventName(unsigned length) {
  if (length == 0) return CString();
  CString name = CreateGuidString().c_str();
  name.Remove(L'-');
  // Cutting keeps the start of the GUID text and gives up part of its uniqueness; the zeros that
  // pad a longer name add none.
  if (length < static_cast<unsigned>(name.GetLength())) return name.Left(static_cast<int>(length));
  while (static_cast<unsigned>(name.GetLength()) < length) name += L'0';
  return name;
}

bool BuildRemoteControlRequest(const CString& eventName, const std::vector<RemoteControlDoor>& doors,
                               RemoteControlRequest* request) {
  if (!request || doors.size() > static_cast<size_t>(kMaxRemoteControlDoors)) return false;
  // Filled locally and copied out at the end, so a name that doesn't fit leaves the caller's
  // request unchanged. Unused door entries stay zero.
  RemoteControlRequest built{};
  if (!SetRecordText(built.EventName, eventName.str())) return false;
  built.Count = static_cast<uint32_t>(doors.size());
  std::copy(doors.begin(), doors.end(), built.Door);
  *request = built;
  return true;
}

// Indexes 0 to 3 are the relays and 4 to 5 the security relays, so 5 reads SecurityRelayResult[1].
// Other indexes give 0, which callers treat as not acted, since only 1 is success.
int AckRelayResult(const RemoteControlAck& ack, int index) {
  if (index >= 0 && index < 4) return ack.RelayResult[index];
  if (index >= 4 && index < 6) return ack.SecurityRelayResult[index - 4];
  return 0;
}

bool AckSucceeded(const RemoteControlAck& ack) {
  for (int i = 0; i < 6; ++i) {
    if (AckRelayResult(ack, i) == 1) return true;
  }
  return false;
}

CString AckEventName(const RemoteControlAck& ack) { return CString(GetRecordText(ack.EventName).c_str()); }

void CDoorCommand::Start(const CString& eventName, const std::vector<int>& targets) {
  Clear();
  m_sEventName = eventName;
  m_targets = targets;
  m_pending.insert(targets.begin(), targets.end());
  m_bRunning = true;
  // A command without doors has nothing to wait for.
  m_bAnswered = m_pending.empty();
}

// Targets and acknowledgements stay readable for the result rows, but OnAck refuses further ones.
void CDoorCommand::Finish() { m_bRunning = false; }

void CDoorCommand::Clear() {
  m_sEventName.Empty();
  m_targets.clear();
  m_pending.clear();
  m_acks.clear();
  m_bRunning = false;
  m_bAnswered = false;
  m_bSuccess = false;
}

// The return value tells whether the acknowledgement belongs to this command, not whether a door
// acted.
bool CDoorCommand::OnAck(const RemoteControlAck& ack) {
  if (!m_bRunning || m_sEventName.IsEmpty() || AckEventName(ack) != m_sEventName) return false;
  m_acks.push_back(ack);
  if (m_bAnswered) return true;
  const auto door = m_pending.find(ack.DeviceID);
  // A device that isn't pending still has its acknowledgement kept, but it brings the command no
  // closer to being answered.
  if (door == m_pending.end()) return true;
  m_pending.erase(door);
  if (m_pending.empty()) {
    m_bAnswered = true;
    m_bSuccess = AckSucceeded(ack);
  }
  return true;
}

namespace {

// The index of a relay type in an acknowledgement's results (-1 for an
// unknown type).
int RelayIndex(const CString& relayType) {
  // The order must match AckRelayResult: RelayTypeSA sits at 4, the first security relay.
  static const wchar_t* const kTypes[] = {L"RelayTypeA", L"RelayTypeB", L"RelayTypeC",
                                          L"RelayTypeD", L"RelayTypeSA", L"RelayTypeSB"};
  for (int i = 0; i < 6; ++i) {
    if (relayType == kTypes[i]) return i;
  }
  return -1;
}

}  // namespace

std::vector<DoorResultRow> BuildDoorResultRows(int kind, const std::vector<DoorDeviceInfo>& devices,
                                               const std::vector<int>& targets,
                                               const std::vector<RemoteControlAck>& acks) {
  const bool doorModes = kind == kResultAlwaysOpen || kind == kResultLockDown;
  const bool opening = kind == kResultAlwaysOpen || kind == kResultOpenDoors;
  const CString refused = opening ? kTextOpenDoorFailed : kTextCloseDoorFailed;
  std::vector<DoorResultRow> failures;
  std::vector<DoorResultRow> successes;
  // The offline test comes first, so an offline device is reported as such even if an
  // acknowledgement exists. A negative relay asks whether at least one relay acted; otherwise only
  // the given one counts.
  auto add = [&](int id, const CString& name, bool offline, const RemoteControlAck* ack, int relay) {
    DoorResultRow row;
    row.DeviceID = id;
    row.Name = name;
    row.Response = kTextFailed;
    if (offline) {
      row.Details = kTextDeviceOffline;
    } else if (!ack) {
      row.Details = kTextNoAnswer;
    } else if (relay < 0 ? AckSucceeded(*ack) : AckRelayResult(*ack, relay) == 1) {
      row.Response = kTextSuccess;
      row.Details = L"--";
      row.Failed = false;
    } else {
      row.Details = refused;
    }
    (row.Failed ? failures : successes).push_back(row);
  };
  for (const DoorDeviceInfo& device : devices) {
    const bool addressed = std::find(targets.begin(), targets.end(), device.ID) != targets.end();
    // A device that the command didn't address is shown as offline too.
    const bool offline = device.State == 0 || !addressed;
    // When a device acknowledged more than once, the first acknowledgement decides.
    const auto found = std::find_if(acks.begin(), acks.end(),
                                    [&](const RemoteControlAck& a) { return a.DeviceID == device.ID; });
    const RemoteControlAck* ack = found == acks.end() ? nullptr : &*found;
    if (!doorModes) {
      add(device.ID, device.LocationName, offline, ack, -1);
      continue;
    }
    for (const DeviceRelayInfo& relay : device.Relays) {
      CString name;
      name.Format(L"%s-%s", device.LocationName.GetString(), relay.RelayName.GetString());
      // A relay of a type the acknowledgement has no place for never acted.
      const int index = RelayIndex(relay.RelayType);
      // Index 6 lies outside the range of AckRelayResult and so reads as refused. Passing -1 on
      // would mean "at least one relay" and could report a success for this one.
      add(device.ID, name, offline, ack, index < 0 ? 6 : index);
    }
  }
  // Failures lead the list; within both groups the device and relay order is kept.
  failures.insert(failures.end(), std::make_move_iterator(successes.begin()),
                  std::make_move_iterator(successes.end()));
  return failures;
}
