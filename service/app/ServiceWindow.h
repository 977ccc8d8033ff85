#pragma once
// The log window of ORVOServices (--window) lives in a module of its own,
// libORVOServicesWindow.so in the program folder, which the program loads
// only when the window is asked for: the background program itself links
// no window system, and a run without the window maps none.
#include <functional>
#include <string>

class CLogDelegate;

// What the window runs: the service's start-up (may wait long; 0 when the
// service runs), a stop request (any thread, also during the start-up) and
// the final stop (after the start-up returned).
struct ServiceHooks {
  std::function<int()> init;
  std::function<void()> requestStop;
  std::function<void()> stop;
};

// The window as the program sees it.
class IServiceWindow {
 public:
  virtual ~IServiceWindow() = default;
  // Shows the window on the calling thread, starts the service beside it
  // and returns when the window has closed and the service stopped: 0 after
  // the operator (or Quit) closed it, 1 when the service could not start,
  // -1 when the window cannot be made.
  virtual int Run(int argc, char** argv) = 0;
  // Closes the window as the operator would (any thread; before Run too).
  virtual void Quit() = 0;
};

inline constexpr char kServiceWindowModule[] = "libORVOServicesWindow.so";
// The module's one entry: makes the window object.
inline constexpr char kServiceWindowFactory[] = "CreateServiceWindow";
using CreateServiceWindowFn = IServiceWindow* (*)(const ServiceHooks& hooks, CLogDelegate* delegate);

// Loads the module from the program folder (it stays loaded) and makes the
// window object; nullptr, with the reason, when it cannot.
IServiceWindow* LoadServiceWindow(const ServiceHooks& hooks, CLogDelegate* delegate, std::string* reason);
