#pragma once
// Opening a picture the stores name (an access or temperature record's
// snapshot, kept under the Upload folder) with the desktop's viewer. Names
// come from devices: one that would leave the folder, a missing file or
// anything but a picture is refused like a failed start, with the message
// "Opening picture file failed." over the window.
#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kOpenPictureFailedText[] = L"Opening picture file failed.";

// true when the viewer was started.
bool OpenUploadedPicture(HWND owner, const CString& name);
