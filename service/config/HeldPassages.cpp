#include "service/config/HeldPassages.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "service/net/InputLog.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/DeviceMsgRecords.h"
#include "service/protocol/MsgControl.h"
#include "service/protocol/MsgHandle.h"
#include "service/records/RecordImport.h"
#include "service/util/ServiceUtil.h"

namespace svc {

namespace {

// A MAC as the marks of stored events key it: in upper case.
std::wstring UpperMac(std::wstring_view mac) {
  std::wstring upper(mac);
  for (wchar_t& c : upper) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return upper;
}

size_t Mix(size_t h, uint64_t value) {
  h ^= value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

// What a parsed frame gives: the passage of the person its AccessRecord row
// would name.
struct CHeldPassages::Passage {
  std::wstring text;  // the personnel ID, or what the lookup looks for
  ActivityPerson::Lookup lookup = ActivityPerson::kNoLookup;
  bool plain = false;     // a plain event (not counted where encrypted ones are required)
  bool resolved = false;  // the person is known (the reader's): Id()
  std::wstring personnelId;  // the lookup's result
  int accessMode = 0;
  const std::wstring& Id() const { return lookup == ActivityPerson::kNoLookup ? text : personnelId; }
};

struct CHeldPassages::Entry {
  std::shared_ptr<const std::wstring> mac;
  // Header and body, until parsed; shared with the frame its connection
  // holds (shared), when it does: such bytes are not used again.
  std::shared_ptr<std::vector<uint8_t>> frame;
  Clock::time_point at;  // its receipt (the limit of a kept passage)
  int64_t wall = 0;      // its receipt's wall-clock time, Unix seconds
  bool shared = false;
  bool live = false;  // it came live (DeviceMsgNode::live)
  // With the lock held: a reader or a dropping thread parses it (once);
  // it is parsed (passage tells what it gives); it was dropped.
  bool claimed = false;
  bool parsed = false;
  bool dropped = false;
  // Parsed: its event stores a row, and the event's mark (its Time 0 for
  // an event without a time).
  bool stores = false;
  EventMark mark;
  // Its event known while it is held (read, or asked about by the store):
  // indexed by it (heldByMark_), under its device's upper-case MAC. Written
  // with the lock held only.
  bool indexed = false;
  EventMark indexedMark;
  std::shared_ptr<const std::wstring> upper;
  // Its event would store an AccessRecord row with Status 0 and an
  // AccessMode: a passage of the person the row names (null: it gives none).
  std::unique_ptr<Passage> passage;
  // Its time judged (a time of its own, parsed or asked about by the store):
  // whether its device's clock was wrong as of it. Its row and passage are
  // dated by that, whatever later frames tell of the clock.
  bool judged = false;
  bool clockWrong = false;
};

size_t CHeldPassages::PersonRefHash::operator()(const PersonRef& ref) const {
  return Mix(std::hash<std::wstring>()(ref.text), (static_cast<uint64_t>(ref.lookup) << 1) | (ref.plain ? 1 : 0));
}

size_t CHeldPassages::MarkKeyHash::operator()(const MarkKey& key) const {
  size_t h = std::hash<const void*>()(key.mac);
  h = Mix(h, static_cast<uint32_t>(key.mark.seq));
  h = Mix(h, static_cast<uint32_t>(key.mark.time));
  return Mix(h, key.mark.digest);
}

bool CHeldPassages::ByReceipt::operator()(const Kept* a, const Kept* b) const {
  return a->at != b->at ? a->at < b->at : a->received < b->received;
}

bool CHeldPassages::ByTime::operator()(const Kept* a, const Kept* b) const {
  return a->time != b->time ? a->time < b->time : a->received < b->received;
}

CHeldPassages& CHeldPassages::Instance() {
  static CHeldPassages* instance = new CHeldPassages();
  return *instance;
}

bool CHeldPassages::IsPassageFrame(const DeviceMsgNode& frame) {
  if (frame.received == 0 || frame.frameLength < kFrameHeaderSize || frame.frameLength > kMaxFrameSize) return false;
  return ReadFrameHeader(frame.frame).MessageId() == MSG_FROM_DEVICE_REPORT_ACTIVITY;
}

std::shared_ptr<const std::wstring> CHeldPassages::Intern(std::wstring_view text) {
  if (const auto found = macs_.find(text); found != macs_.end()) return found->second;
  if (macs_.size() >= 2 * macsPruned_ + 64) {
    // Only the map refers to those no entry or kept passage refers to. The
    // next time is counted from the size before (not after): the MACs of
    // devices whose frames come and go (most of them, between two frames)
    // stay, rather than being made again for every frame of a large site.
    macsPruned_ = macs_.size();
    std::erase_if(macs_, [](const auto& item) { return item.second.use_count() == 1; });
  }
  auto copy = std::make_shared<const std::wstring>(text);
  macs_.emplace(*copy, copy);
  return copy;
}

FrameKept CHeldPassages::Received(const DeviceMsgNode& frame, const CString& mac, bool share) {
  // What kPassageCharge stands for: the entry with its reference counts,
  // the map's node (its link, key and value) and bucket, the entry's place
  // in the list of those not parsed, the passage its parsing gives, and an
  // allocator's header for each of the three blocks. (The bytes' vector is
  // the held frame's, charged with it.)
  constexpr size_t kCounts = 16;
  static_assert(kCounts + sizeof(Entry) + sizeof(void*) + sizeof(uint64_t) + sizeof(std::shared_ptr<Entry>) +
                        sizeof(void*) + sizeof(uint64_t) + sizeof(Passage) + 3 * 16 <=
                    kPassageCharge,
                "a held passage takes more than it is charged");
  if (mac.IsEmpty() || !IsPassageFrame(frame)) return {};
  // The desktop program's link is no device.
  wchar_t peer[kPeerIpSize];
  std::copy(frame.peerIP, frame.peerIP + kPeerIpSize, peer);
  peer[kPeerIpSize - 1] = 0;
  if (IsDesktopPeer(peer)) return {};
  // A spare node and its entry when there is one: holding a frame its
  // connection hands on at once allocates nothing in the steady state (the
  // server's thread allocates, the worker's frees: each would wait for the
  // other's allocator).
  Node node;
  std::shared_ptr<const std::wstring> device;
  Clock::time_point at;
  int64_t wall = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!spare_.empty()) {
      node = std::move(spare_.back());
      spare_.pop_back();
    }
    device = Intern(std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())));
    at = now_();
    wall = WallNow();
  }
  if (node.empty()) {
    HeldMap one;
    one.emplace(frame.received, std::make_shared<Entry>());
    node = one.extract(one.begin());
  }
  Entry& entry = *node.mapped();
  entry.mac = std::move(device);
  entry.at = at;
  entry.wall = wall;
  entry.live = frame.live;
  // A spare's bytes were never shared (Done): they serve again, shared or
  // not from now on.
  if (entry.frame == nullptr) {
    entry.frame = std::make_shared<std::vector<uint8_t>>(frame.frame, frame.frame + frame.frameLength);
  } else {
    entry.frame->assign(frame.frame, frame.frame + frame.frameLength);
  }
  entry.shared = share;
  FrameKept kept{share ? SharedFrameBytes(entry.frame) : nullptr, kPassageCharge};
  node.key() = frame.received;
  std::lock_guard<std::mutex> guard(mutex_);
  held_.insert(std::move(node));
  if (unparsed_.size() >= 2 * held_.size() + 1024) {
    // Whether an entry is parsed is the reader's to know (it parses outside
    // the lock): every frame held goes in, the reader passes over those
    // parsed.
    unparsed_.clear();
    for (const auto& item : held_) unparsed_.push_back(item.first);
    std::sort(unparsed_.begin(), unparsed_.end());
  } else {
    unparsed_.push_back(frame.received);
  }
  return kept;
}

void CHeldPassages::Forget(HeldMap::iterator found) {
  if (found->second->indexed) {
    const Entry& entry = *found->second;
    for (auto [at, last] = heldByMark_.equal_range(MarkKey{entry.upper.get(), entry.indexedMark}); at != last;
         ++at) {
      if (at->second == found->first) {
        heldByMark_.erase(at);
        break;
      }
    }
  }
  Node gone = held_.extract(found);
  if (gone.mapped()->dropped && !gone.mapped()->parsed) --dropsUnread_;
  // Those at the front that are gone (frames are mostly done in their order).
  while (!unparsed_.empty() && held_.count(unparsed_.front()) == 0) unparsed_.pop_front();
  // A reader still holding the entry keeps it: it is not reused.
  if (gone.mapped().use_count() != 1 || spare_.size() >= kSpares) return;
  // Its bytes are used again unless they were shared (with the frame its
  // connection held).
  Entry& entry = *gone.mapped();
  std::shared_ptr<std::vector<uint8_t>> bytes = entry.shared ? nullptr : std::move(entry.frame);
  entry = Entry{};
  entry.frame = std::move(bytes);
  spare_.push_back(std::move(gone));
}

void CHeldPassages::Done(const DeviceMsgNode& frame) {
  if (frame.received == 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = held_.find(frame.received);
  if (found != held_.end()) Forget(found);
}

void CHeldPassages::Dropped(const DeviceMsgNode& frame, bool /*ended*/) {
  if (frame.received == 0) return;
  Claimed batch;
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = held_.find(frame.received);
    if (found == held_.end() || found->second->dropped) return;
    Entry& entry = *found->second;
    const Clock::time_point now = now_();
    ExpireKept(now);
    if (now - entry.at >= kDroppedKept) {
      // Over already: nothing to keep.
      Forget(found);
      return;
    }
    entry.dropped = true;
    if (entry.parsed) {
      Keep(found->first, entry, now);
      Forget(found);
      return;
    }
    ++dropsUnread_;
    // Being read by another: kept once it is (Publish).
    if (entry.claimed) return;
    // Read by the worker ere long, or by this thread with the next ones.
    pending_.push_back(frame.received);
    if (pending_.size() < kDroppedParseBatch) return;
    number = ClaimPending(&batch);
  }
  if (number != 0) ReadBatch(batch, number);
}

void CHeldPassages::ReadDropped(std::unique_lock<std::mutex>& guard) {
  if (dropsUnread_.load() == 0) return;
  Claimed claimed;
  const uint64_t number = ClaimPending(&claimed);
  const uint64_t upTo = batchesBegun_;
  if (number != 0) {
    guard.unlock();
    ReadBatch(claimed, number);
    guard.lock();
  }
  AwaitBatches(guard, upTo);
}

void CHeldPassages::Stored(const CString& mac, const ActivityInfo& activity) {
  // Nothing moves while nothing is kept.
  if (keptCount_.load() == 0 && receiptsCount_.load() == 0 && dropsUnread_.load() == 0) return;
  const std::wstring upper = UpperMac(std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())));
  std::unique_lock<std::mutex> guard(mutex_);
  // A dropped frame not read yet may hold this very event: read first.
  ReadDropped(guard);
  const auto device = macs_.find(upper);
  if (device == macs_.end()) return;
  const MarkKey key{device->second.get(), MarkOf(activity)};
  if (const auto receipt = receipts_.find(key); receipt != receipts_.end()) RemoveReceipt(receipt);
  if (kept_.empty()) return;
  std::vector<Kept*> given;
  for (auto [it, last] = keptByMark_.equal_range(key); it != last; ++it) given.push_back(it->second);
  for (Kept* kept : given) Remove(kept);
}

int64_t CHeldPassages::FirstReceived(const CString& mac, const ActivityInfo& activity, uint64_t received) {
  std::unique_lock<std::mutex> guard(mutex_);
  // A copy dropped before and not read yet may hold this very event. (Asked
  // in the middle of a store: what cannot be read is passed over.)
  try {
    ReadDropped(guard);
  } catch (const std::exception&) {
    if (!guard.owns_lock()) guard.lock();
  }
  const EventMark mark = MarkOf(activity);
  const auto held = received != 0 ? held_.find(received) : held_.end();
  int64_t wall = 0;
  if (held != held_.end()) {
    wall = held->second->wall;
    // Its copies held after it take its receipt too.
    IndexHeld(received, *held->second, mark);
  }
  return FirstWall(std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())), mark, wall);
}

bool CHeldPassages::JudgeClock(const CString& mac, int64_t time, uint64_t received, bool live) {
  if (time == 0 || mac.IsEmpty()) return false;
  const std::wstring upper = UpperMac(std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())));
  std::lock_guard<std::mutex> guard(mutex_);
  const auto held = received != 0 ? held_.find(received) : held_.end();
  if (held == held_.end()) return Judge(upper, time, WallNow(), received, live);
  // Judged as it was read (a question, the worker's reading while it
  // waited): its row is dated as its passage was.
  Entry& entry = *held->second;
  if (!entry.judged) {
    entry.clockWrong = Judge(upper, time, entry.wall, received, live);
    entry.judged = true;
  }
  return entry.clockWrong;
}

bool CHeldPassages::ClockWrong(const CString& mac) {
  if (wrongClocks_.load() == 0) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  return ClockWrongLocked(std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())));
}

bool CHeldPassages::ClockWrongLocked(std::wstring_view mac) const {
  if (wrongClocks_.load() == 0) return false;
  const auto found = clocks_.find(UpperMac(mac));
  return found != clocks_.end() && found->second.wrong;
}

bool CHeldPassages::Judge(const std::wstring& upperMac, int64_t time, int64_t wall, uint64_t received, bool live) {
  const int64_t off = time - wall;
  const int64_t tolerance = std::chrono::duration_cast<std::chrono::seconds>(kClockTolerance).count();
  const int64_t far = std::chrono::duration_cast<std::chrono::seconds>(kFarBehind).count();
  const bool behind = off < -tolerance;
  // No event comes from the future: one ahead of its receipt by more than
  // the tolerance, live or not, was dated by a clock that is ahead (a
  // backlog's event was made before it was received). Nor does a device
  // keep kFarBehind of events unsent: one that far behind its receipt was
  // dated by a clock that is behind (reset by a flat battery, started from
  // the same value at each power-up). Within the tolerance the clock is
  // right (again: it was set), live or not.
  bool wrong = off > tolerance || off < -far;
  const auto found = clocks_.find(upperMac);
  // Behind, though not far: so is an event of a backlog with its own right
  // time, however it came (in one write with others, one at a time, on a
  // connection of its own for each, behind other frames of a busy
  // connection). Only a live event tells more (below); otherwise the clock
  // is as judged before.
  if (behind && off >= -far && !live) return found != clocks_.end() && found->second.wrong;
  ClockJudged& judged = found != clocks_.end() ? found->second : clocks_[upperMac];
  // A frame received before the one judged last does not undo its
  // judgement: it is dated by what it tells itself, or else as the clock
  // is judged.
  if (received != 0 && received <= judged.received) return wrong || (behind && judged.wrong);
  judged.received = received;
  if (behind && live) {
    // A live event behind: so is the first event of a backlog sent one at
    // a time after a quiet spell, with its own right time. Wrong once the
    // clock shows itself off: gone back against the last live event (one
    // that starts from the same value at each power-up), or behind by as
    // much as the live events before. Behind by as much: since the first
    // live event behind (after the last one on time), at least kBehindSpan
    // ago, the device's time has gone on as the wall clock has, to a few
    // seconds (a backlog's times catch up on its receipts instead,
    // whatever their pace).
    const bool gone = judged.time != 0 && time < judged.time;
    const int64_t span = std::chrono::duration_cast<std::chrono::seconds>(kBehindSpan).count();
    const bool same = judged.behindSince != 0 && wall - judged.behindSince >= span &&
                      std::llabs(off - judged.behindOff) <= kBehindDriftSeconds;
    wrong = wrong || gone || same || judged.wrong;
    if (judged.behindSince == 0) {
      judged.behindSince = wall;
      judged.behindOff = off;
    }
  } else if (!behind) {
    judged.behindSince = 0;
  }
  // The last live event's time: what a live event's going back is told by.
  if (live) judged.time = time;
  if (wrong != judged.wrong) {
    judged.wrong = wrong;
    if (wrong) {
      ++wrongClocks_;
    } else {
      --wrongClocks_;
    }
  }
  if (wrong && !judged.told) {
    judged.told = true;
    // The device's line, whichever thread judged it: rated and budgeted as
    // its other lines are.
    const CInputScope scope(upperMac.c_str(), upperMac.c_str());
    GetLogger()->Info(L"%s: the clock of %s is %lld s %s the service's: its events are dated by when the service "
                      L"receives them.",
                      LOG_FUNC, upperMac.c_str(), static_cast<long long>(off < 0 ? -off : off),
                      off < 0 ? L"behind" : L"ahead of");
  }
  return wrong;
}

void CHeldPassages::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  held_.clear();
  unparsed_.clear();
  pending_.clear();
  dropsUnread_ = 0;
  spare_.clear();
  keptByMark_.clear();
  keptByReceipt_.clear();
  keptByTime_.clear();
  kept_.clear();
  keptLookups_ = 0;
  keptCount_ = 0;
  receipts_.clear();
  receiptsByAt_.clear();
  receiptsCount_ = 0;
  heldByMark_.clear();
  clocks_.clear();
  wrongClocks_ = 0;
  macs_.clear();
  macsPruned_ = 0;
}

void CHeldPassages::Keep(uint64_t received, const Entry& entry, Clock::time_point now) {
  if (!entry.stores || now - entry.at >= kDroppedKept) return;
  const Passage* passage = entry.passage.get();
  // A passage of nobody (no personnel ID) is never asked about.
  const bool counts =
      passage != nullptr && !(passage->lookup == ActivityPerson::kNoLookup && passage->text.empty());
  // An event with a time of its own (of a device whose clock is not judged
  // wrong) needs nothing beside its passage.
  const bool undated = entry.mark.time == 0 || ClockWrongOf(entry);
  if (!counts && !undated) return;
  std::shared_ptr<const std::wstring> mac = Intern(UpperMac(*entry.mac));
  // An event dated by its receipt is dated by its first one, its passage
  // too.
  const int64_t time = undated ? KeepReceipt(mac, entry) : entry.mark.time;
  if (!counts) return;
  Kept fresh;
  fresh.accessMode = passage->accessMode;
  fresh.mark = entry.mark;
  fresh.time = time;
  fresh.received = received;
  fresh.at = entry.at;
  fresh.mac = std::move(mac);
  auto [it, added] =
      kept_.try_emplace(PersonRef{passage->text, static_cast<uint8_t>(passage->lookup), passage->plain});
  Kept& kept = it->second;
  if (!added) {
    // Only the newest of a person counts: the latest passage decides.
    if (fresh.time < kept.time || (fresh.time == kept.time && fresh.received <= kept.received)) return;
    Unindex(kept);
  } else if (passage->lookup != ActivityPerson::kNoLookup) {
    ++keptLookups_;
  }
  kept = std::move(fresh);
  kept.ref = &it->first;
  keptByMark_.emplace(MarkKey{kept.mac.get(), kept.mark}, &kept);
  keptByReceipt_.insert(&kept);
  keptByTime_.insert(&kept);
  keptCount_ = kept_.size();
  if (kept_.size() > keptMax_) {
    if (!keptFullLogged_) {
      keptFullLogged_ = true;
      GetLogger()->Warn(L"%s: the passages of dropped frames of %zu persons are kept: the oldest go first from now on.",
                        LOG_FUNC, keptMax_);
    }
    Remove(*keptByTime_.begin());
  }
}

void CHeldPassages::Unindex(Kept& kept) {
  for (auto [at, last] = keptByMark_.equal_range(MarkKey{kept.mac.get(), kept.mark}); at != last; ++at) {
    if (at->second == &kept) {
      keptByMark_.erase(at);
      break;
    }
  }
  keptByReceipt_.erase(&kept);
  keptByTime_.erase(&kept);
}

void CHeldPassages::Remove(Kept* kept) {
  Unindex(*kept);
  if (kept->ref->lookup != ActivityPerson::kNoLookup) --keptLookups_;
  kept_.erase(kept_.find(*kept->ref));
  keptCount_ = kept_.size();
}

void CHeldPassages::ExpireKept(Clock::time_point now) {
  while (!keptByReceipt_.empty() && now - (*keptByReceipt_.begin())->at >= kDroppedKept) {
    Remove(*keptByReceipt_.begin());
  }
  while (!receiptsByAt_.empty() && now - receiptsByAt_.begin()->first >= kDroppedKept) {
    RemoveReceipt(receipts_.find(receiptsByAt_.begin()->second));
  }
}

int64_t CHeldPassages::KeepReceipt(const std::shared_ptr<const std::wstring>& mac, const Entry& entry) {
  // A copy sent again and dropped again keeps the first copy's receipt, a
  // copy held before it included.
  const int64_t first = FirstWall(*mac, entry.mark, entry.wall);
  const auto [it, added] = receipts_.try_emplace(MarkKey{mac.get(), entry.mark});
  if (!added) return it->second.wall = first;
  it->second.mac = mac;
  it->second.wall = first;
  it->second.byAt = receiptsByAt_.emplace(entry.at, it->first);
  if (receipts_.size() > kDroppedReceiptsMax) RemoveReceipt(receipts_.find(receiptsByAt_.begin()->second));
  receiptsCount_ = receipts_.size();
  return first;
}

void CHeldPassages::RemoveReceipt(std::unordered_map<MarkKey, Receipt, MarkKeyHash>::iterator receipt) {
  receiptsByAt_.erase(receipt->second.byAt);
  receipts_.erase(receipt);
  receiptsCount_ = receipts_.size();
}

int64_t CHeldPassages::FirstWall(std::wstring_view mac, const EventMark& mark, int64_t wall) const {
  int64_t first = wall;
  const auto earlier = [&first](int64_t other) {
    if (other != 0 && (first == 0 || other < first)) first = other;
  };
  if (receipts_.empty() && heldByMark_.empty()) return first;
  const auto device = macs_.find(UpperMac(mac));
  if (device == macs_.end()) return first;
  const MarkKey key{device->second.get(), mark};
  if (const auto found = receipts_.find(key); found != receipts_.end()) earlier(found->second.wall);
  for (auto [at, last] = heldByMark_.equal_range(key); at != last; ++at) {
    if (const auto held = held_.find(at->second); held != held_.end()) earlier(held->second->wall);
  }
  return first;
}

bool CHeldPassages::ClockWrongOf(const Entry& entry) const {
  return entry.judged ? entry.clockWrong : ClockWrongLocked(*entry.mac);
}

int64_t CHeldPassages::TimeOf(const Entry& entry) const {
  if (entry.mark.time != 0 && !ClockWrongOf(entry)) return entry.mark.time;
  return FirstWall(*entry.mac, entry.mark, entry.wall);
}

void CHeldPassages::IndexHeld(uint64_t received, Entry& entry, const EventMark& mark) {
  if (entry.indexed) return;
  entry.upper = Intern(UpperMac(*entry.mac));
  entry.indexedMark = mark;
  heldByMark_.emplace(MarkKey{entry.upper.get(), mark}, received);
  entry.indexed = true;
}

int64_t CHeldPassages::WallNow() const {
  if (wallNow_) return wallNow_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void CHeldPassages::Parse(Entry& entry) {
  // Parsed once, as the event store parses it, its bytes let go.
  const std::shared_ptr<const std::vector<uint8_t>> bytes = std::move(entry.frame);
  ++framesParsed_;
  if (bytes == nullptr) return;
  try {
    const std::vector<uint8_t>& frame = *bytes;
    const FrameHeader header = ReadFrameHeader(frame.data());
    const int encryptMode = header.EncryptMode();
    const int bodyLength = std::min<int>(header.bodyLength, static_cast<int>(frame.size()) - kFrameHeaderSize);
    auto activity = std::make_unique<ActivityInfo>();
    *activity = ActivityInfo{};
    if (CMsgControl::GetInstance()->ParseReportActivity(frame.data(), activity.get(), CString(entry.mac->c_str()),
                                                        bodyLength, encryptMode, false) != 0) {
      return;
    }
    const int mode = EventVerificationMode(activity->Type);
    if (mode == kNoRecord) return;
    // Its row: a dropped one's, without a time, is dated by its first
    // receipt.
    entry.stores = true;
    entry.mark = MarkOf(*activity);
    // Only a passage that opened the door with an anti-passback mode counts.
    if (mode == kTemperatureRecord || activity->Response != 0 || activity->AccessMode == 0) return;
    auto passage = std::make_unique<Passage>();
    const ActivityPerson person = ActivityPersonOf(*activity);
    passage->lookup = person.lookup;
    passage->text = person.lookup == ActivityPerson::kNoLookup ? person.personnelId.str() : person.text.str();
    passage->resolved = person.lookup == ActivityPerson::kNoLookup;
    // A plain event where encrypted ones are required stores nothing: each
    // question tells whether they are.
    passage->plain = IsPlainDeviceMsg(header.MessageId(), encryptMode);
    passage->accessMode = activity->AccessMode;
    entry.passage = std::move(passage);
  } catch (const std::exception&) {
    // Unreadable: it gives none.
    entry.stores = false;
    entry.passage.reset();
  }
}

uint64_t CHeldPassages::BeginBatch() {
  const uint64_t number = ++batchesBegun_;
  batchesReading_.insert(number);
  return number;
}

uint64_t CHeldPassages::ClaimPending(Claimed* claimed) {
  for (const uint64_t tick : pending_) {
    const auto waiting = held_.find(tick);
    if (waiting == held_.end() || waiting->second->claimed || waiting->second->parsed) continue;
    waiting->second->claimed = true;
    claimed->emplace_back(tick, waiting->second);
  }
  pending_.clear();
  return claimed->empty() ? 0 : BeginBatch();
}

void CHeldPassages::ReadBatch(const Claimed& claimed, uint64_t number) {
  // Ended whatever happens: a question waits for it.
  struct End {
    CHeldPassages& self;
    const Claimed& claimed;
    uint64_t number;
    ~End() {
      {
        std::lock_guard<std::mutex> guard(self.mutex_);
        try {
          for (const auto& [received, entry] : claimed) self.Publish(received, *entry);
        } catch (const std::exception&) {
          // Out of memory: the passages not kept yet are lost, the batch ends.
        }
        self.batchesReading_.erase(number);
      }
      self.batchRead_.notify_all();
    }
  } end{*this, claimed, number};
  const auto parse = [&claimed, this](size_t from, size_t to) {
    const CDeviceKeyScope keys;  // read once for all the frames
    for (size_t i = from; i < to; ++i) {
      // Forgotten meanwhile (the list holds the last reference): not parsed.
      if (claimed[i].second.use_count() > 1) Parse(*claimed[i].second);
    }
  };
  // Many at once (a backlog held whole, a question behind it) are parsed on
  // a few threads: each frame's parse is its own, and the question waits
  // for all of them.
  const size_t threads =
      std::clamp<size_t>(claimed.size() / kParseThreadFrames, 1, std::max(1u, std::min(kParseThreadsMax,
                                                                                      std::thread::hardware_concurrency())));
  std::vector<std::thread> helpers;
  const size_t each = (claimed.size() + threads - 1) / threads;
  size_t from = 0;
  for (size_t t = 1; t < threads; ++t, from += each) {
    try {
      helpers.emplace_back(parse, from, from + each);
    } catch (const std::system_error&) {
      break;  // no thread: the rest here
    }
  }
  parse(from, claimed.size());
  for (std::thread& helper : helpers) helper.join();
}

void CHeldPassages::AwaitBatches(std::unique_lock<std::mutex>& guard, uint64_t upTo) {
  batchRead_.wait(guard, [&] { return batchesReading_.empty() || *batchesReading_.begin() > upTo; });
}

void CHeldPassages::Publish(uint64_t received, Entry& entry) {
  if (entry.parsed) return;
  entry.parsed = true;
  // A frame with a time tells whether its device's clock is right (as
  // Judge weighs it: live or not), whatever becomes of it, before its
  // passage is dated.
  if (entry.stores && entry.mark.time != 0 && !entry.judged) {
    entry.clockWrong = Judge(UpperMac(*entry.mac), entry.mark.time, entry.wall, received, entry.live);
    entry.judged = true;
  }
  const auto found = held_.find(received);
  if (found == held_.end() || found->second.get() != &entry) return;
  if (!entry.dropped) {
    if (entry.stores) IndexHeld(received, entry, entry.mark);
    return;
  }
  --dropsUnread_;
  Keep(received, entry, now_());
  Forget(found);
}

bool CHeldPassages::ParseWaiting(int /*requiredEncryptMode*/, std::chrono::microseconds budget) {
  // A question goes first: it reads what is left itself.
  if (asking_.load() > 0) return false;
  std::lock_guard<std::mutex> reader(readMutex_);
  const auto until = std::chrono::steady_clock::now() + budget;
  bool parsed = false;
  while (std::chrono::steady_clock::now() < until && asking_.load() == 0) {
    Claimed claimed;
    uint64_t number = 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // The dropped ones first (their frames are kept for them alone), then
      // the oldest held, a few at a time.
      number = ClaimPending(&claimed);
      while (number == 0 && !unparsed_.empty()) {
        const uint64_t tick = unparsed_.front();
        unparsed_.pop_front();
        const auto found = held_.find(tick);
        if (found == held_.end() || found->second->claimed || found->second->parsed) continue;
        found->second->claimed = true;
        claimed.emplace_back(tick, found->second);
        if (claimed.size() >= kDroppedParseBatch / 4) number = BeginBatch();
      }
      if (number == 0 && !claimed.empty()) number = BeginBatch();
    }
    if (number == 0) break;
    ReadBatch(claimed, number);
    parsed = true;
  }
  return parsed;
}

std::vector<HeldPassage> CHeldPassages::PassagesOf(const CString& personnelId, int requiredEncryptMode) {
  // (What reads ahead meanwhile gives way.)
  ++asking_;
  std::unique_lock<std::mutex> reader(readMutex_);
  --asking_;
  const std::wstring person = personnelId.str();
  const auto counts = [plainCounts = requiredEncryptMode < 2](bool plain) { return plainCounts || !plain; };
  // The frames not parsed yet are parsed outside the lock: the TCP server
  // registers frames meanwhile.
  Claimed claimed;
  uint64_t number = 0;
  uint64_t upTo = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ExpireKept(now_());
    for (const auto& [received, entry] : held_) {
      if (entry->claimed || entry->parsed) continue;
      entry->claimed = true;
      claimed.emplace_back(received, entry);
    }
    pending_.clear();  // claimed with the rest
    if (!claimed.empty()) number = BeginBatch();
    upTo = batchesBegun_;
  }
  if (number != 0) ReadBatch(claimed, number);
  // A passage: its mode, its time (Unix seconds) and its receipt.
  struct Found {
    int accessMode;
    int64_t time;
    uint64_t received;
  };
  std::vector<Found> found;
  // The passages whose person is looked up, with their times.
  std::vector<std::pair<Found, std::shared_ptr<Entry>>> unresolved;
  bool lookups = false;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    // The dropped frames others were reading when the question came count
    // too.
    AwaitBatches(guard, upTo);
    for (const auto& [received, entry] : held_) {
      if (!entry->parsed || entry->dropped || entry->passage == nullptr || !counts(entry->passage->plain)) continue;
      if (!entry->passage->resolved) {
        unresolved.push_back({{entry->passage->accessMode, TimeOf(*entry), received}, entry});
      } else if (entry->passage->Id() == person) {
        found.push_back({entry->passage->accessMode, TimeOf(*entry), received});
      }
    }
    for (const bool plain : {false, true}) {
      if (!counts(plain)) continue;
      const auto kept = kept_.find(PersonRef{person, static_cast<uint8_t>(ActivityPerson::kNoLookup), plain});
      if (kept != kept_.end()) found.push_back({kept->second.accessMode, kept->second.time, kept->second.received});
    }
    lookups = keptLookups_ > 0;
  }
  auto db = GetThreadDB();
  if (!unresolved.empty() || lookups) {
    // An event that names its person by private key, card or name is the
    // person's only when the person has that key, card or name: only those
    // are looked up (each once), as the event store looks them up.
    std::set<std::pair<int, std::wstring>> own;
    CppSQLite3Statement stmt =
        db->CompileStatement(L"SELECT PriviteKey, CardNumber, Name FROM User WHERE PersonnelID = ?;");
    stmt.BindText(1, personnelId);
    for (CppSQLite3StatementQuery query = stmt.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
      const ActivityPerson::Lookup kinds[] = {ActivityPerson::kPrivateKey, ActivityPerson::kCardNumber,
                                              ActivityPerson::kName};
      for (int field = 0; field < 3; ++field) {
        const wchar_t* text = query.GetFieldValue(field);
        if (text != nullptr) own.emplace(kinds[field], text);
      }
    }
    const auto lookedUp = [](ActivityPerson::Lookup kind, const std::wstring& text) {
      ActivityPerson lookup;
      lookup.lookup = kind;
      lookup.text = text;
      return ActivityPersonnelId(lookup);
    };
    for (auto& [candidate, entry] : unresolved) {
      Passage& passage = *entry->passage;
      if (own.count({passage.lookup, passage.text}) == 0) continue;
      passage.personnelId = lookedUp(passage.lookup, passage.text).str();
      passage.resolved = true;
      if (passage.personnelId == person) found.push_back(candidate);
    }
    // The kept passages of those references: the person's when the store's
    // lookup finds the person by them.
    std::vector<std::pair<std::pair<int, std::wstring>, Found>> candidates;
    if (lookups) {
      std::lock_guard<std::mutex> guard(mutex_);
      for (const auto& reference : own) {
        for (const bool plain : {false, true}) {
          if (!counts(plain)) continue;
          const auto kept = kept_.find(PersonRef{reference.second, static_cast<uint8_t>(reference.first), plain});
          if (kept == kept_.end()) continue;
          candidates.push_back(
              {reference, {kept->second.accessMode, kept->second.time, kept->second.received}});
        }
      }
    }
    for (const auto& [reference, passage] : candidates) {
      if (lookedUp(static_cast<ActivityPerson::Lookup>(reference.first), reference.second) == personnelId) {
        found.push_back(passage);
      }
    }
  }
  std::vector<HeldPassage> passages;
  if (found.empty()) return passages;
  // The time text the row has or will have, as the store writes it.
  CppSQLite3Statement stmt = db->CompileStatement(L"SELECT datetime(?1, 'unixepoch', 'localtime');");
  for (const Found& passage : found) {
    stmt.BindInt64(1, passage.time);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    const wchar_t* text = query.IsEof() ? nullptr : query.GetFieldValue(0);
    passages.push_back({passage.accessMode, CString(text != nullptr ? text : L""), passage.received});
    stmt.Reset();
  }
  return passages;
}

size_t CHeldPassages::Size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return held_.size() + kept_.size();
}

size_t CHeldPassages::KeptSize() {
  std::lock_guard<std::mutex> guard(mutex_);
  return kept_.size();
}

size_t CHeldPassages::ReceiptsSize() {
  std::lock_guard<std::mutex> guard(mutex_);
  return receipts_.size();
}

void CHeldPassages::SetClockForTesting(std::function<Clock::time_point()> now) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ = now ? std::move(now) : [] { return Clock::now(); };
}

void CHeldPassages::SetWallClockForTesting(std::function<int64_t()> now) {
  std::lock_guard<std::mutex> guard(mutex_);
  wallNow_ = std::move(now);
}

void CHeldPassages::SetKeptPersonsMaxForTesting(size_t most) {
  std::lock_guard<std::mutex> guard(mutex_);
  keptMax_ = std::max<size_t>(most, 1);
}

}  // namespace svc
