#pragma once
// What the realtime page's door commands and door modes share, apart from
// the windows: the event name a request carries, the request record, the
// command in progress with its acknowledgements, and the rows of the result
// dialog.
//
// A command is answered when every addressed door has acknowledged it
// once. Only acknowledgements that carry the command's own event name count:
// a late answer to an earlier command (whose wait ran out) never changes the
// command in progress.
#include <set>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "data/device/DeviceInfo.h"
#include "platform/mfc/CString.h"

// Lengths of the event names: open-door requests, close-door requests and
// the door modes.
inline constexpr unsigned kEventNameOpenLength = 29;
inline constexpr unsigned kEventNameCloseLength = 63;
inline constexpr unsigned kEventNameModeLength = 10;

// How long a command waits for its acknowledgements.
inline constexpr unsigned kDoorCommandWaitMs = 10000;

// The most doors one request carries (the link's payload limit); the
// realtime page never shows more doors than this on one page.
inline constexpr int kMaxDoorsPerRequest = kMaxRemoteControlDoors;

// Texts of the results.
inline constexpr wchar_t kTextOpenDoorSucceeded[] = L"Open Door Succeeded.";
inline constexpr wchar_t kTextOpenDoorFailed[] = L"Open Door Failed.";
inline constexpr wchar_t kTextCloseDoorSucceeded[] = L"Close Door Succeeded.";
inline constexpr wchar_t kTextCloseDoorFailed[] = L"Close Door Failed.";
inline constexpr wchar_t kTextNoAnswerFromDevice[] = L"No answer from the device.";
inline constexpr wchar_t kTextNoAnswer[] = L"No answer.";
inline constexpr wchar_t kTextDeviceOffline[] = L"This device is offline.";
inline constexpr wchar_t kTextSuccess[] = L"Success";
inline constexpr wchar_t kTextFailed[] = L"Failed";

// A new event name of `length` characters: the 32 hexadecimal digits of a
// new GUID, cut to the length or filled up with '0'. Empty for 0.
CString MakeEventName(unsigned length);

// Fills a request for these doors under the event name; false (and the
// record untouched) for more doors than one request carries or a name that
// does not fit.
bool BuildRemoteControlRequest(const CString& eventName, const std::vector<RemoteControlDoor>& doors,
                               RemoteControlRequest* request);

// The six relay results of an acknowledgement: relays A-D, then security
// relays A and B.
int AckRelayResult(const RemoteControlAck& ack, int index);
// Whether any relay of the acknowledgement acted.
bool AckSucceeded(const RemoteControlAck& ack);
// The event name an acknowledgement answers (read within its field).
CString AckEventName(const RemoteControlAck& ack);

// One command (a door command or a door mode) from its request to its
// result. Used on the window's thread only.
class CDoorCommand {
 public:
  // A new command under this event name, addressed to these devices.
  void Start(const CString& eventName, const std::vector<int>& targets);
  // Ends the command: acknowledgements arriving later are ignored.
  void Finish();
  // Forgets everything (no command).
  void Clear();

  // Takes an acknowledgement. Acknowledgements of another event name, or
  // arriving while no command runs, are ignored (false). One of this
  // command is kept; it answers the first pending door of its device, and
  // when no door is left pending the command is answered with this
  // acknowledgement's success. true when it was taken.
  bool OnAck(const RemoteControlAck& ack);

  bool IsRunning() const { return m_bRunning; }
  // Every addressed door has answered.
  bool IsAnswered() const { return m_bAnswered; }
  // The success of the acknowledgement that answered the command (false
  // while it is not answered).
  bool Succeeded() const { return m_bSuccess; }
  const CString& GetEventName() const { return m_sEventName; }
  const std::vector<int>& GetTargets() const { return m_targets; }
  const std::vector<RemoteControlAck>& GetAcks() const { return m_acks; }
  bool IsPending(int deviceId) const { return m_pending.count(deviceId) > 0; }

 private:
  CString m_sEventName;
  std::vector<int> m_targets;
  std::multiset<int> m_pending;
  std::vector<RemoteControlAck> m_acks;
  bool m_bRunning = false;
  bool m_bAnswered = false;
  bool m_bSuccess = false;
};

// What the result dialog shows for one door or one relay.
struct DoorResultRow {
  int DeviceID = 0;
  CString Name;
  CString Response;
  CString Details;
  bool Failed = true;
};

// Kinds of results: the door modes (one row per relay) and the door
// commands (one row per device).
enum DoorResultKind : int {
  kResultAlwaysOpen = 0,
  kResultOpenDoors = 1,
  kResultLockDown = 2,
  kResultCloseDoors = 3,
};

// The rows for these devices (each with its relay rows): a device that is
// offline (State 0) or was not addressed (it was offline when the command
// went out) fails as offline; an addressed device without an
// acknowledgement fails with "No answer."; otherwise its first
// acknowledgement decides: for door commands any relay that acted, for the
// door modes each relay's own result. Failure rows come first, each group
// in the devices' order.
std::vector<DoorResultRow> BuildDoorResultRows(int kind, const std::vector<DoorDeviceInfo>& devices,
                                               const std::vector<int>& targets,
                                               const std::vector<RemoteControlAck>& acks);
