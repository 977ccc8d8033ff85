#include "service/config/HeldPassages.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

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

// What a parsed frame gives: the passage of the person its AccessRecord row
// would name.
struct CHeldPassages::Passage {
  ActivityPerson person;
  bool resolved = false;  // person's lookup done: personnelId holds its result
  std::wstring personnelId;
  int accessMode = 0;
  int32_t time = 0;
};

struct CHeldPassages::Entry {
  std::shared_ptr<const std::wstring> mac;
  // Header and body, until parsed; shared with the frame its connection
  // holds (shared), when it does: such bytes are not used again.
  std::shared_ptr<std::vector<uint8_t>> frame;
  bool shared = false;
  bool parsed = false;  // passage tells what it gives
  bool dropped = false;  // with the lock held
  // Its event would store an AccessRecord row with Status 0 and an
  // AccessMode: a passage of the person the row names (null: it gives none).
  std::unique_ptr<Passage> passage;
};
CHeldPassages& CHeldPassages::Instance() {
  static CHeldPassages* instance = new CHeldPassages();
  return *instance;
}

bool CHeldPassages::IsPassageFrame(const DeviceMsgNode& frame) {
  if (frame.received == 0 || frame.frameLength < kFrameHeaderSize || frame.frameLength > kMaxFrameSize) return false;
  return ReadFrameHeader(frame.frame).MessageId() == MSG_FROM_DEVICE_REPORT_ACTIVITY;
}

std::shared_ptr<const std::wstring> CHeldPassages::Intern(const CString& mac) {
  const std::wstring_view text(mac.GetString(), static_cast<size_t>(mac.GetLength()));
  if (const auto found = macs_.find(text); found != macs_.end()) return found->second;
  if (macs_.size() >= 2 * macsPruned_ + 64) {
    // Only the map refers to those no entry refers to.
    std::erase_if(macs_, [](const auto& item) { return item.second.use_count() == 1; });
    macsPruned_ = macs_.size();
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
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!spare_.empty()) {
      node = std::move(spare_.back());
      spare_.pop_back();
    }
    device = Intern(mac);
  }
  if (node.empty()) {
    decltype(held_) one;
    one.emplace(frame.received, std::make_shared<Entry>());
    node = one.extract(one.begin());
  }
  Entry& entry = *node.mapped();
  entry.mac = std::move(device);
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

void CHeldPassages::Done(const DeviceMsgNode& frame) {
  if (frame.received == 0) return;
  Node gone;  // freed once the lock is let go, unless kept as a spare
  std::lock_guard<std::mutex> guard(mutex_);
  gone = held_.extract(frame.received);
  // Those at the front that are gone (frames are mostly done in their order).
  while (!unparsed_.empty() && held_.count(unparsed_.front()) == 0) unparsed_.pop_front();
  // A reader still holding the entry keeps it: it is not reused.
  if (gone.empty() || gone.mapped().use_count() != 1 || spare_.size() >= kSpares) return;
  // Its bytes are used again unless they were shared (with the frame its
  // connection held).
  Entry& entry = *gone.mapped();
  std::shared_ptr<std::vector<uint8_t>> bytes = entry.shared ? nullptr : std::move(entry.frame);
  entry = Entry{};
  entry.frame = std::move(bytes);
  spare_.push_back(std::move(gone));
}

void CHeldPassages::Dropped(const DeviceMsgNode& frame, bool ended) {
  if (frame.received == 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = held_.find(frame.received);
  if (found == held_.end() || found->second->dropped) return;
  found->second->dropped = true;
  const Clock::time_point now = now_();
  (ended ? ended_ : dropped_).emplace_back(now, frame.received);
  ExpireDropped(now);
}

void CHeldPassages::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  held_.clear();
  dropped_.clear();
  ended_.clear();
  unparsed_.clear();
  spare_.clear();
  macs_.clear();
  macsPruned_ = 0;
}

void CHeldPassages::ExpireDropped(Clock::time_point now) {
  for (auto [list, most] : {std::pair{&dropped_, kDroppedMax}, std::pair{&ended_, kEndedMax}}) {
    while (!list->empty() && (list->size() > most || now - list->front().first >= kDroppedKept)) {
      const auto found = held_.find(list->front().second);
      if (found != held_.end() && found->second->dropped) held_.erase(found);
      list->pop_front();
    }
  }
}

void CHeldPassages::Parse(Entry& entry, int requiredEncryptMode) {
  // Parsed once, as the event store parses it, its bytes let go.
  const std::shared_ptr<const std::vector<uint8_t>> bytes = std::move(entry.frame);
  const std::vector<uint8_t>& frame = *bytes;
  entry.parsed = true;
  ++framesParsed_;
  const FrameHeader header = ReadFrameHeader(frame.data());
  const int encryptMode = header.EncryptMode();
  const int bodyLength = std::min<int>(header.bodyLength, static_cast<int>(frame.size()) - kFrameHeaderSize);
  // A plain event where encrypted ones are required, or one that cannot be
  // read, stores nothing.
  if (requiredEncryptMode >= 2 && IsPlainDeviceMsg(header.MessageId(), encryptMode)) return;
  auto activity = std::make_unique<ActivityInfo>();
  *activity = ActivityInfo{};
  if (CMsgControl::GetInstance()->ParseReportActivity(frame.data(), activity.get(), CString(entry.mac->c_str()),
                                                      bodyLength, encryptMode, false) != 0) {
    return;
  }
  // Only a passage that opened the door with an anti-passback mode counts.
  const int mode = EventVerificationMode(activity->Type);
  if (mode == kNoRecord || mode == kTemperatureRecord || activity->Response != 0 || activity->AccessMode == 0) return;
  auto passage = std::make_unique<Passage>();
  passage->person = ActivityPersonOf(*activity);
  passage->resolved = passage->person.lookup == ActivityPerson::kNoLookup;
  if (passage->resolved) passage->personnelId = passage->person.personnelId.GetString();
  passage->accessMode = activity->AccessMode;
  passage->time = activity->Time;
  entry.passage = std::move(passage);
}

bool CHeldPassages::ParseWaiting(int requiredEncryptMode, std::chrono::microseconds budget) {
  std::lock_guard<std::mutex> reader(readMutex_);
  const auto until = std::chrono::steady_clock::now() + budget;
  std::optional<CDeviceKeyScope> keys;  // read once, when a frame is parsed
  bool parsed = false;
  while (std::chrono::steady_clock::now() < until) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      while (!unparsed_.empty() && entry == nullptr) {
        const auto found = held_.find(unparsed_.front());
        unparsed_.pop_front();
        if (found != held_.end() && !found->second->parsed) entry = found->second;
      }
    }
    if (entry == nullptr) break;
    if (!keys) keys.emplace();
    Parse(*entry, requiredEncryptMode);
    parsed = true;
  }
  return parsed;
}

std::vector<HeldPassage> CHeldPassages::PassagesOf(const CString& personnelId, int requiredEncryptMode) {
  std::lock_guard<std::mutex> reader(readMutex_);
  const std::wstring person = personnelId.GetString();
  // The frames not parsed yet are parsed outside the lock: the TCP server
  // registers frames meanwhile.
  std::vector<std::shared_ptr<Entry>> toParse;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ExpireDropped(now_());
    for (const auto& [received, entry] : held_) {
      if (!entry->parsed) toParse.push_back(entry);
    }
  }
  if (!toParse.empty()) {
    const CDeviceKeyScope keys;  // read once for all the frames
    for (const std::shared_ptr<Entry>& entry : toParse) {
      // Forgotten meanwhile (the list holds the last reference): not parsed.
      if (entry.use_count() > 1) Parse(*entry, requiredEncryptMode);
    }
  }
  std::vector<std::pair<uint64_t, std::shared_ptr<Entry>>> found;
  std::vector<std::pair<uint64_t, std::shared_ptr<Entry>>> unresolved;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [received, entry] : held_) {
      if (!entry->parsed || entry->passage == nullptr) continue;
      if (!entry->passage->resolved) {
        unresolved.emplace_back(received, entry);
      } else if (entry->passage->personnelId == person) {
        found.emplace_back(received, entry);
      }
    }
  }
  auto db = GetThreadDB();
  if (!unresolved.empty()) {
    // An event that names its person by private key, card or name is the
    // person's only when the person has that key, card or name: only those
    // are looked up (each once), as the event store looks them up.
    std::set<std::pair<int, std::wstring>> own;
    CppSQLite3Statement stmt =
        db->CompileStatement(L"SELECT PriviteKey, CardNumber, Name FROM User WHERE PersonnelID = ?;");
    stmt.BindText(1, personnelId);
    for (CppSQLite3StatementQuery query = stmt.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
      const ActivityPerson::Lookup lookups[] = {ActivityPerson::kPrivateKey, ActivityPerson::kCardNumber,
                                                ActivityPerson::kName};
      for (int field = 0; field < 3; ++field) {
        const wchar_t* text = query.GetFieldValue(field);
        if (text != nullptr) own.emplace(lookups[field], text);
      }
    }
    for (auto& [received, entry] : unresolved) {
      Passage& passage = *entry->passage;
      if (own.count({passage.person.lookup, passage.person.text.GetString()}) == 0) continue;
      passage.personnelId = ActivityPersonnelId(passage.person).GetString();
      passage.resolved = true;
      if (passage.personnelId == person) found.emplace_back(received, entry);
    }
  }
  std::vector<HeldPassage> passages;
  if (found.empty()) return passages;
  // The time text the row would have: the event's time as the store writes
  // it, or (without one) the time it is stored at, which is now at the
  // earliest.
  CppSQLite3Statement stmt = db->CompileStatement(
      L"SELECT CASE WHEN ?1 = 0 THEN datetime('now', 'localtime') ELSE datetime(?1, 'unixepoch', 'localtime') END;");
  for (const auto& [received, entry] : found) {
    stmt.BindInt(1, entry->passage->time);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    const wchar_t* text = query.IsEof() ? nullptr : query.GetFieldValue(0);
    passages.push_back({entry->passage->accessMode, CString(text != nullptr ? text : L""), received});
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
