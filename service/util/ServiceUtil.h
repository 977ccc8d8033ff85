#pragma once
// Helpers the background program's modules share: paths below the program
// folder, the TFTP addresses under which devices fetch and send files, the
// local time text, the service's own IP address, configuration items, the
// supported device models, and a few small conversions.
//
// Folder functions give paths relative to the program folder ending in "/";
// callers prepend the folder with GetModulePath. The paths below the
// download tree (GetDownloadPath) are also the names the devices ask the TFTP
// server for, so a file's address is the service's TFTP root followed by its
// path.
#include <string>

#include "platform/mfc/CString.h"
#include "service/protocol/ConfigItems.h"

// <program folder>/<relative path>.
CString GetModulePath(const CString& relativePath);
// <program folder>/res/
CString GetResPath();
// <program folder>/config/SystemSetting.ini and config/ModelName.ini.
CString GetSystemSettingFile();
CString GetModelNameFile();

// "YYYY-MM-DD hh:mm:ss" of the local time now.
CString GetLocalTimeText();

// The service's IP address towards the devices: [NET_CONN_SETTING] IP of
// SystemSetting.ini when set (a value that does not fit leaves the buffer
// as it was), otherwise the machine's first IPv4 address (see
// GetHostFirstAddress). 0, or -1 for a null buffer when IP is empty.
int GetLocalIP(wchar_t* buffer, int size);
// The first IPv4 address of the machine's interfaces other than loopback;
// failing that, the first address the host name resolves to; "" when there
// is none.
CString GetHostFirstAddress();

// Writes "key=value" (or the key alone for a null value) into the first free
// item, cut to the item's size. 0; -1 for null items or key, or when all 32
// items are taken.
int AddConfigItem(ConfigItems* items, const wchar_t* key, const wchar_t* value);

CString GetACMetaFolder(const CString& mac);   // "DownLoad/ACMeta/<mac>/"
CString GetACInfoFolder(const CString& mac);   // "DownLoad/ACInfo/<mac>/"
CString GetConfigFolder(const CString& mac);   // "DownLoad/Config/<mac>/"
// tftp://<ip>/<name>: the address of the file of that name below the
// program folder.
CString GetTftpUrl(const CString& ip, const CString& name);
CString GetACMetaUrl(const CString& ip, const CString& mac);  // tftp://<ip>/DownLoad/ACMeta/<mac>/
CString GetACInfoUrl(const CString& ip, const CString& mac);  // tftp://<ip>/DownLoad/ACInfo/<mac>/
CString GetConfigUrl(const CString& ip, const CString& mac);  // tftp://<ip>/DownLoad/Config/<mac>/
CString GetUploadFileUrl(const CString& ip, const CString& mac);
// A device's fetched data file as it is handed over to other devices:
// "DownLoad/Sync/<mac>/" and tftp://<ip>/DownLoad/Sync/<mac>/<name>.
CString GetSyncFolder(const CString& mac);
CString GetSyncDataUrl(const CString& ip, const CString& mac, const CString& name);
CString GetUploadUrl(const CString& ip);
CString GetTimeZoneUrl(const CString& ip);  // tftp://<ip>/DownLoad/TimeZone/TimeZone.xml
CString GetAvatarUrl(const CString& ip);  // tftp://<ip>/DownLoad/Avatar/

// The service's first step at start, before anything is opened or made:
// another spelling of the download folder that an earlier build wrote
// ("Download") is merged into it (MergeDownloadFolderSpellings), then the
// program folder's files are made its user's alone (ProtectProgramFolder),
// what was merged included.
void PrepareProgramFolder();

// The model listed in ModelName.ini [ModelName] for the firmware's prefix
// (the text before the first '.'); "" when there is none, or when the text
// has no '.' or begins with one. The file is read at every call.
CString GetModelNameByFirmware(const CString& firmware);
// The firmware prefix listed for a model, matched without regard to letter
// case. The section is read once (again while it yields nothing) and kept.
CString GetFirmwarePrefixByModel(const CString& model);
// Forgets the model table (tests point the program folder elsewhere).
void ResetModelTableForTesting();

// Writes the text as UTF-8 without byte-order mark, replacing the file. 0, or
// -1 when the file cannot be opened.
int WriteUtf8File(const CString& path, const CString& text);
// The text in the system's narrow encoding (UTF-8 here).
std::string WideToAnsi(const CString& text);
// True when anything (file or folder) matches the path; wildcards match.
bool FindFileExists(const CString& path);

int SafeWtoi(const wchar_t* text);
int SafeAtoi(const char* text);
int SafeWcslen(const wchar_t* text);

// True when the dotted text is the loopback address 127.0.0.1, the address
// the desktop program connects from. Only the canonical dotted form that
// the server writes for a peer passes.
bool IsDesktopPeer(const wchar_t* ip);

// True for a device key: a MAC text without ':' of 12 hexadecimal digits.
bool IsDeviceKey(const CString& key);
