/*
 * Keeps long reads and the checkpoint's moment apart with one mutex: a count of running reads, a
 * flag for the moment, and one condition variable both sides wait on.
 */
#include "core/db/LongReads.h"

namespace orvo::db {

LongReads& LongReads::Instance() {
  static LongReads reads;
  return reads;
}

void LongReads::Begin() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait's result is not looked at: after kWaitAtMost the read begins even while the moment
  // lasts.
  changed_.wait_for(lock, kWaitAtMost, [this] { return !asked_; });
  ++reading_;
}

void LongReads::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  --reading_;
  if (reading_ == 0) changed_.notify_all();
}

bool LongReads::AskMoment(std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Raised before the wait, so that new reads hold back while the running ones end.
  asked_ = true;
  if (changed_.wait_for(lock, within, [this] { return reading_ == 0; })) return true;
  asked_ = false;
  changed_.notify_all();
  return false;
}

void LongReads::EndMoment() {
  std::lock_guard<std::mutex> lock(mutex_);
  asked_ = false;
  changed_.notify_all();
}

namespace {
thread_local int longReadDepth = 0;
}  // namespace

LongRead::LongRead() {
  if (longReadDepth++ == 0) LongReads::Instance().Begin();
}

LongRead::~LongRead() {
  if (--longReadDepth == 0) LongReads::Instance().End();
}

}  // namespace orvo::db
