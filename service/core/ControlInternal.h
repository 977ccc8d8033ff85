#pragma once
// What the rooms of the core object (Control.cpp, DeviceFrames.cpp,
// EventRuns.cpp, ImportTurns.cpp) share and no one else needs.
#include <cstdint>
#include <exception>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/log/Logger.h"
#include "service/core/Runner.h"

namespace svc::control {

constexpr wchar_t kProtocal[] = L"2.0";

// Runs a handler; a database error (or any other) inside it ends that
// message only, logged, and the worker goes on with the next one. A lock
// met inside a handling is no error to log: the handling is run again
// (CWorkRunner sees it whatever is caught here).
template <typename Handler>
void Contain(uint32_t message, Handler&& handler) {
  try {
    handler();
  } catch (const CppSQLite3Exception& e) {
    if (CWorkRunner::InHandling() && IsBusyError(e)) return;
    GetLogger()->Error(L"%s: message 0x%X: %s", L"CControl::DispatchMsg", message, e.errorMessage());
  } catch (const std::exception& e) {
    GetLogger()->Error(L"%s: message 0x%X: %S", L"CControl::DispatchMsg", message, e.what());
  }
}

}  // namespace svc::control
