#pragma once
// The devices that are connected and have reported their status but have
// no Devices row: found on the network, not registered yet. The desktop
// program's device scan asks for them and receives them in batches of ten
// OnlineDeviceInfo records.
#include <list>
#include <map>
#include <string>

#include "core/ipc/IPCMsg.h"
#include "core/util/Lock.h"

class CUnmatchDeviceControl {
 public:
  static CUnmatchDeviceControl* GetInstance();

  // Stores the record under its MAC, replacing an earlier one; a record
  // without a MAC is dropped.
  void UpdateDevice(const OnlineDeviceInfo& info);
  // Removes the first record (in MAC order) of that connection.
  void RemoveDevice(const wchar_t* ip, int port);
  // Copies of the records whose MAC is not registered, in MAC order.
  std::list<OnlineDeviceInfo> GetUnmatchDevices();
  // Sends the list to the desktop program: one empty message when there is
  // none, otherwise messages of up to ten records (count in param2). 0.
  int SendUnmatchDevices();

 private:
  CUnmatchDeviceControl() = default;

  CCriticalLock lock_;
  // Keyed by the UTF-16 MAC text, ordered by code units.
  std::map<std::u16string, OnlineDeviceInfo> devices_;
};
