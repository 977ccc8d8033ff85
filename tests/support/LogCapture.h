#pragma once
// Collects the lines the process logger echoes into the log window while it
// lives, with the time each arrived. Tests read them to check what was
// logged (and that a secret was not).
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log/Logger.h"

class LogCapture : public ILogWindow {
 public:
  using Clock = std::chrono::steady_clock;

  LogCapture() {
    GetLogger();  // the delegate exists before the window is set
    CLogDelegate::GetInstance()->SetLogWindow(this);
    CLogDelegate::GetInstance()->SetPrintEnabled(true);
  }
  ~LogCapture() override {
    CLogDelegate::GetInstance()->SetPrintEnabled(false);
    CLogDelegate::GetInstance()->SetLogWindow(nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool IsAlive() override { return true; }
  int GetTextLength() override { return 0; }
  void ClearText() override {}
  void AppendAtEnd(const std::wstring& text) override {
    // The echoed text is "\r\n" + level mark + line.
    const size_t mark = text.find(L'】');
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(Clock::now(), mark == std::wstring::npos ? text : text.substr(mark + 1));
    const size_t open = text.find(L'【');
    marks_.push_back(mark == std::wstring::npos || open > mark ? std::wstring() : text.substr(open, mark + 1 - open));
  }

  // Every line so far, without its level mark.
  std::vector<std::wstring> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> out;
    for (const auto& entry : lines_) out.push_back(entry.second);
    return out;
  }
  // All lines joined, each after a line break.
  std::wstring Text() {
    std::wstring text;
    for (const auto& line : Lines()) text += L"\n" + line;
    return text;
  }
  bool Contains(const std::wstring& part) { return Text().find(part) != std::wstring::npos; }
  // The level marks ("【D】", "【I】", "【W】", "【E】") of the lines that
  // contain the text, in order.
  std::vector<std::wstring> MarksOf(const std::wstring& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> out;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].second.find(part) != std::wstring::npos) out.push_back(marks_[i]);
    }
    return out;
  }
  // Times of the lines that contain the text.
  std::vector<Clock::time_point> TimesOf(const std::wstring& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Clock::time_point> out;
    for (const auto& [time, line] : lines_) {
      if (line.find(part) != std::wstring::npos) out.push_back(time);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::wstring>> lines_;
  std::vector<std::wstring> marks_;  // of each line
};
