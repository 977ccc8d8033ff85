// libORVOServicesWindow.so: the log window of ORVOServices on Qt, loaded by
// the program for --window.
#include <QApplication>

#include "platform/duilib/qt/QtBackend.h"
#include "service/app/ORVOServicesDlg.h"
#include "service/app/ServiceWindow.h"

namespace {

class CServiceWindow : public IServiceWindow {
 public:
  CServiceWindow(const ServiceHooks& hooks, CLogDelegate* delegate) : app_(hooks, delegate) {}

  int Run(int argc, char** argv) override {
    int count = argc;  // Qt keeps a reference to it while the application lives
    QApplication qapp(count, argv);
    orvo::ui::qt::QtBackend::Install();
    return app_.Run();
  }
  void Quit() override { app_.Quit(); }

 private:
  CServiceWindowApp app_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IServiceWindow* CreateServiceWindow(const ServiceHooks& hooks,
                                                                                     CLogDelegate* delegate) {
  return new CServiceWindow(hooks, delegate);
}
