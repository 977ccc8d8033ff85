#pragma once
// Restarting the desktop program, after a language change or a database
// restore: the main window gives up its "ORVO" mark for "ORVO_TEMP", the
// single-instance lock is let go, a new copy of the program's own
// executable starts detached (with the arguments this copy was started
// with) and this copy ends with exit code 1.
//
// When the new copy cannot be started, this copy stays: the mark and the
// lock are taken back and the operator is told so, rather than being left
// without a program.
#include <functional>
#include <string>
#include <vector>

#include "platform/duilib/UIlib.h"

inline constexpr wchar_t kRestartPropertyTemp[] = L"ORVO_TEMP";
inline constexpr wchar_t kRestartFailedText[] = L"The program could not be restarted. Please start it again.";

// The arguments a restarted copy gets (those of this copy that matter:
// the link port).
void SetRestartArguments(std::vector<std::string> arguments);

// mainWnd: the window carrying "ORVO"; owner: where the failure message
// shows; where: "Class::Method" of the log lines ("%s:SetProp Failed!",
// "%s:Success!", "%s:CreateFail!"). Ends the process when the new copy
// started; answers false (after telling the operator) when it did not.
bool RestartDesktopProgram(HWND mainWnd, HWND owner, const wchar_t* where);

// Tests replace the start of the new copy (argv[0] is the executable) and
// the end of this one; empty functions give back the real ones.
struct RestartHooks {
  std::function<bool(const std::vector<std::string>& argv, std::string* error)> start;
  std::function<void(int code)> exit;
};
void SetRestartHooksForTesting(RestartHooks hooks);
