#include <dlfcn.h>

#include "core/util/FileUtil.h"
#include "service/app/ServiceWindow.h"

IServiceWindow* LoadServiceWindow(const ServiceHooks& hooks, CLogDelegate* delegate, std::string* reason) {
  const std::string path = (GetExeFolder() + L"/" + CString::FromUtf8(kServiceWindowModule)).ToUtf8();
  // The module's own copies of the shared code bind to this program's
  // (it exports them), so both use one logger and one program folder.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = ::dlerror();
    *reason = error ? error : path + " could not be loaded";
    return nullptr;
  }
  auto create = reinterpret_cast<CreateServiceWindowFn>(::dlsym(module, kServiceWindowFactory));
  if (!create) {
    *reason = path + " lacks " + kServiceWindowFactory;
    return nullptr;
  }
  IServiceWindow* window = create(hooks, delegate);
  if (!window) *reason = "the window could not be made";
  return window;
}
