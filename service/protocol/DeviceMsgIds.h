#pragma once
// Message ids of the device protocol (the low 11 bits of a frame's message
// word).

// Messages to devices.
constexpr int MSG_TO_DEVICE_REQUEST_CONNECTION = 0x01;
constexpr int MSG_TO_DEVICE_REQUEST_STATUS = 0x02;
constexpr int MSG_TO_DEVICE_UPDATE_CONFIG = 0x04;
constexpr int MSG_TO_DEVICE_REMOTE_CONTROL = 0x0A;
constexpr int MSG_TO_DEVICE_ACK = 0x0B;
constexpr int MSG_TO_DEVICE_KEY_SEND = 0x10;
constexpr int MSG_TO_DEVICE_REQUEST_PERSONEL_DATA = 0x76;
constexpr int MSG_TO_DEVICE_SYNC_PERSONEL_DATA = 0x77;
constexpr int MSG_TO_DEVICE_REQUEST_FINGER_PRINT = 0x78;
constexpr int MSG_TO_DEVICE_SYNC_FINGER_PRINT = 0x79;
constexpr int MSG_TO_DEVICE_NOTIFY_ATTENDANCE_SERVICE = 0x80;
constexpr int MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN = 0x90;
constexpr int MSG_TO_DEVICE_EMERGENCY_CLOSE_DOOR = 0x91;
constexpr int MSG_TO_DEVICE_EMERGENCY_LOCK_DOWN = 0x93;
constexpr int MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE = 0x95;
constexpr int MSG_TO_DEVICE_REQUEST_DOOR_STATUS = 0x96;

// Messages from devices.
constexpr int MSG_FROM_DEVICE_ACK = 0x101;
constexpr int MSG_FROM_DEVICE_REPORT_STATUS = 0x102;
constexpr int MSG_FROM_DEVICE_BOOTUP = 0x104;
constexpr int MSG_FROM_DEVICE_ALARM = 0x108;
constexpr int MSG_FROM_DEVICE_HEARTBEAT = 0x10B;
constexpr int MSG_FROM_DEVICE_REPORT_ACTIVITY = 0x124;
constexpr int MSG_FROM_DEVICE_QZCS_ACK = 0x165;
constexpr int MSG_FROM_DEVICE_REQUEST_ACID = 0x167;
constexpr int MSG_FROM_DEVICE_SYNC_ACTIVITY = 0x169;
constexpr int MSG_FROM_DEVICE_REPORT_MOBILE_ACCESS = 0x186;
constexpr int MSG_FROM_DEVICE_SYNC_MOBILE_ACCESS = 0x187;
// Acknowledgements of the emergency commands come with any of three ids.
constexpr int MSG_FROM_DEVICE_EMERGENCY_ACK = 0x18D;
constexpr int MSG_FROM_DEVICE_EMERGENCY_ACK_2 = 0x18E;
constexpr int MSG_FROM_DEVICE_EMERGENCY_ACK_3 = 0x195;
constexpr int MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR = 0x199;
// Input-status reports come with either of two ids.
constexpr int MSG_FROM_DEVICE_REPORT_INPUT_STATUS = 0x19A;
constexpr int MSG_FROM_DEVICE_REPORT_INPUT_STATUS_2 = 0x19B;

// The messages of a registered device that a person at a door or the
// operator waits for: an alarm (an emergency opens every door), a reader's
// anti-passback question, and the acknowledgements of the operator's door
// commands. The TCP server hands them on at once, whatever else the
// device's connection has waiting, and the worker takes them ahead of its
// other work.
constexpr bool IsUrgentDeviceMsg(int id) {
  switch (id) {
    case MSG_FROM_DEVICE_ALARM:
    case MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR:
    case MSG_FROM_DEVICE_QZCS_ACK:
    case MSG_FROM_DEVICE_EMERGENCY_ACK:
    case MSG_FROM_DEVICE_EMERGENCY_ACK_2:
    case MSG_FROM_DEVICE_EMERGENCY_ACK_3:
      return true;
    default:
      return false;
  }
}
