#pragma once
// The device user file: the full records of the users a door controller
// asks for with a RequestACID message ("ALL", or a list of personnel IDs
// each followed by ";"). It carries cards, private keys and mobile-access
// keys, so it is only ever written encrypted (the device fetches it as
// ACInfo-AES.json): its plain text ACInfo.json exists in memory only.
//
// {"User": [...], "UserType": 1}; each user object holds its identity,
// card, private key, face and fingerprint references, one MobileAccess
// entry and, per schedule, the relays it may open on the device. Only users
// of the device's authority groups are ever written: an ID of anyone else is
// skipped and logged.
#include <vector>

#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"

// One schedule of a user on one device: the OR of the relay flags of the
// user's DeviceAuthority rows for the device under this schedule (relay A
// bit 0 .. D bit 3; security relay A bit 0, B bit 1).
struct ScheduleRelayInfo {
  int ScheduleID;
  int RelayMask;
  int SecurityRelayMask;
};

// One user entry; texts are UTF-8, cut to their field when longer.
struct ACUserInfo {
  int ID;
  int WebRelay;
  int Floor;
  char PerID[32];
  char Name[32];
  char Card[32];
  char PriKey[32];
  char Avatar[256];
  char AvatarMD5[36];
  char FPUrl[256];
  char FPMD5[36];
  char Pin[24];   // only for users requested by ID
  char Key[128];  // only for users requested by ID
  std::vector<ScheduleRelayInfo> Schedules;
};

// Each writer below writes the encrypted user file to the path (through a
// temporary file that is renamed, so a device never fetches half a file)
// and, when md5 is given, stores the written file's MD5 text there.

class CACInfoControl {
 public:
  static CACInfoControl* GetInstance();
  // Writes the file for the device with that MAC. 0; -1 for a null request,
  // an unknown device or a file that could not be written.
  int OnRequestACID(const ACIDRequestInfo* request, const CString& mac, const CString& path,
                    CString* md5 = nullptr);
};

class CACInfo {
 public:
  static CACInfo* GetInstance();
  // Every user of the device's authority groups, by user ID. The file's
  // result (0 or -1).
  int CreateACInfoFileForAll(int deviceId, const CString& path, CString* md5 = nullptr);
  // The listed personnel IDs in list order (an ID listed twice gives two
  // entries); IDs without a user are skipped, users outside the device's
  // groups are skipped and logged. The file's result.
  int CreateACInfoFileForUsers(int deviceId, const CString& path, const std::vector<CString>& personnelIds,
                               CString* md5 = nullptr);
  // 0 when written; -1 ("CACInfo::CreateACInfoFile:Open failed." or "Write
  // failed.") when not.
  int CreateACInfoFile(const CString& path, const std::vector<ACUserInfo>& users, CString* md5 = nullptr);
};

// The personnel IDs of an ACID text: each text that stands before a ";",
// in order, empty ones included; text after the last ";" is not taken.
std::vector<CString> SplitACIDList(const CString& acid);
