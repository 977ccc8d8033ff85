#pragma once
// Row records of the device tables.
#include <vector>

#include "platform/mfc/CString.h"

// One Devices row. Zero-filled before a row is read into it; each reader
// fills only the members of the columns it reads.
struct DeviceInfo {
  int ID;
  int DeviceType;
  int State;
  wchar_t IP[32];
  wchar_t Mac[32];
  int NodeappVersion;
  int DataType;
  int AttendanceFlag;
  wchar_t LocationName[64];
  wchar_t Firmware[32];
  wchar_t LastConnection[32];
  wchar_t ACMetaMD5[64];
  wchar_t ACInfoMD5[64];
  wchar_t Model[64];
  wchar_t AttendanceLocation[64];
  DeviceInfo* Next;
};

// One relay of a device: its type name ("RelayTypeA".."RelayTypeD",
// "RelayTypeSA", "RelayTypeSB") and the name the user gave it.
struct DeviceRelayInfo {
  CString RelayType;
  CString RelayName;
};

// A device as the door pages show it: address, state, relays and inputs.
struct DoorDeviceInfo {
  int ID = 0;
  int State = 0;
  CString LocationName;
  CString IP;
  CString Mac;
  CString InputStatus;
  std::vector<DeviceRelayInfo> Relays;
};
