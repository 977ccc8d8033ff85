#pragma once
// A fake systemctl for the tests that drive the watchdog unit: a shell
// script put first on the search path. "show" prints the unit's canned
// LoadState and ActiveState (with a chosen exit code); start and stop
// succeed, or fail with a refusal text on standard error. Every call's
// arguments go to a line of calls.txt. When it follows the requests, an
// accepted stop leaves the unit "inactive" and a start "active", as systemd
// would once the job is done.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvo::testing {

class FakeSystemctl {
 public:
  // Writes the script into folder (made if missing); the unit is not
  // installed until SetUnit.
  explicit FakeSystemctl(std::filesystem::path folder, bool followRequests = false) : dir_(std::move(folder)) {
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    std::string script =
        "#!/bin/sh\n"
        "echo \"$*\" >> '" + d + "/calls.txt'\n"
        "case \"$1\" in\n"
        "  show) cat '" + d + "/show.txt'; exit $(cat '" + d + "/show-rc.txt') ;;\n"
        "  *) if [ -f '" + d + "/refuse.txt' ]; then cat '" + d + "/refuse.txt' >&2; exit 1; fi ;;\n"
        "esac\n";
    if (followRequests) {
      script +=
          "load=$(sed -n 's/^LoadState=//p' '" + d + "/show.txt')\n"
          "case \"$1\" in\n"
          "  stop) printf 'LoadState=%s\\nActiveState=inactive\\n' \"$load\" > '" + d + "/show.txt' ;;\n"
          "  start) printf 'LoadState=%s\\nActiveState=active\\n' \"$load\" > '" + d + "/show.txt' ;;\n"
          "esac\n";
    }
    script += "exit 0\n";
    Write("systemctl", script);
    std::filesystem::permissions(dir_ / "systemctl", std::filesystem::perms::owner_all);
    SetUnit("not-found", "inactive");
  }

  // The folder to put first on PATH.
  const std::filesystem::path& Folder() const { return dir_; }

  void SetUnit(const std::string& loadState, const std::string& activeState, int rc = 0) {
    Write("show.txt", "LoadState=" + loadState + "\nActiveState=" + activeState + "\n");
    Write("show-rc.txt", std::to_string(rc) + "\n");
  }
  void RefuseRequests(const std::string& text) { Write("refuse.txt", text); }

  void ClearCalls() const { Write("calls.txt", ""); }
  // The recorded calls, one per line.
  std::vector<std::string> Calls() const {
    std::ifstream in(dir_ / "calls.txt");
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

 private:
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path dir_;
};

inline const std::string kWatchDogShowCall = "show --no-ask-password -p LoadState -p ActiveState ORVOWatchDog.service";

}  // namespace orvo::testing
