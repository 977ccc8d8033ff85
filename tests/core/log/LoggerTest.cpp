/*
 * Tests the logging path from a logged line to the viewer's UDP datagram, the echo window and the
 * log file. The packet tests fix the byte layout that the later ones rely on when they skip 36
 * bytes to reach the text. The socket tests drive CCommUdp directly through a taken port range and
 * a port without a listener. The last tests go through the process-wide logger, so each points the
 * executable path at its own temporary folder before logging and changes it back before deleting
 * that folder.
 */
#include "core/log/Logger.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/Process.h"
#include "tests/support/LogListener.h"

namespace {

// Writes each unit low byte first, the order the packets use, whatever the byte order of the
// machine. u"tag1" becomes 8 bytes: 't', 0, 'a', 0 and so on.
std::string Utf16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Keeps the echoed text in a plain string, so a test can preset its length and then see whether
// the delegate cleared it before appending.
class FakeWindow : public ILogWindow {
 public:
  bool IsAlive() override { return true; }
  int GetTextLength() override { return static_cast<int>(text.size()); }
  void ClearText() override { text.clear(); }
  void AppendAtEnd(const std::wstring& t) override { text += t; }
  std::wstring text;
};

// Gives LOG_FUNC a plain member and a template member to run in; both must yield just class and
// method, without return type or template argument.
struct Widget {
  std::wstring Run() { return LOG_FUNC; }
  template <typename T>
  static std::wstring Templated(T) {
    return LOG_FUNC;
  }
};

}  // namespace

TEST(LogPacket, ExactBytes) {
  Listener viewer;
  CLogDelegate delegate(viewer.port());

  delegate.OnLogDebug(L"tag1", L"abc");
  // Four header bytes with the level in the third, a 32-byte tag field padded with zeros, then the
  // text without a terminator: 4 + 8 + 24 + 6 = 42. The explicit length 4 is needed because the
  // header literal contains a zero byte, at which a plain conversion would stop.
  std::string expected = std::string("\xBE\xBF\x07\x00", 4) + Utf16(u"tag1") + std::string(32 - 8, '\0') + Utf16(u"abc");
  ASSERT_EQ(expected.size(), 42u);
  EXPECT_EQ(viewer.Receive(), expected);

  struct Case {
    void (CLogDelegate::*op)(const wchar_t*, const wchar_t*);
    char level;
  } levels[] = {{&CLogDelegate::OnLogInfo, 6}, {&CLogDelegate::OnLogWarn, 4}, {&CLogDelegate::OnLogError, 3}};
  for (const auto& c : levels) {
    (delegate.*c.op)(L"t", L"");
    const std::string got = viewer.Receive();
    ASSERT_EQ(got.size(), 36u);  // an empty text
    EXPECT_EQ(got[2], c.level);
  }
}

TEST(LogPacket, FieldsThatDoNotFitGoOutEmpty) {
  // The tag field holds 16 units. A tag of 15 still leaves a zero unit at its end; one of 16 does
  // not, and the whole field goes out empty instead of being cut short. The text behaves alike:
  // 4095 units are sent in full, 4096 leave only the 36 bytes before the text.
  const std::wstring tag15(15, L'T'), tag16(16, L'T');
  const std::wstring text4095(4095, L'x'), text4096(4096, L'x');
  EXPECT_EQ(BuildLogPacket(6, tag15.c_str(), L"").substr(4, 32), Utf16(std::u16string(15, u'T')) + std::string(2, '\0'));
  EXPECT_EQ(BuildLogPacket(6, tag16.c_str(), L"").substr(4, 32), std::string(32, '\0'));
  EXPECT_EQ(BuildLogPacket(6, L"", text4095.c_str()).size(), 36u + 2 * 4095);
  EXPECT_EQ(BuildLogPacket(6, L"", text4096.c_str()).size(), 36u);
  // A character outside the BMP is two UTF-16 units.
  EXPECT_EQ(BuildLogPacket(6, L"", L"\U0001F600").size(), 40u);
  // A level the program does not use is sent with its number.
  EXPECT_EQ(BuildLogPacket(5, nullptr, nullptr), std::string("\xBE\xBF\x05\x00", 4) + std::string(32, '\0'));
}

TEST(LogWindow, EchoesWithLevelMarksAndClearsPastTheLimit) {
  Listener viewer;
  CLogDelegate delegate(viewer.port());
  FakeWindow window;
  delegate.SetLogWindow(&window);
  delegate.Output(3, L"", L"off");  // printing is off at first
  EXPECT_TRUE(window.text.empty());
  delegate.SetPrintEnabled(true);
  EXPECT_TRUE(delegate.IsPrintEnabled());

  // Level 5 has no mark of its own, yet its line is still echoed.
  struct Case {
    int level;
    const wchar_t* mark;
  } marks[] = {{3, L"【E】"}, {4, L"【W】"}, {6, L"【I】"}, {7, L"【D】"}, {5, L""}};
  for (const auto& c : marks) {
    window.text.clear();
    delegate.Output(c.level, L"", L"line");
    EXPECT_EQ(window.text, std::wstring(L"\r\n") + c.mark + L"line");
  }

  // The length is checked before the append and only a value above 8192 clears. Exactly 8192 is
  // kept and grows to 8200: 2 for the line break, 3 for the mark, 3 for "new".
  window.text.assign(8192, L'k');
  delegate.Output(6, L"", L"new");
  EXPECT_EQ(window.text.size(), 8192u + 2 + 3 + 3);  // kept, line appended
  window.text.assign(8193, L'k');
  delegate.Output(6, L"", L"new");
  EXPECT_EQ(window.text, L"\r\n【I】new");  // cleared first
}

TEST(LogSocket, FallsBackWhenThePortRangeIsTaken) {
  // Hold every port of the range that this process may bind.
  std::vector<int> held;
  for (int port = kLogFirstPort; port <= kLogLastPort; ++port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A failed bind means that someone else has the port, which serves the test as well. The
    // sockets bound here must stay open until the checks are done, since closing one would free
    // its port for Open.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      held.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  Listener viewer;
  CCommUdp udp(viewer.port());
  EXPECT_EQ(udp.Open(), 0);
  EXPECT_TRUE(udp.UsedFallbackPort());
  EXPECT_TRUE(udp.BoundPort() < kLogFirstPort || udp.BoundPort() > kLogLastPort);
  EXPECT_EQ(udp.Send("hi", 2), 2);
  EXPECT_EQ(viewer.Receive(), "hi");
  for (int fd : held) ::close(fd);

  CCommUdp closed;
  EXPECT_EQ(closed.Send("x", 1), -1);  // never opened
}

TEST(LogSocket, SendsNothingForAWhileOnceNobodyListensThenEverythingAgain) {
  // A port nobody listens on: the system refuses the datagrams.
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port. Its number stays in the address after the probe is
  // closed, so the viewer further down can bind the same one.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(probe);
  CCommUdp udp(ntohs(a.sin_port));
  ASSERT_EQ(udp.Open(), 0);
  // SendMany takes all datagrams in one buffer with the offset at which each ends: "packet0" is 7
  // bytes, so the ends run 7, 14, up to 70.
  std::string bytes;
  std::vector<size_t> ends;
  for (int n = 0; n < 10; ++n) {
    bytes += "packet" + std::to_string(n);
    ends.push_back(bytes.size());
  }
  // A refusal is reported only after a datagram has left, so some may count as sent here; the test
  // asks just for fewer than ten. That failure starts the quiet time, which the next SendMany and
  // Send share.
  EXPECT_LT(udp.SendMany(bytes, ends), 10);
  EXPECT_EQ(udp.SendMany(bytes, ends), 0) << "quiet while nobody listens";
  EXPECT_EQ(udp.Send("x", 1), -1);

  // A viewer starts listening there: once the quiet time is over, every
  // datagram reaches it again.
  const int viewer = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(::bind(viewer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The time limit turns a lost datagram into a failed check instead of a test that hangs.
  const timeval wait{2, 0};
  ::setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::this_thread::sleep_for(std::chrono::milliseconds(kLogQuietMs + 100));
  EXPECT_EQ(udp.SendMany(bytes, ends), 10);
  for (int n = 0; n < 10; ++n) {
    char got[64] = {0};
    ASSERT_GT(::recv(viewer, got, sizeof got - 1, 0), 0);
    EXPECT_EQ(std::string(got), "packet" + std::to_string(n));
  }
  EXPECT_EQ(udp.Send("x", 1), 1);
  ::close(viewer);
}

TEST(LogLine, StartsWithClassAndMethod) {
  Widget w;
  EXPECT_EQ(w.Run(), L"Widget::Run");
  EXPECT_EQ(Widget::Templated(1), L"Widget::Templated");
  // The return type, the outer namespace and the parameters are dropped; a free function keeps its
  // bare name.
  EXPECT_EQ(orvo::log::ShortFunctionName("int orvo::CDeviceControl::Start(int)"), L"CDeviceControl::Start");
  EXPECT_EQ(orvo::log::ShortFunctionName("void Free(int)"), L"Free");
}

TEST(LogLine, TheProcessLoggerSendsToTheConfiguredPort) {
  // A program folder whose settings point the channel at our listener.
  Listener viewer;
  const auto root = std::filesystem::temp_directory_path() / ("orvo_log_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "config");
  std::ofstream(root / "config/SystemSetting.ini") << "[LOG_CHANNEL]\r\nTargetPort=" << viewer.port() << "\r\n";
  orvo::process::SetExecutablePathForTesting((root / "ORVO").wstring());

  Widget w;
  // %s takes a wide string here, unlike in the standard wprintf family, where it means a narrow
  // one.
  GetLogger()->Info(L"%s: door %d opened", w.Run().c_str(), 3);
  // When another process holds the port range, a notice of the fallback
  // port may come first.
  std::string got = viewer.Receive();
  if (got.size() > 36 && got.substr(36).find(Utf16(u"unavailable")) != std::string::npos) got = viewer.Receive();
  ASSERT_GE(got.size(), 36u);
  EXPECT_EQ(got.substr(36), Utf16(u"Widget::Run: door 3 opened"));
  EXPECT_EQ(got[2], 6);
  // The line also went to the program's log file.
  std::ifstream file(root / "log/ORVO.log");
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("Widget::Run: door 3 opened"), std::string::npos);

  orvo::process::SetExecutablePathForTesting(L"");
  std::filesystem::remove_all(root);
}

TEST(LogLine, TheWriterThreadWritesEveryLineInOrderWithTheTimeAndThreadItWasLoggedAt) {
  const auto root = std::filesystem::temp_directory_path() / ("orvo_logw_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "config");
  orvo::process::SetExecutablePathForTesting((root / "ORVO").wstring());
  // Reports length 0 so that a long run never reaches the clearing limit and no line is lost. The
  // mutex is there because lines may arrive from a thread other than the test's.
  struct Window : ILogWindow {
    bool IsAlive() override { return true; }
    int GetTextLength() override { return 0; }
    void ClearText() override {}
    void AppendAtEnd(const std::wstring& t) override {
      std::lock_guard<std::mutex> guard(mutex);
      lines.push_back(t);
    }
    std::mutex mutex;
    std::vector<std::wstring> lines;
  } window;
  GetLogger();
  CLogDelegate::GetInstance()->SetLogWindow(&window);
  CLogDelegate::GetInstance()->SetPrintEnabled(true);

  StartLogWriter();
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  std::vector<long> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own slot of a vector sized beforehand, and the slots are read
      // after the join, so no lock is needed.
      ids[t] = static_cast<long>(::gettid());
      for (int n = 0; n < kLines; ++n) GetLogger()->Debug(L"writer test %d %d", t, n);
    });
  }
  for (auto& thread : threads) thread.join();
  // Flushing after the join covers every line the threads logged. The window is a local, so it
  // must be detached before the test ends, as the delegate instance lives on.
  FlushLog();
  CLogDelegate::GetInstance()->SetPrintEnabled(false);
  CLogDelegate::GetInstance()->SetLogWindow(nullptr);

  // Holds the number expected next from each thread. Lines of different threads may interleave
  // freely; only the order within one thread is checked.
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  for (const std::wstring& line : window.lines) {
    int t = -1;
    int n = -1;
    const size_t at = line.find(L"writer test ");
    if (at == std::wstring::npos || std::swscanf(line.c_str() + at, L"writer test %d %d", &t, &n) != 2) continue;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(n, next[t]++) << "thread " << t;
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kLines);
  // In the file, each line carries the thread that logged it.
  std::ifstream file(root / "log/ORVO.log");
  int inFile = 0;
  for (std::string line; std::getline(file, line);) {
    const size_t at = line.find("writer test ");
    if (at == std::string::npos) continue;
    // The searched text is 12 characters long, so the thread's digit follows it directly. Reading
    // one digit works only while kThreads is at most 10.
    const int t = line[at + 12] - '0';
    EXPECT_NE(line.find("[" + std::to_string(ids[t]) + "]"), std::string::npos) << line;
    ++inFile;
  }
  EXPECT_EQ(inFile, kThreads * kLines);

  orvo::process::SetExecutablePathForTesting(L"");
  std::filesystem::remove_all(root);
}

TEST(LogLine, TheWriterThreadStillSendsEachLineAsADatagramOfItsOwn) {
  Listener viewer;
  const auto root = std::filesystem::temp_directory_path() / ("orvo_logd_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "config");
  std::ofstream(root / "config/SystemSetting.ini") << "[LOG_CHANNEL]\r\nTargetPort=" << viewer.port() << "\r\n";
  orvo::process::SetExecutablePathForTesting((root / "ORVO").wstring());
  GetLogger();
  StartLogWriter();
  for (int n = 0; n < 100; ++n) GetLogger()->Info(L"datagram %d", n);
  FlushLog();
  int next = 0;
  while (next < 100) {
    const std::string got = viewer.Receive();
    // An empty result is taken as nothing more coming; the count after the loop then fails.
    if (got.empty()) break;
    if (got.size() < 36 || got.substr(36).find(Utf16(u"datagram ")) != 0) continue;  // a fallback notice
    std::u16string expected = u"datagram ";
    for (char c : std::to_string(next)) expected += static_cast<char16_t>(c);
    EXPECT_EQ(got.substr(36), Utf16(expected));
    EXPECT_EQ(got[2], 6);
    ++next;
  }
  EXPECT_EQ(next, 100);
  orvo::process::SetExecutablePathForTesting(L"");
  std::filesystem::remove_all(root);
}
