#include "service/config/HeldPassages.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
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
// would name, and its event's mark.
struct CHeldPassages::Passage {
  std::wstring text;  // the personnel ID, or what the lookup looks for
  ActivityPerson::Lookup lookup = ActivityPerson::kNoLookup;
  bool plain = false;     // a plain event (not counted where encrypted ones are required)
  bool resolved = false;  // the person is known (the reader's): Id()
  std::wstring personnelId;  // the lookup's result
  int accessMode = 0;
  int32_t time = 0;
  EventMark mark;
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
  // With the lock held: a reader or a dropping thread parses it (once);
  // it is parsed (passage tells what it gives); it was dropped.
  bool claimed = false;
  bool parsed = false;
  bool dropped = false;
  // Its event would store an AccessRecord row with Status 0 and an
  // AccessMode: a passage of the person the row names (null: it gives none).
  std::unique_ptr<Passage> passage;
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

bool CHeldPassages::BySeq::operator()(const Kept* a, const Kept* b) const {
  return a->mark.seq != b->mark.seq ? a->mark.seq < b->mark.seq : a->received < b->received;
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
    // Only the map refers to those no entry or kept passage refers to.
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

void CHeldPassages::Stored(const CString& mac, const ActivityInfo& activity) {
  // An event with a time of its own moves nothing while nothing is kept.
  const bool clockless = activity.Time == 0;
  if (!clockless && keptCount_.load() == 0 && dropsUnread_.load() == 0) return;
  const std::wstring upper = UpperMac(std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())));
  std::unique_lock<std::mutex> guard(mutex_);
  if (dropsUnread_.load() > 0) {
    // A dropped frame not read yet may hold this very event: read first.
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
  const auto device = macs_.find(upper);
  const std::wstring* interned = device != macs_.end() ? device->second.get() : nullptr;
  if (clockless) {
    // Its row is dated now: the device's events later in its order that
    // are kept come after it.
    const int64_t wall = WallNow();
    if (floors_.size() >= 2 * floorsPruned_ + 64) {
      // A passage received before such a time is over by now.
      const int64_t over = wall - 2 * std::chrono::duration_cast<std::chrono::seconds>(kDroppedKept).count();
      std::erase_if(floors_, [over](const auto& item) { return item.second.wall < over; });
      floorsPruned_ = floors_.size();
    }
    const auto [floor, added] = floors_.try_emplace(upper);
    // Those later than an earlier Seq stored in the same second have that
    // floor already (raised then, or given it when kept since).
    if (added || floor->second.wall != wall || activity.Seq < floor->second.seq) {
      if (interned != nullptr) RaiseFloors(interned, activity.Seq, wall);
      floor->second = {activity.Seq, wall};
    }
  }
  if (interned == nullptr || kept_.empty()) return;
  std::vector<Kept*> given;
  for (auto [it, last] = keptByMark_.equal_range(MarkKey{interned, MarkOf(activity)}); it != last; ++it) {
    given.push_back(it->second);
  }
  for (Kept* kept : given) Remove(kept);
}

void CHeldPassages::RaiseFloors(const std::wstring* device, int32_t seq, int64_t wall) {
  const auto found = keptBySeq_.find(device);
  if (found == keptBySeq_.end()) return;
  Kept probe;
  probe.mark.seq = seq;
  probe.received = UINT64_MAX;
  for (auto it = found->second.upper_bound(&probe); it != found->second.end(); ++it) {
    (*it)->floor = std::max((*it)->floor, wall);
  }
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
  keptBySeq_.clear();
  kept_.clear();
  keptLookups_ = 0;
  keptCount_ = 0;
  floors_.clear();
  floorsPruned_ = 0;
  macs_.clear();
  macsPruned_ = 0;
}

void CHeldPassages::Keep(uint64_t received, const Entry& entry, Clock::time_point now) {
  const Passage* passage = entry.passage.get();
  if (passage == nullptr || now - entry.at >= kDroppedKept) return;
  // A passage of nobody (no personnel ID) is never asked about.
  if (passage->lookup == ActivityPerson::kNoLookup && passage->text.empty()) return;
  Kept fresh;
  fresh.accessMode = passage->accessMode;
  fresh.mark = passage->mark;
  fresh.clockless = passage->time == 0;
  fresh.time = fresh.clockless ? entry.wall : passage->time;
  fresh.received = received;
  fresh.at = entry.at;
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
  const std::wstring upper = UpperMac(*entry.mac);
  fresh.mac = Intern(upper);
  if (fresh.clockless) {
    // An earlier event of its device stored since its receipt.
    const auto floor = floors_.find(upper);
    if (floor != floors_.end() && floor->second.seq < fresh.mark.seq) fresh.floor = floor->second.wall;
  }
  kept = std::move(fresh);
  kept.ref = &it->first;
  keptByMark_.emplace(MarkKey{kept.mac.get(), kept.mark}, &kept);
  keptByReceipt_.insert(&kept);
  keptByTime_.insert(&kept);
  if (kept.clockless) keptBySeq_[kept.mac.get()].insert(&kept);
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
  if (kept.clockless) {
    const auto device = keptBySeq_.find(kept.mac.get());
    if (device != keptBySeq_.end()) {
      device->second.erase(&kept);
      if (device->second.empty()) keptBySeq_.erase(device);
    }
  }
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
}

int64_t CHeldPassages::WallNow() const {
  if (wallNow_) return wallNow_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t CHeldPassages::TimeOf(const Kept& kept) {
  return kept.clockless ? std::max(kept.time, kept.floor) : kept.time;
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
    // Only a passage that opened the door with an anti-passback mode counts.
    const int mode = EventVerificationMode(activity->Type);
    if (mode == kNoRecord || mode == kTemperatureRecord || activity->Response != 0 || activity->AccessMode == 0) {
      return;
    }
    auto passage = std::make_unique<Passage>();
    const ActivityPerson person = ActivityPersonOf(*activity);
    passage->lookup = person.lookup;
    passage->text = person.lookup == ActivityPerson::kNoLookup ? person.personnelId.str() : person.text.str();
    passage->resolved = person.lookup == ActivityPerson::kNoLookup;
    // A plain event where encrypted ones are required stores nothing: each
    // question tells whether they are.
    passage->plain = IsPlainDeviceMsg(header.MessageId(), encryptMode);
    passage->accessMode = activity->AccessMode;
    passage->time = activity->Time;
    passage->mark = MarkOf(*activity);
    entry.passage = std::move(passage);
  } catch (const std::exception&) {
    // Unreadable: it gives none.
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
  const CDeviceKeyScope keys;  // read once for all the frames
  for (const auto& [received, entry] : claimed) {
    // Forgotten meanwhile (the list holds the last reference): not parsed.
    if (entry.use_count() > 1) Parse(*entry);
  }
}

void CHeldPassages::AwaitBatches(std::unique_lock<std::mutex>& guard, uint64_t upTo) {
  batchRead_.wait(guard, [&] { return batchesReading_.empty() || *batchesReading_.begin() > upTo; });
}

void CHeldPassages::Publish(uint64_t received, Entry& entry) {
  if (entry.parsed) return;
  entry.parsed = true;
  const auto found = held_.find(received);
  if (found == held_.end() || found->second.get() != &entry || !entry.dropped) return;
  --dropsUnread_;
  Keep(received, entry, now_());
  Forget(found);
}

bool CHeldPassages::ParseWaiting(int /*requiredEncryptMode*/, std::chrono::microseconds budget) {
  std::lock_guard<std::mutex> reader(readMutex_);
  const auto until = std::chrono::steady_clock::now() + budget;
  bool parsed = false;
  while (std::chrono::steady_clock::now() < until) {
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
  std::lock_guard<std::mutex> reader(readMutex_);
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
  // A passage: its mode, its time (Unix seconds; 0: now) and its receipt.
  struct Found {
    int accessMode;
    int64_t time;
    uint64_t received;
  };
  std::vector<Found> found;
  std::vector<std::pair<uint64_t, std::shared_ptr<Entry>>> unresolved;
  bool lookups = false;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    // The dropped frames others were reading when the question came count
    // too.
    AwaitBatches(guard, upTo);
    for (const auto& [received, entry] : held_) {
      if (!entry->parsed || entry->dropped || entry->passage == nullptr || !counts(entry->passage->plain)) continue;
      if (!entry->passage->resolved) {
        unresolved.emplace_back(received, entry);
      } else if (entry->passage->Id() == person) {
        found.push_back({entry->passage->accessMode, entry->passage->time, received});
      }
    }
    for (const bool plain : {false, true}) {
      if (!counts(plain)) continue;
      const auto kept = kept_.find(PersonRef{person, static_cast<uint8_t>(ActivityPerson::kNoLookup), plain});
      if (kept != kept_.end()) found.push_back({kept->second.accessMode, TimeOf(kept->second), kept->second.received});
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
    for (auto& [received, entry] : unresolved) {
      Passage& passage = *entry->passage;
      if (own.count({passage.lookup, passage.text}) == 0) continue;
      passage.personnelId = lookedUp(passage.lookup, passage.text).str();
      passage.resolved = true;
      if (passage.personnelId == person) found.push_back({passage.accessMode, passage.time, received});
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
              {reference, {kept->second.accessMode, TimeOf(kept->second), kept->second.received}});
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
  // The time text the row would have: the event's time as the store writes
  // it, or (a held frame's event without one) the time it is stored at,
  // which is now at the earliest.
  CppSQLite3Statement stmt = db->CompileStatement(
      L"SELECT CASE WHEN ?1 = 0 THEN datetime('now', 'localtime') ELSE datetime(?1, 'unixepoch', 'localtime') END;");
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
