#pragma once
// Opening a web page or a stored picture with the desktop's own opener
// (xdg-open), started detached with an argument vector, never through a
// shell, and not waited for.
#include <functional>
#include <string>
#include <vector>

namespace orvo::shell {

// Opens an http:// or https:// address in the desktop's browser. false for
// any other form of address or when the opener could not be started.
bool OpenUrl(const std::wstring& url);

// The full path of a picture kept in `folder` under `name` (a name the
// stores or a device supplied), or empty when the name is refused: after
// turning "\" into "/", it must be relative and free of ".." parts, it must
// lead (links resolved) to a regular file inside the folder, and its
// extension must be .jpg, .jpeg, .png or .bmp (any case).
std::wstring ResolvePictureInFolder(const std::wstring& folder, const std::wstring& name);
// Opens that picture with the desktop's viewer; false when the name is
// refused or the opener could not be started.
bool OpenPictureInFolder(const std::wstring& folder, const std::wstring& name);

// Tests see what would be started instead of starting it; an empty
// function restores the real opener.
using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
void SetLauncherForTesting(Launcher launcher);

}  // namespace orvo::shell
