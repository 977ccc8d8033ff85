// servermanage_fake_server: stands in for ORVOServices in the tests of
// ORVOServerManage. Copied into a temporary program folder, it sleeps until
// SIGTERM (and then ends with 0), or ignores SIGTERM when the file
// "ignore-term" lies beside it. Once its signal handling is in place it
// writes "ready-<pid>" beside itself.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

namespace {
volatile sig_atomic_t g_stop = 0;
void OnTerm(int) { g_stop = 1; }
}  // namespace

int main() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return 1;
  std::string folder(buf, static_cast<size_t>(n));
  folder.resize(folder.rfind('/'));
  if (std::ifstream(folder + "/ignore-term")) {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    struct sigaction action {};
    action.sa_handler = OnTerm;
    ::sigaction(SIGTERM, &action, nullptr);
  }
  std::ofstream(folder + "/ready-" + std::to_string(::getpid())) << "ready\n";
  while (!g_stop) ::pause();
  return 0;
}
