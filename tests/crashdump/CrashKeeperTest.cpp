/*
 * Checks how a dump's name is derived from a program's path, and what a real process leaves on
 * disk when it crashes. The crash tests copy a target program into a fresh temporary folder, run
 * that copy in a child process with one word choosing how it fails, and then judge its wait
 * status, output, folder contents, file mode and ELF header. The crash stays in the child, so the
 * test process lives on to look at the result. Where the content of a core matters, gdb is started
 * through the same launcher and its printed backtrace is searched.
 */
#include "crashdump/CrashKeeper.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// --- the dump's name ---------------------------------------------------------

struct NameCase {
  const char* program;
  const char* dump;  // nullptr: no name
};

TEST(CrashKeeperDumpName, ReplacesTheLastExtensionOfTheFileName) {
  // The dot counts only after the last slash and not as the name's first character. So
  // "/opt/site.old/tool" keeps its folder and gains ".dmp", ".hidden" is a whole name, and "tool."
  // loses its bare dot before ".dmp" is added.
  const NameCase cases[] = {
      {"/opt/site/ORVO", "/opt/site/ORVO.dmp"},
      {"/opt/site/ORVO.exe", "/opt/site/ORVO.dmp"},
      {"/opt/site/door.tool.exe", "/opt/site/door.tool.dmp"},
      {"/opt/site.old/tool", "/opt/site.old/tool.dmp"},
      {"/opt/site.old/tool.bin", "/opt/site.old/tool.dmp"},
      {"/opt/site/tool.", "/opt/site/tool.dmp"},
      {"/opt/site/.hidden", "/opt/site/.hidden.dmp"},
      {"/opt/site/.hidden.bin", "/opt/site/.hidden.dmp"},
      {"/ORVO", "/ORVO.dmp"},
      // No name that could land in the current folder.
      {"", nullptr},
      {"ORVO", nullptr},
      {"./ORVO", nullptr},
      {"/opt/site/", nullptr},
      {"/", nullptr},
  };
  for (const NameCase& c : cases) {
    char out[128];
    // Filled with a nonzero byte so that a missing terminator shows up as trailing x's in the
    // comparison.
    memset(out, 'x', sizeof out);
    const int length = DumpNameForProgram(c.program, out, sizeof out);
    if (c.dump == nullptr) {
      EXPECT_EQ(length, -1) << c.program;
    } else {
      EXPECT_EQ(length, static_cast<int>(strlen(c.dump))) << c.program;
      EXPECT_STREQ(out, c.dump) << c.program;
    }
  }
  char out[16];
  EXPECT_EQ(DumpNameForProgram(nullptr, out, sizeof out), -1);
}

TEST(CrashKeeperDumpName, RefusesABufferTooSmallForTheNameAndTerminator) {
  // sizeof of the literal counts its terminator: 11 characters make 12 bytes. The full buffer is
  // therefore an exact fit, and one byte less must be refused.
  char out[sizeof "/a/tool.dmp"];
  EXPECT_EQ(DumpNameForProgram("/a/tool.exe", out, sizeof out), 11);
  EXPECT_STREQ(out, "/a/tool.dmp");
  EXPECT_EQ(DumpNameForProgram("/a/tool.exe", out, sizeof out - 1), -1);
}

// --- crashing programs -----------------------------------------------------------

struct Outcome {
  // Raw waitpid status. The initial -1 stays when the pipe or the fork fails; on Linux it reads as
  // neither an exit nor a death by signal.
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs `args` (no shell) in `workingDirectory`, without the kernel's own core
// file, and waits for it.
Outcome RunProgram(const std::vector<std::string>& args, const fs::path& workingDirectory = {}) {
  // execv needs a null-terminated array. The pointers borrow from `args`, and both the array and
  // the folder string are built before the fork so that the child allocates nothing.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string cwd = workingDirectory.string();

  int pipeFds[2];
  // Both ends close by themselves at execv. The copies dup2 makes on descriptors 1 and 2 do not
  // inherit the flag, so they stay open as the program's output.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // _exit skips the exit handlers and buffered output inherited from the test process. 126 means
    // the folder could not be entered, 127 that the program could not be started.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent's own write end must go first, or the read loop would never see the end of the
  // output. Reading comes before waitpid because a program that fills the pipe would block while
  // the parent waits for it. After a failed fork the loop ends at once.
  close(pipeFds[1]);
  Outcome outcome;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, n);
  close(pipeFds[0]);
  if (pid > 0) waitpid(pid, &outcome.status, 0);
  return outcome;
}

// No shell stands in between, so a death by signal shows up as such and not as an exit code.
bool KilledBy(int status, int signo) { return WIFSIGNALED(status) && WTERMSIG(status) == signo; }

std::string Describe(const Outcome& o) {
  std::ostringstream text;
  if (WIFSIGNALED(o.status)) text << "killed by signal " << WTERMSIG(o.status);
  else if (WIFEXITED(o.status)) text << "exit code " << WEXITSTATUS(o.status);
  text << ", output:\n" << o.output;
  return text.str();
}

// Sanitizer builds keep their own SIGSEGV handler behind ours, which reports
// the fault and exits with a status of its own.
void ExpectEndedBy(const Outcome& outcome, int signo) {
  // Only a zero exit is refused here, so a nonzero exit and a death by signal both pass. Other
  // signals, such as SIGABRT, must match exactly in sanitizer builds too.
  if (kSanitized && signo == SIGSEGV) {
    EXPECT_FALSE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << Describe(outcome);
  } else {
    EXPECT_TRUE(KilledBy(outcome.status, signo)) << Describe(outcome);
  }
}

// -nx keeps the user's gdb settings out of the result. -iex runs before the program and core are
// loaded, early enough to stop symbol downloads, while the -ex command runs after loading.
std::string Backtrace(const fs::path& program, const fs::path& core, const char* command = "bt") {
  return RunProgram({GDB_PATH, "-batch", "-nx", "-iex", "set debuginfod enabled off", "-ex",
                     command, program.string(), core.string()})
      .output;
}

// True when a frame of the backtrace is in the function: "Name (args) at
// file:line" with debug information, "Name(parameter types) ()" (perhaps
// behind its namespace) without.
bool ShowsFunction(const std::string& backtrace, const std::string& name) {
  return backtrace.find(name + " (") != std::string::npos || backtrace.find(name + "(") != std::string::npos;
}

// The backtrace line of frame `n` ("#0  CrashByNullPointer () at ...").
std::string Frame(const std::string& backtrace, int n) {
  std::istringstream lines(backtrace);
  // The trailing space keeps frame 1 from matching "#10".
  const std::string prefix = "#" + std::to_string(n) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return {};
}

// A missing file, or one shorter than the ELF header, fails the read and gives false. The type
// check tells a core from an executable, which starts with the same magic bytes.
bool IsCoreFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  return in && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_type == ET_CORE;
}

// Returns 0 for a missing file, which then fails a comparison with 0600.
unsigned Mode(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text, fs::perms perms) {
  // The temporary stream closes at the end of this statement, so the text is written before the
  // permissions change.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Directory order is unspecified, hence the sort. Subfolders are listed but not entered.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test crashes its own copy of the target program in a folder of its
// own, so the dump lands beside that copy.
class CrashKeeperCrash : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "crashkeeper-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the path is valid only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    m_site = m_root / "site";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // Copies the target program to `relative` in the site folder.
  fs::path CopyTarget(const fs::path& relative) {
    const fs::path program = m_site / relative;
    fs::create_directories(program.parent_path());
    fs::copy_file(CRASH_TARGET_PATH, program);
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  static void RequireGdb() {
    if (std::string(GDB_PATH).empty()) GTEST_SKIP() << "gdb is not installed (scripts/setup installs it)";
  }

  // Other folders can be put beside the site folder without appearing in its listing.
  fs::path m_root;
  fs::path m_site;  // the programs' folder
};

struct DumpPlace {
  const char* name;     // of the test case
  const char* program;  // relative to the site folder
  const char* dump;
};

// GoogleTest finds this by argument-dependent lookup and prints the program instead of the
// struct's raw bytes.
void PrintTo(const DumpPlace& place, std::ostream* out) { *out << place.program; }

class CrashKeeperNullPointer : public CrashKeeperCrash,
                               public ::testing::WithParamInterface<DumpPlace> {};

TEST_P(CrashKeeperNullPointer, LeavesAPrivateCoreBesideTheProgramThatGdbReads) {
  RequireGdb();
  const fs::path program = CopyTarget(GetParam().program);
  const fs::path dump = m_site / GetParam().dump;
  // The old file is neither ELF nor private (mode 0644), so the checks below pass only if the
  // crash replaced both its content and its mode. CopyTarget has to run first, as it creates the
  // folder.
  WriteText(dump, "an earlier dump", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
  const fs::path elsewhere = m_root / "elsewhere";
  fs::create_directory(elsewhere);

  const Outcome outcome = RunProgram({program.string(), "segv"}, elsewhere);

  ExpectEndedBy(outcome, SIGSEGV);
  ASSERT_TRUE(IsCoreFile(dump)) << Describe(outcome);
  EXPECT_EQ(Mode(dump), 0600u);
  std::vector<std::string> expected{dump.filename(), program.filename()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(program.parent_path()), expected)
      << "only the program and its dump, no temporary file";
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing in the current folder";

  const std::string backtrace = Backtrace(program, dump);
  // The innermost frame must be the faulting function itself, not the handler that wrote the dump.
  EXPECT_NE(Frame(backtrace, 0).find("CrashByNullPointer"), std::string::npos) << backtrace;
  EXPECT_NE(backtrace.find("Program terminated with signal SIGSEGV"), std::string::npos) << backtrace;
}

// Test names allow no dots or slashes, so each case carries a separate name.
INSTANTIATE_TEST_SUITE_P(Names, CrashKeeperNullPointer,
                         ::testing::Values(DumpPlace{"NoExtension", "ORVO", "ORVO.dmp"},
                                           DumpPlace{"SeveralDots", "door.tool.exe", "door.tool.dmp"},
                                           DumpPlace{"DotInFolderName", "site.old/tool",
                                                     "site.old/tool.dmp"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Failure {
  const char* mode;      // of the target program
  int signo;             // that ends it
  const char* function;  // in the backtrace
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.mode; }

class CrashKeeperFailure : public CrashKeeperCrash, public ::testing::WithParamInterface<Failure> {};

TEST_P(CrashKeeperFailure, LeavesACoreThatShowsWhereItFailed) {
  RequireGdb();
  const Failure& failure = GetParam();
  const fs::path program = CopyTarget("ORVO");
  const Outcome outcome = RunProgram({program.string(), failure.mode});

  ExpectEndedBy(outcome, failure.signo);
  const fs::path dump = m_site / "ORVO.dmp";
  ASSERT_TRUE(IsCoreFile(dump)) << Describe(outcome);
  EXPECT_EQ(Mode(dump), 0600u);
  // Eight frames are enough, and they keep the output short when runaway recursion has filled the
  // stack.
  const std::string backtrace = Backtrace(program, dump, "bt 8");
  // The whole text is searched because abort puts library frames on top. bt prints a single
  // thread, so the function appears only if gdb opens the core on the thread that failed.
  EXPECT_TRUE(ShowsFunction(backtrace, failure.function)) << backtrace;
  // sigabbrev_np returns the name without its prefix: "ABRT" becomes "SIGABRT".
  const std::string ending = std::string("Program terminated with signal SIG") + sigabbrev_np(failure.signo);
  EXPECT_NE(backtrace.find(ending), std::string::npos) << backtrace;
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashKeeperFailure,
                         ::testing::Values(Failure{"abort", SIGABRT, "CrashByAbort"},
                                           Failure{"overflow", SIGSEGV, "Recurse"},
                                           Failure{"thread", SIGSEGV, "CrashByNullPointer"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(CrashKeeperCrash, ThePreviousHandlerRunsAfterTheDumpAndTheSignalEndsTheProcess) {
  const fs::path program = CopyTarget("ORVO");
  const Outcome outcome = RunProgram({program.string(), "chain"});

  EXPECT_NE(outcome.output.find("previous handler ran after the dump"), std::string::npos)
      << Describe(outcome);
  // Stricter than ExpectEndedBy: a nonzero exit does not pass, in sanitizer builds either.
  EXPECT_TRUE(KilledBy(outcome.status, SIGSEGV)) << Describe(outcome);
  EXPECT_TRUE(IsCoreFile(m_site / "ORVO.dmp"));
}

TEST_F(CrashKeeperCrash, TheGuardPutsThePreviousHandlersBack) {
  const fs::path program = CopyTarget("ORVO");
  const Outcome outcome = RunProgram({program.string(), "restored"});

  ExpectEndedBy(outcome, SIGSEGV);
  EXPECT_EQ(Entries(m_site), std::vector<std::string>{"ORVO"}) << "no dump after the guard is gone";
}

TEST_F(CrashKeeperCrash, TheFilterWithoutASignalDumpsTheCallingThreadAndReturnsOne) {
  RequireGdb();
  const fs::path program = CopyTarget("bin/ORVO");
  const Outcome outcome = RunProgram({program.string(), "filter"}, m_root);

  ASSERT_TRUE(WIFEXITED(outcome.status)) << Describe(outcome);
  EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
  const fs::path dump = m_site / "bin/ORVO.dmp";
  ASSERT_TRUE(IsCoreFile(dump));
  EXPECT_EQ(Mode(dump), 0600u);
  const std::string backtrace = Backtrace(program, dump);
  // With no signal there is no interrupted state to show, so the stack starts in the dumping
  // function and reaches the caller further out.
  EXPECT_NE(Frame(backtrace, 0).find("WriteMiniDump"), std::string::npos) << backtrace;
  EXPECT_TRUE(ShowsFunction(backtrace, "CallFilterDirectly")) << backtrace;
  // gdb prints this phrase only for a core that records a signal.
  EXPECT_EQ(backtrace.find("terminated with signal"), std::string::npos) << backtrace;
}

TEST_F(CrashKeeperCrash, AFailedWriteKeepsTheEarlierDumpAndLeavesNoPartialFile) {
  const fs::path program = CopyTarget("ORVO");
  const fs::path dump = m_site / "ORVO.dmp";
  // Known text, so that any change to the file is noticed. The folder listing at the end would
  // expose a leftover under another name.
  WriteText(dump, "an earlier dump", fs::perms::owner_read | fs::perms::owner_write);

  // Files are limited to 64 KiB in the target, far below any core file.
  const Outcome outcome = RunProgram({program.string(), "limited"});

  ASSERT_TRUE(WIFEXITED(outcome.status)) << Describe(outcome);
  EXPECT_EQ(WEXITSTATUS(outcome.status), 1) << "the filter's result does not depend on the dump";
  EXPECT_EQ(ReadText(dump), "an earlier dump");
  EXPECT_EQ(Entries(m_site), (std::vector<std::string>{"ORVO", "ORVO.dmp"}));
}

}  // namespace
