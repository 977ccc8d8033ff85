#include "service/datafile/ACInfo.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "service/datafile/DataFile.h"
#include "service/device/DeviceControl.h"
#include "service/util/ServiceUtil.h"

namespace {

// The User columns a user entry is made of, in the positions FillUser
// reads ("Us" is the User table).
constexpr char kUserColumns[] =
    "Us.ID, Us.PersonnelID, Us.Name, Us.CardNumber, Us.PriviteKey, Us.Avatar, Us.AvatarMD5, Us.FPUrl, Us.FPMD5, "
    "Us.WebRelay, Us.Floor";
constexpr int kUserColumnCount = 11;

// A row of the wrapper's queries read like a Utf8Row.
struct WideRow {
  CppSQLite3StatementQuery& query;
  template <size_t N>
  void Copy(char (&field)[N], int column) const {
    CopyUtf8(field, query.GetFieldValue(column));
  }
  int Int(int column) const { return RowInt(query, column); }
};

// The kUserColumns of a row into a user entry (Pin, Key and the schedules
// are left as they are).
template <typename Row>
void FillUser(const Row& row, ACUserInfo* user) {
  user->ID = row.Int(0);
  row.Copy(user->PerID, 1);
  row.Copy(user->Name, 2);
  row.Copy(user->Card, 3);
  row.Copy(user->PriKey, 4);
  row.Copy(user->Avatar, 5);
  row.Copy(user->AvatarMD5, 6);
  row.Copy(user->FPUrl, 7);
  row.Copy(user->FPMD5, 8);
  user->WebRelay = row.Int(9);
  user->Floor = row.Int(10);
}

// The relay masks of one device, read in two queries for all its users
// instead of one query per user: the flags of the device's authority
// groups per schedule, and the groups of every user in them.
class DeviceRelays {
 public:
  explicit DeviceRelays(int deviceId) {
    ForEachDeviceRow(
        "select devA.AuthorityID, AuS.ScheduleID, devA.DeviceRelayFlag, devA.DeviceSecurityRelayFlag "
        "from DeviceAuthority devA join AuthoritySchedule AuS on AuS.AuthorityID = devA.AuthorityID "
        "WHERE devA.DeviceID = ? AND (devA.DeviceSecurityRelayFlag != 0 or devA.DeviceRelayFlag != 0);",
        deviceId, [&](const Utf8Row& row) {
          grants_[row.Int(0)].push_back(ScheduleRelayInfo{row.Int(1), row.Int(2), row.Int(3)});
        });
    ForEachDeviceRow(
        "select Usa.UserID, Usa.AuthorityID from UserAuthority Usa where Usa.AuthorityID in "
        "(select DA.AuthorityID from DeviceAuthority DA where DA.DeviceID=?);",
        deviceId, [&](const Utf8Row& row) {
          members_.emplace_back(row.Int(0), row.Int(1));
          // Only whole numbers can name a user row.
          if (row.IsInteger(0)) userIds_.push_back(row.Int64(0));
        });
    std::sort(members_.begin(), members_.end());
    std::sort(userIds_.begin(), userIds_.end());
    userIds_.erase(std::unique(userIds_.begin(), userIds_.end()), userIds_.end());
  }

  // The IDs of the users of the device's groups, ascending, each once (as
  // DeviceUserIds gives them).
  const std::vector<int64_t>& UserIds() const { return userIds_; }

  // True for a user of one of the device's authority groups.
  bool IsAuthorised(int userId) const { return !Groups(userId).empty(); }

  // The user's schedules on the device in ascending schedule ID, each with
  // the OR of the relay flags of its groups under that schedule.
  std::vector<ScheduleRelayInfo> Schedules(int userId) const {
    std::vector<ScheduleRelayInfo> schedules;
    for (const auto& [user, authority] : Groups(userId)) {
      const auto grants = grants_.find(authority);
      if (grants == grants_.end()) continue;
      for (const ScheduleRelayInfo& grant : grants->second) {
        auto found = std::find_if(schedules.begin(), schedules.end(),
                                  [&](const ScheduleRelayInfo& s) { return s.ScheduleID == grant.ScheduleID; });
        if (found == schedules.end()) {
          schedules.push_back(grant);
        } else {
          found->RelayMask |= grant.RelayMask;
          found->SecurityRelayMask |= grant.SecurityRelayMask;
        }
      }
    }
    std::sort(schedules.begin(), schedules.end(),
              [](const ScheduleRelayInfo& a, const ScheduleRelayInfo& b) { return a.ScheduleID < b.ScheduleID; });
    return schedules;
  }

 private:
  using Member = std::pair<int, int>;  // (user ID, authority ID)

  std::span<const Member> Groups(int userId) const {
    const auto first = std::lower_bound(members_.begin(), members_.end(), Member{userId, INT_MIN});
    auto last = first;
    while (last != members_.end() && last->first == userId) ++last;
    return {first, last};
  }

  std::unordered_map<int, std::vector<ScheduleRelayInfo>> grants_;  // authority ID -> (schedule, flags)
  std::vector<Member> members_;                                     // sorted
  std::vector<int64_t> userIds_;
};

// Batches of user entries handed from the reading thread to those that
// make their text, kept for use again.
class UserBatches {
 public:
  static constexpr size_t kUsers = 256;

  std::vector<ACUserInfo> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.empty()) {
      std::vector<ACUserInfo> batch;
      batch.reserve(kUsers);
      return batch;
    }
    std::vector<ACUserInfo> batch = std::move(kept_.back());
    kept_.pop_back();
    return batch;
  }

  void Give(std::vector<ACUserInfo> batch) {
    batch.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(std::move(batch));
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<ACUserInfo>> kept_;
};

// "1".."4" for bits 0..count-1 of a mask.
std::string RelayDigits(int mask, int count) {
  std::string digits;
  for (int bit = 0; bit < count; ++bit) {
    if (mask & (1 << bit)) digits += static_cast<char>('1' + bit);
  }
  return digits;
}

// The address of the avatar folder as UTF-8 (at most 255 bytes).
std::string AvatarUrlText() {
  char url[256] = {0};
  WideToUtf8(GetAvatarUrl(GetDataFileLocalIP()).GetString(), url, 256);
  return url;
}

// One user's object in the "User" array; faceUrl is room for its face
// address.
void AppendUser(StyledJsonWriter* json, const ACUserInfo& user, const std::string& avatarUrl, std::string* faceUrl) {
  // Members in the order the styled writer sorts them.
  json->BeginObject();
  json->Key("Card").String(FieldText(user.Card));
  if (user.FPUrl[0] != 0) {
    json->Key("FPMD5").String(FieldText(user.FPMD5));
    json->Key("FPUrl").String(FieldText(user.FPUrl));
  }
  if (user.Avatar[0] != 0) {
    faceUrl->assign(avatarUrl).append(FieldText(user.Avatar));
    if (faceUrl->size() > 255) faceUrl->resize(255);
    json->Key("FaceMD5").String(FieldText(user.AvatarMD5));
    json->Key("FaceUrl").String(*faceUrl);
  }
  json->Key("ID").Int(user.ID);
  json->Key("LiftFloorNum").String(std::to_string(static_cast<unsigned>(user.Floor)));
  json->Key("MobileAccess").BeginArray().BeginObject();
  json->Key("Key").String(FieldText(user.Key));
  json->Key("Pin").String(FieldText(user.Pin));
  json->EndObject().EndArray();
  json->Key("Name").String(FieldText(user.Name));
  json->Key("PerID").String(FieldText(user.PerID));
  json->Key("PriKey").String(FieldText(user.PriKey));
  if (!user.Schedules.empty()) {
    json->Key("ScheduleRelay").BeginArray();
    for (const ScheduleRelayInfo& schedule : user.Schedules) {
      json->BeginObject();
      json->Key("Relay").String(RelayDigits(schedule.RelayMask, 4));
      json->Key("ScheduleID").String(std::to_string(schedule.ScheduleID));
      json->Key("SecurityRelay").String(RelayDigits(schedule.SecurityRelayMask, 2));
      json->EndObject();
    }
    json->EndArray();
  }
  json->Key("ValTerm").Int(2);
  json->Key("WebRelay").UInt(static_cast<uint32_t>(user.WebRelay));
  json->EndObject();
}

// The text of the users' objects, made a batch at a time on threads of its
// own while the caller reads the next rows, and handed to the file in the
// order of the batches.
class UserTextMaker {
 public:
  static constexpr size_t kThreads = 3;
  static constexpr size_t kUserTextRoom = 1280;

  UserTextMaker(DataFileWriter* file, const DeviceRelays& relays, UserBatches* batches)
      : file_(file), relays_(relays), batches_(batches), avatarUrl_(AvatarUrlText()) {
    for (size_t i = 0; i < kThreads; ++i) {
      std::unique_ptr<WorkStage> stage = WorkStage::TryStart(2, "datafile-text");
      if (stage == nullptr) break;
      stages_.push_back(std::move(stage));
    }
  }

  // The batch's users follow those of the batches before; fragment is the
  // place of the first of them in the document.
  void Add(std::vector<ACUserInfo> batch, StyledJsonWriter fragment) {
    auto job = std::make_shared<Job>(Job{std::move(batch), std::move(fragment), {}});
    pending_.push_back(job->text.get_future());
    const auto make = [this, job] {
      try {
        std::string faceUrl;
        // Room for the users' text at its usual size, so that it is not
        // copied as it grows.
        job->json.Reserve(job->users.size() * kUserTextRoom);
        for (ACUserInfo& user : job->users) {
          user.Schedules = relays_.Schedules(user.ID);
          AppendUser(&job->json, user, avatarUrl_, &faceUrl);
        }
        batches_->Give(std::move(job->users));
        std::string text;
        job->json.SwapText(&text);
        job->text.set_value(std::move(text));
      } catch (...) {
        job->text.set_exception(std::current_exception());
      }
    };
    if (stages_.empty()) {
      make();
    } else {
      stages_[next_++ % stages_.size()]->Post(make);
    }
    // What is done goes on to the file; a long queue waits for its oldest.
    while (!pending_.empty() &&
           (pending_.size() > 2 * stages_.size() ||
            pending_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
      file_->WritePiece(pending_.front().get());
      pending_.pop_front();
    }
  }

  // Every batch's text handed to the file. A failed batch throws.
  void Finish() {
    for (; !pending_.empty(); pending_.pop_front()) file_->WritePiece(pending_.front().get());
    for (auto& stage : stages_) stage->Finish();
  }

 private:
  struct Job {
    std::vector<ACUserInfo> users;
    StyledJsonWriter json;
    std::promise<std::string> text;
  };

  DataFileWriter* file_;
  const DeviceRelays& relays_;
  UserBatches* batches_;
  const std::string avatarUrl_;
  std::vector<std::unique_ptr<WorkStage>> stages_;
  std::deque<std::future<std::string>> pending_;
  size_t next_ = 0;
};

// The user file, made one user at a time and encrypted in pieces as the
// text grows: the plain text is never whole, and never on disk. Only the
// encrypted file is written, with its MD5 text taken from memory.
class ACInfoFile {
 public:
  explicit ACInfoFile(const CString& path)
      : file_(CString(), path, L"CACInfo::CreateACInfoFile"), json_(kDataFilePieceRoom) {
    avatarUrl_ = AvatarUrlText();
    json_.BeginObject();
  }

  // False after logging "CACInfo::CreateACInfoFile:Open failed.".
  bool IsOpen() const { return file_.IsOpen(); }

  void Append(const ACUserInfo& user) {
    if (users_++ == 0) json_.Key("User").BeginArray();
    AppendUser(&json_, user, avatarUrl_, &faceUrl_);
    file_.WriteLarge(&json_);
  }

  // 0 once the encrypted file is in place (*md5, when given, gets its MD5
  // text); -1 after logging.
  int Commit(CString* md5) {
    if (users_ > 0) json_.EndArray();
    file_.Write(FinishDataFileText(&json_));
    return file_.Commit(md5);
  }

 private:
  DataFileWriter file_;
  StyledJsonWriter json_;
  std::string avatarUrl_;
  std::string faceUrl_;
  size_t users_ = 0;
};

}  // namespace

CACInfoControl* CACInfoControl::GetInstance() {
  static CACInfoControl* instance = new CACInfoControl();
  return instance;
}

int CACInfoControl::OnRequestACID(const ACIDRequestInfo* request, const CString& mac, const CString& path,
                                  CString* md5) {
  if (request == nullptr) return -1;
  ServiceDeviceInfo device{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(mac, &device) != 0) {
    GetLogger()->Error(L"%s:GetDeviceSettingByMac failed.", L"CACInfoControl::OnRequestACID");
    return -1;
  }
  wchar_t acid[2048] = {0};
  SafeWcscpy(acid, 2048, request->ACID);
  if (CString(acid) == L"ALL") return CACInfo::GetInstance()->CreateACInfoFileForAll(device.ID, path, md5);
  return CACInfo::GetInstance()->CreateACInfoFileForUsers(device.ID, path, SplitACIDList(acid), md5);
}

std::vector<CString> SplitACIDList(const CString& acid) {
  std::vector<CString> ids;
  const std::wstring text = acid.GetString();
  size_t start = 0;
  for (size_t end; (end = text.find(L';', start)) != std::wstring::npos; start = end + 1) {
    ids.emplace_back(text.substr(start, end - start).c_str());
  }
  return ids;
}

CACInfo* CACInfo::GetInstance() {
  static CACInfo* instance = new CACInfo();
  return instance;
}

int CACInfo::CreateACInfoFileForAll(int deviceId, const CString& path, CString* md5) {
  // Each user goes into the file as it is read: no list of all users. The
  // rows are read here; their text is made on threads of its own, a batch
  // at a time, while the next rows are read, and encrypted on another.
  DataFileWriter file(CString(), path, L"CACInfo::CreateACInfoFile");
  if (!file.IsOpen()) return -1;
  const DeviceRelays relays(deviceId);
  UserBatches batches;
  StyledJsonWriter json;
  json.BeginObject();
  size_t users = 0;
  try {
    UserTextMaker text(&file, relays, &batches);
    std::vector<ACUserInfo> batch = batches.Take();
    const auto handOn = [&] {
      if (users == 0) {
        // The text before the first user.
        json.Key("User").BeginArray();
        std::string head;
        json.SwapText(&head);
        file.WritePiece(std::move(head));
      }
      StyledJsonWriter fragment = json.Fragment(users);
      users += batch.size();
      text.Add(std::move(batch), std::move(fragment));
      batch = batches.Take();
    };
    ForEachUser(relays.UserIds(), kUserColumns, [&](const Utf8Row& row) {
      // Pin and Key stay empty; FillUser sets every other field.
      batch.emplace_back();
      FillUser(row, &batch.back());
      if (batch.size() == UserBatches::kUsers) handOn();
    });
    if (!batch.empty()) handOn();
    text.Finish();
  } catch (const CppSQLite3Exception&) {
    throw;
  } catch (const std::exception& e) {
    GetLogger()->Error(L"%s:Write failed (%S).", L"CACInfo::CreateACInfoFile", e.what());
    return -1;
  }
  if (users > 0) {
    json.AddElements(users);
    json.EndArray();
  }
  file.Write(FinishDataFileText(&json));
  return file.Commit(md5);
}

int CACInfo::CreateACInfoFileForUsers(int deviceId, const CString& path, const std::vector<CString>& personnelIds,
                                      CString* md5) {
  const DeviceRelays relays(deviceId);
  std::vector<ACUserInfo> users;
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(
      (L"SELECT " + Utf8ToWString(kUserColumns) +
       L", Pin, [Key] FROM User Us LEFT JOIN MobileAccess ON MobileAccess.UserID = Us.ID WHERE Us.PersonnelID=?;")
          .c_str());
  for (const CString& personnelId : personnelIds) {
    stmt.Reset();
    stmt.BindText(1, personnelId);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    if (query.IsEof()) continue;
    ACUserInfo user{};
    const WideRow row{query};
    FillUser(row, &user);
    if (!relays.IsAuthorised(user.ID)) {
      GetLogger()->Warn(L"%s:Personnel %s is not authorised on device %d, skipped.", LOG_FUNC,
                        personnelId.GetString(), deviceId);
      continue;
    }
    row.Copy(user.Pin, kUserColumnCount);
    row.Copy(user.Key, kUserColumnCount + 1);
    user.Schedules = relays.Schedules(user.ID);
    users.push_back(std::move(user));
  }
  return CreateACInfoFile(path, users, md5);
}

int CACInfo::CreateACInfoFile(const CString& path, const std::vector<ACUserInfo>& users, CString* md5) {
  ACInfoFile file(path);
  if (!file.IsOpen()) return -1;
  for (const ACUserInfo& user : users) file.Append(user);
  return file.Commit(md5);
}
