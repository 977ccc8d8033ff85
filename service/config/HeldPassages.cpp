#include "service/config/HeldPassages.h"

#include <algorithm>
#include <exception>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/DeviceMsgRecords.h"
#include "service/protocol/MsgControl.h"
#include "service/protocol/MsgHandle.h"
#include "service/records/RecordImport.h"
#include "service/util/ServiceUtil.h"

namespace svc {

struct CHeldPassages::Entry {
  std::wstring mac;
  std::vector<uint8_t> frame;  // header and body, until parsed
  // Parsed, and its person not looked up yet (a lookup failed): what the
  // lookup needs.
  std::unique_ptr<ActivityInfo> activity;
  bool read = false;  // the fields below are known
  bool counts = false;
  std::wstring personnelId;
  int accessMode = 0;
  int32_t time = 0;
  bool dropped = false;  // with the lock held
};

CHeldPassages& CHeldPassages::Instance() {
  static CHeldPassages* instance = new CHeldPassages();
  return *instance;
}

bool CHeldPassages::IsPassageFrame(const DeviceMsgNode& frame) {
  if (frame.received == 0 || frame.frameLength < kFrameHeaderSize || frame.frameLength > kMaxFrameSize) return false;
  if (ReadFrameHeader(frame.frame).MessageId() != MSG_FROM_DEVICE_REPORT_ACTIVITY) return false;
  wchar_t peer[kPeerIpSize];
  std::copy(frame.peerIP, frame.peerIP + kPeerIpSize, peer);
  peer[kPeerIpSize - 1] = 0;
  return !IsDesktopPeer(peer);
}

void CHeldPassages::Received(const DeviceMsgNode& frame, const CString& mac) {
  if (mac.IsEmpty() || !IsPassageFrame(frame)) return;
  auto entry = std::make_shared<Entry>();
  entry->mac = mac.GetString();
  entry->frame.assign(frame.frame, frame.frame + frame.frameLength);
  std::lock_guard<std::mutex> guard(mutex_);
  if (!held_.emplace(frame.received, entry).second) return;
  unread_.push_back(std::move(entry));
}

void CHeldPassages::Done(const DeviceMsgNode& frame) {
  if (frame.received == 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  held_.erase(frame.received);
}

void CHeldPassages::Dropped(const DeviceMsgNode& frame) {
  if (frame.received == 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = held_.find(frame.received);
  if (found == held_.end() || found->second->dropped) return;
  found->second->dropped = true;
  const Clock::time_point now = now_();
  dropped_.emplace_back(now, frame.received);
  ExpireDropped(now);
}

void CHeldPassages::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  held_.clear();
  unread_.clear();
  dropped_.clear();
}

void CHeldPassages::ExpireDropped(Clock::time_point now) {
  while (!dropped_.empty() && (dropped_.size() > kDroppedMax || now - dropped_.front().first >= kDroppedKept)) {
    const auto found = held_.find(dropped_.front().second);
    if (found != held_.end() && found->second->dropped) held_.erase(found);
    dropped_.pop_front();
  }
}

void CHeldPassages::Read(Entry& entry, int requiredEncryptMode) {
  if (!entry.activity) {
    // Parsed once, as the event store parses it, its bytes let go.
    std::vector<uint8_t> frame;
    frame.swap(entry.frame);
    ++framesRead_;
    const FrameHeader header = ReadFrameHeader(frame.data());
    const int encryptMode = header.EncryptMode();
    const int bodyLength = std::min<int>(header.bodyLength, static_cast<int>(frame.size()) - kFrameHeaderSize);
    auto activity = std::make_unique<ActivityInfo>();
    *activity = ActivityInfo{};
    // A plain event where encrypted ones are required, or one that cannot
    // be read, stores nothing.
    if ((requiredEncryptMode >= 2 && IsPlainDeviceMsg(header.MessageId(), encryptMode)) ||
        CMsgControl::GetInstance()->ParseReportActivity(frame.data(), activity.get(), CString(entry.mac.c_str()),
                                                        bodyLength, encryptMode, false) != 0) {
      entry.read = true;
      return;
    }
    // Only a passage that opened the door with an anti-passback mode counts
    // (its person is not looked up otherwise).
    if (activity->Response != 0 || activity->AccessMode == 0) {
      entry.read = true;
      return;
    }
    entry.activity = std::move(activity);
  }
  ServiceAccessRecord record{};
  const bool access = MakeAccessRecord(*entry.activity, CString(entry.mac.c_str()), &record);
  entry.counts = access && record.Status == 0 && record.AccessMode != 0 && record.PersonnelID[0] != 0;
  entry.personnelId = record.PersonnelID;
  entry.accessMode = record.AccessMode;
  entry.time = entry.activity->Time;
  entry.activity.reset();
  entry.read = true;
}

std::vector<HeldPassage> CHeldPassages::PassagesOf(const CString& personnelId, int requiredEncryptMode) {
  std::lock_guard<std::mutex> reader(readMutex_);
  std::vector<std::shared_ptr<Entry>> toRead;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ExpireDropped(now_());
    toRead.swap(unread_);
  }
  if (!toRead.empty()) {
    const CDeviceKeyScope keys;  // read once for all the frames
    size_t next = 0;
    try {
      for (; next < toRead.size(); ++next) {
        // Forgotten meanwhile (the list holds the last reference): not read.
        if (toRead[next].use_count() == 1) continue;
        Read(*toRead[next], requiredEncryptMode);
      }
    } catch (...) {
      // A person's lookup failed: it and the frames after it are read by
      // the next question (each parsed once all the same).
      std::lock_guard<std::mutex> guard(mutex_);
      unread_.insert(unread_.begin(), toRead.begin() + static_cast<long>(next), toRead.end());
      throw;
    }
  }
  std::vector<std::pair<int32_t, uint64_t>> found;  // time and receipt of the person's passages
  std::vector<int> modes;
  {
    const std::wstring_view person(personnelId.GetString());
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [received, entry] : held_) {
      if (!entry->read || !entry->counts || entry->personnelId != person) continue;
      found.emplace_back(entry->time, received);
      modes.push_back(entry->accessMode);
    }
  }
  std::vector<HeldPassage> passages;
  if (found.empty()) return passages;
  // The time text the row would have: the event's time as the store writes
  // it, or (without one) the time it is stored at, which is now at the
  // earliest.
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(
      L"SELECT CASE WHEN ?1 = 0 THEN datetime('now', 'localtime') ELSE datetime(?1, 'unixepoch', 'localtime') END;");
  for (size_t i = 0; i < found.size(); ++i) {
    stmt.BindInt(1, found[i].first);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    const wchar_t* text = query.IsEof() ? nullptr : query.GetFieldValue(0);
    passages.push_back({modes[i], CString(text != nullptr ? text : L""), found[i].second});
    stmt.Reset();
  }
  return passages;
}

size_t CHeldPassages::Size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return held_.size();
}

void CHeldPassages::SetClockForTesting(std::function<Clock::time_point()> now) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ = std::move(now);
}

}  // namespace svc
