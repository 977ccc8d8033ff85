#pragma once
// Runs the current test again in a child process that first prepares
// itself (a namespace of its own, a mount), with one variable added to its
// environment so that the run knows where it is. Between the fork and the
// exec the child makes system calls only: everything it needs is made
// before the fork.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace orvo::test {

struct ChildTestRun {
  bool ran = false;   // the test ran in the prepared child
  int exitCode = -1;  // the run's exit code (0: the test passed)
  std::string why;    // when it did not run: what failed
};

// prepare runs in the child and returns 0, or the number (from 1) of the
// step that failed, errno telling why; steps names them for the answer.
inline ChildTestRun RunCurrentTestInChild(const std::string& variable, const std::string& value,
                                          const std::function<int()>& prepare,
                                          const std::vector<const char*>& steps) {
  ChildTestRun run;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[PATH_MAX] = {0};
  if (info == nullptr || ::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    run.why = "the test binary cannot be found";
    return run;
  }
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back(variable + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = self;
  char* argv[] = {program.data(), filter.data(), nullptr};

  // The child reports a failure before the exec as the step and errno.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    run.why = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  const int execStep = static_cast<int>(steps.size()) + 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    int step = prepare();
    if (step == 0) {
      ::execve(argv[0], argv, envp.data());
      step = execStep;
    }
    const int failure[2] = {step, errno};
    [[maybe_unused]] ssize_t n = ::write(report[1], failure, sizeof failure);
    ::_exit(126);
  }
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    run.why = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  int failure[2] = {0, 0};
  const ssize_t got = ::read(report[0], failure, sizeof failure);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    const int step = failure[0];
    const char* what = step >= 1 && step < execStep ? steps[static_cast<size_t>(step - 1)] : "running the test binary";
    run.why = std::string(what) + ": " + std::strerror(failure[1]);
    return run;
  }
  run.ran = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace orvo::test
