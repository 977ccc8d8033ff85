/*
 * Registers itself as the process-wide log window while it lives and gathers the text in memory,
 * so that a test can search what was logged.
 */
#pragma once
// Collects the lines written to the process logger while it lives.
#include <mutex>
#include <string>
#include <vector>

#include "core/log/Logger.h"

class LogCapture : public ILogWindow {
 public:
  LogCapture() {
    CLogDelegate::GetInstance()->SetLogWindow(this);
    CLogDelegate::GetInstance()->SetPrintEnabled(true);
  }
  ~LogCapture() override {
    // Undoes the constructor in reverse, so that the singleton keeps no pointer to a destroyed
    // object.
    CLogDelegate::GetInstance()->SetPrintEnabled(false);
    CLogDelegate::GetInstance()->SetLogWindow(nullptr);
  }
  bool IsAlive() override { return true; }
  int GetTextLength() override { return 0; }
  void ClearText() override {}
  void AppendAtEnd(const std::wstring& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
  }
  std::wstring Text() {
    // Returns a copy, since the text may grow once the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool Contains(const std::wstring& part) { return Text().find(part) != std::wstring::npos; }

 private:
  std::mutex mutex_;
  std::wstring text_;
};
