#pragma once
// Program folders, files and commands. Every path is built from the
// executable's folder, never from the current directory.
#include <string>
#include <vector>

#include "platform/mfc/CString.h"
#include "platform/mfc/DuiString.h"

class CBeneathFolder;

struct FileMD5Info {
  int index;
  wchar_t md5[256];
  wchar_t name[256];
};

struct NetworkAdapterInfo {
  std::vector<CString> addresses;
  wchar_t description[64];
};

CString GetExeFolder();
inline CString GetAppFolder() { return GetExeFolder(); }
CString GetExeRelativePath(const CString& relativePath);
CString GetDBFolder();
CString GetTempFolder();  // ends with "/"
// The download tree holds what the devices fetch over TFTP (their data
// files, the hand-over copies, the time-zone file) and the person photos.
// On disk it has this one spelling; every path into it is built by the two
// functions below (the devices' TFTP names may spell it in any letter case).
inline constexpr wchar_t kDownloadFolderName[] = L"DownLoad";
// "DownLoad/<below>": relative to the program folder, and also the name
// under which a device asks the TFTP server for the file.
CString GetDownloadPath(const CString& below);
CString GetDownloadFolder();  // <program folder>/DownLoad
CString GetAvatarFolder();    // <program folder>/DownLoad/Avatar
CString GetToolsFolder();
CString GetUploadFolder(const CString& name = CString());
// The Upload folder open, for what is done below it: devices write there,
// so no name below it is resolved through a link (CBeneathFolder).
CBeneathFolder OpenUploadFolder();
// The name below the Upload folder of a path inside it (what follows
// "<Upload folder>/", UTF-8); false for a path elsewhere.
bool GetNameBelowUpload(const CString& path, std::string* below);
CString GetLanguageFolder(const CString& name = CString());
CDuiString GetSkinFolder();  // ends with "/"
// The face engine's model folder, models/face: no model ships, a site puts
// the model files there. The desktop program makes it at start.
CString GetFaceModelFolder();

// Names that become paths. A stored or received name is joined to a folder
// only when it is a bare file name: not empty, without "/", "\", ":" or
// control characters (NUL included) and without ".." anywhere, so it names
// one entry of that folder and nothing outside it.
bool IsBareFileName(const CString& name);
// A device's MAC as the stores keep it and as its Upload folder is named:
// exactly 12 hexadecimal digits (either case).
bool IsDeviceMac(const CString& text);

bool IsFileExist(const CString& path);
inline bool IsFileExist2(const CString& path) { return IsFileExist(path); }
bool PathExists(const CString& path);
// Deletes the folder and everything below it. Symbolic links are removed,
// never followed.
void DeleteFolder(const CString& folder);
// As DeleteFolder, but the folder itself stays.
void EmptyFolder(const CString& folder);
// Deletes the files directly in the folder; sub-folders stay.
void DeleteFilesInFolder(const CString& folder);
// Appends the names of the folder's entries that match the pattern
// ("*" and "?" wildcards, "*.*" matches every name).
void ListFolderFiles(const CString& folder, std::vector<CString>& names, const CString& pattern);
std::vector<FileMD5Info> ListFilesWithMD5(const CString& folder);
CString GetMiddlePart(const CString& name);

// A device's own data file, fetched from it into Upload/<MAC>/ and handed
// over from there to other devices. kind 1: personnel data, whose name
// holds "PersonelData_"; kind 2: fingerprint data, "FingerPrint_". The text
// between the name's first and last underscore is the MD5 of its content.
bool IsDeviceDataFileName(const CString& name, int kind);
// Whether the file's content matches the MD5 text of its name (hex digits
// compared without regard to case).
bool DeviceDataFileMatches(const CString& path, const CString& name);
// The newest file of the folder that is a data file of that kind and whose
// content matches its name; empty when there is none.
CString FindDeviceDataFile(const CString& folder, int kind);
// The same in an open folder; its entries are looked at and read without
// following a link.
CString FindDeviceDataFile(const CBeneathFolder& folder, int kind);
// The name under which the background program offers a device's fetched
// data file to the other devices over TFTP, and where the copy lies below
// the program folder: "DownLoad/Sync/<MAC>/<name>" (the TFTP server and its
// notices ignore the folders' letter case).
CString GetSyncDataFilePath(const CString& mac, const CString& name);
CString ReadTextFile(const CString& path);
// Copies the regular file source into folder as a new file named
// stem + ext; when that name is taken, stem + "-1" + ext, stem + "-2" + ext,
// ... (up to 1000 tries). No existing file is ever replaced, so two copies
// made at once under one name keep both. Answers the name used, or "" when
// the copy failed (nothing is left behind then).
CString CopyFileAsNew(const CString& source, const CString& folder, const CString& stem, const CString& ext);
// Copies what is left to read of the open file from into the open file to;
// false on any error.
bool CopyFileContent(int from, int to);
CString GetTimeStampString();

// Runs a program of the Tools folder (or any program) with an argument
// list, without a shell, and waits at most timeoutMs. Returns the program's
// exit code, or -1 when it could not be started or was killed at the limit.
int RunCommandAndWait(const std::vector<std::string>& argv, unsigned timeoutMs = 600000);

// The background program of this program folder, found by its exact
// executable path ("ORVOServices" beside the running program), never by
// its name alone.
CString GetServicesProgramPath();
// Stops it: SIGTERM, and SIGKILL for what still runs after graceMs.
// Answers how many were running.
int StopServicesProgram(unsigned graceMs = 10000);
// Starts it detached, in the program folder, with these arguments; false
// when it could not start.
bool StartServicesProgram(const std::vector<std::string>& arguments = {});
// Whether it runs, and then the arguments it was started with (so a restart
// runs it the same way).
bool GetServicesProgramArguments(std::vector<std::string>* arguments);

std::vector<NetworkAdapterInfo> GetNetworkAdapters();
int GetOEMFlag();
CString GetVersionString();
