/*
 * Decides which files a TFTP peer may read or write and removes offered files once they have been
 * read or have timed out. Offers are kept in a map keyed by the lower-cased request name, and
 * running reads in a second map keyed by transfer number, both under one mutex. A peer's address
 * is first turned into the MACs of its trusted connections, and permission is judged on those.
 * OnReadStart notes which readers a transfer serves and which file was on disk, and OnReadEnd uses
 * that note to strike readers off. The free functions at the end register the service's own offers
 * and clear leftovers at start, when the offer map holds nothing about them.
 */
#include "service/tftp/TftpOffers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/log/Logger.h"
#include "core/util/DownloadFolder.h"
#include "core/util/FileUtil.h"
#include "platform/text/Ascii.h"
#include "platform/text/Unicode.h"
#include "service/util/ServiceUtil.h"

namespace {

// Offers and lookups both pass MACs through here, so a plain map search matches them whatever
// letter case the caller used.
std::wstring UpperMac(const CString& mac) {
  std::wstring text = mac.GetString();
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty name gives one empty part. The
// result therefore has at least one element, which lets callers use parts[0] and back() without a
// check.
std::vector<std::string> SplitName(const std::string& name) {
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '/') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

bool SameTextNoCase(const std::string& a, const std::wstring& b) {
  const std::wstring wide = orvo::text::Utf8ToWide(a);
  // The sizes must be compared first, because this form of std::equal reads as many characters
  // from b as wide holds.
  return wide.size() == b.size() && std::equal(wide.begin(), wide.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

}  // namespace

CTftpOffers* CTftpOffers::GetInstance() {
  // Allocated once and not destroyed, so a thread still running at program exit can go on using
  // it.
  static CTftpOffers* instance = new CTftpOffers();
  return instance;
}

void CTftpOffers::SetTrustedMacs(TrustedMacs lookup) {
  std::lock_guard<std::mutex> guard(mutex_);
  trusted_ = std::move(lookup);
}

void CTftpOffers::SetClockForTesting(std::function<Clock::time_point()> now) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ = std::move(now);
}

std::string CTftpOffers::Key(const std::string& name) { return orvo::text::AsciiLower(name); }

// Fills id only for an existing regular file. Size and modification time are part of the identity
// because a file rewritten in place keeps its device and inode.
bool CTftpOffers::StatFile(const std::string& path, FileId* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  id->size = static_cast<unsigned long long>(st.st_size);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
  id->modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

// Takes mutex_ itself, so callers must call it before locking; std::mutex is not recursive. An
// empty result, also when no lookup is set, makes MayRead and UploadTarget refuse.
std::vector<std::wstring> CTftpOffers::TrustedAt(const std::string& peer) {
  TrustedMacs lookup;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The function is copied so that it runs without the mutex; a lookup that called back into
    // this object would otherwise deadlock.
    lookup = trusted_;
  }
  std::vector<std::wstring> macs;
  if (!lookup) return macs;
  for (const CString& mac : lookup(orvo::text::Utf8ToWide(peer))) {
    if (!mac.IsEmpty()) macs.push_back(UpperMac(mac));
  }
  return macs;
}

// Only records the offer and does not touch the disk, so the file may be put in place later. A
// repeated offer replaces the path, renews this device's time and restarts the lifetime of the
// whole entry.
void CTftpOffers::Offer(const CString& name, const CString& path, const CString& mac) {
  std::lock_guard<std::mutex> guard(mutex_);
  const Clock::time_point now = now_();
  Offered& offered = offers_[Key(name.ToUtf8())];
  offered.path = path.ToUtf8();
  offered.readers[UpperMac(mac)] = now;
  offered.last = now;
}

bool CTftpOffers::MayRead(const std::string& name, const std::string& peer) {
  const std::vector<std::wstring> macs = TrustedAt(peer);
  if (macs.empty()) return false;
  const std::string key = Key(name);
  // Splitting the lower-cased key lets the shared names be compared exactly. Three parts are
  // required, so "DownLoad/Avatar/x.jpg" matches, while a file one folder deeper needs an offer of
  // its own.
  const std::vector<std::string> parts = SplitName(key);
  // The shared files: any trusted device.
  if (parts.size() == 3 && parts[0] == "download" &&
      (parts[1] == "avatar" || (parts[1] == "timezone" && parts[2] == "timezone.xml"))) {
    return true;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = offers_.find(key);
  if (found == offers_.end()) return false;
  return std::any_of(macs.begin(), macs.end(),
                     [&](const std::wstring& mac) { return found->second.readers.count(mac) != 0; });
}

// Works on the name as sent, so the file name keeps its letter case, while the folder is written
// with the upper-case MAC: "upload/aa11/Log.txt" from device AA11 becomes "Upload/AA11/Log.txt".
std::string CTftpOffers::UploadTarget(const std::string& name, const std::string& peer) {
  const std::vector<std::wstring> macs = TrustedAt(peer);
  const std::vector<std::string> parts = SplitName(name);
  if (macs.empty() || parts.size() < 2 || parts.size() > 3 || Key(parts[0]) != "upload") return {};
  const auto target = [&](const std::wstring& mac) {
    return "Upload/" + orvo::text::WideToUtf8(mac) + "/" + parts.back();
  };
  if (parts.size() == 2) {
    // A bare name goes into the folder of the one device at that address.
    return macs.size() == 1 ? target(macs.front()) : std::string();
  }
  for (const std::wstring& mac : macs) {
    if (SameTextNoCase(parts[1], mac)) return target(mac);
  }
  return {};
}

// A name without an offer, such as a shared file, is not tracked, and its OnReadEnd then finds
// nothing to do.
void CTftpOffers::OnReadStart(const std::string& name, const std::string& peer, int transferId) {
  const std::vector<std::wstring> macs = TrustedAt(peer);
  std::lock_guard<std::mutex> guard(mutex_);
  const std::string key = Key(name);
  const auto found = offers_.find(key);
  if (found == offers_.end()) return;
  Read read;
  read.key = key;
  for (const std::wstring& mac : macs) {
    if (found->second.readers.count(mac) != 0) read.macs.push_back(mac);
  }
  read.started = now_();
  // The file's identity is taken now so that OnReadEnd can tell whether the same file is still
  // there.
  read.fileFound = StatFile(found->second.path, &read.file);
  reads_[transferId] = std::move(read);
}

void CTftpOffers::OnReadEnd(int transferId, bool whole) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto read = reads_.find(transferId);
  if (read == reads_.end()) return;
  const Read done = std::move(read->second);
  reads_.erase(read);
  // A broken-off read leaves its readers listed, so the device may try again.
  if (!whole) return;
  const auto entry = offers_.find(done.key);
  if (entry == offers_.end()) return;
  Offered& offered = entry->second;
  // A device offered the file again after this read started must read it
  // again (it may be a newer file).
  for (const std::wstring& mac : done.macs) {
    const auto reader = offered.readers.find(mac);
    // Offered at 100 s and read from 105 s, the reader is struck off; offered again at 110 s
    // during that read, it stays, since 110 is later than 105.
    if (reader != offered.readers.end() && reader->second <= done.started) offered.readers.erase(reader);
  }
  if (!offered.readers.empty()) return;
  FileId now;
  if (done.fileFound && StatFile(offered.path, &now) && now == done.file) {
    GetLogger()->Info(L"%s: %s read by every device it was offered to, removed.", L"CTftpOffers::OnReadEnd",
                      orvo::text::Utf8ToWide(offered.path).c_str());
    Withdraw(entry);
    return;
  }
  // Replaced while it was read: the new file stays until it is offered
  // and read, or until its time is up.
  offered.last = now_();
}

void CTftpOffers::Expire() {
  std::lock_guard<std::mutex> guard(mutex_);
  const Clock::time_point now = now_();
  for (auto it = offers_.begin(); it != offers_.end();) {
    // Withdraw erases the entry and invalidates its iterator, so the next one is fetched
    // beforehand.
    auto next = std::next(it);
    // Counted from the latest offer to any device: offers at 12:00 and 12:04 let the file stay
    // until 12:14.
    if (now - it->second.last >= kTftpOfferLifetime) {
      GetLogger()->Info(L"%s: %s not read in time, removed.", L"CTftpOffers::Expire",
                        orvo::text::Utf8ToWide(it->second.path).c_str());
      Withdraw(it);
    }
    it = next;
  }
  // Reads whose end was never reported (the server stopped) are forgotten.
  for (auto it = reads_.begin(); it != reads_.end();) {
    // If such a read does end later, OnReadEnd finds no record and strikes nobody off.
    it = now - it->second.started >= kTftpOfferLifetime ? reads_.erase(it) : std::next(it);
  }
}

int CTftpOffers::OfferCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(offers_.size());
}

// The entry goes even if the file cannot be removed, since the error is ignored. The path is used
// before the erase destroys it, and the caller's iterator is invalid afterwards.
void CTftpOffers::Withdraw(std::map<std::string, Offered>::iterator entry) {
  std::error_code ec;
  std::filesystem::remove(entry->second.path, ec);
  offers_.erase(entry);
}

void OfferKeySendFiles(const CString& mac) {
  CTftpOffers* offers = CTftpOffers::GetInstance();
  // Below the download tree a file's path is also the name it is read by.
  const auto offer = [&](const CString& name) { offers->Offer(name, GetModulePath(name), mac); };
  offer(GetACMetaFolder(mac) + L"ACMeta-AES.json");
  offer(GetACMetaFolder(mac) + L"Schedule-AES.json");
  offer(GetConfigFolder(mac) + L"Config-AES.cfg");
}

void OfferACInfoFile(const CString& mac) {
  const CString name = GetACInfoFolder(mac) + L"ACInfo-AES.json";
  CTftpOffers::GetInstance()->Offer(name, GetModulePath(name), mac);
}

int OfferHandOverFile(const CString& sourceMac, const CString& name, const CString& destinationMac,
                      const std::function<bool()>& place) {
  const CString file = GetSyncDataFilePath(sourceMac, name);
  CTftpOffers::GetInstance()->Offer(file, GetModulePath(file), destinationMac);
  // When place fails the offer is not taken back; it stays listed until Expire drops it.
  return place() ? 0 : -1;
}

namespace {

// Removes every regular file of that name (any letter case) below folder,
// links not followed; the number removed.
int RemoveFilesNamed(const std::filesystem::path& folder, const std::string& lowerName, int depth) {
  namespace fs = std::filesystem;
  int removed = 0;
  for (const fs::path& entry : orvo::files::FolderEntries(folder)) {
    const fs::file_status status = orvo::files::EntryStatus(entry);
    if (fs::is_directory(status)) {
      // The first call has depth 0, so folders down to kMaxDownloadDepth levels below the starting
      // one are searched, which bounds the recursion.
      if (depth < orvo::files::kMaxDownloadDepth) removed += RemoveFilesNamed(entry, lowerName, depth + 1);
      continue;
    }
    std::error_code ec;
    if (fs::is_regular_file(status) && orvo::text::AsciiLower(entry.filename().string()) == lowerName &&
        fs::remove(entry, ec)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace

int RemoveOfferedLeftovers() {
  namespace fs = std::filesystem;
  const fs::path download = GetDownloadFolder().ToUtf8();
  // Per folder below the download tree: the file names of the offered kinds
  // (empty: every file, as in the hand-over folders).
  const std::pair<const char*, std::vector<std::string>> kinds[] = {
      {"ACMeta", {"ACMeta-AES.json", "Schedule-AES.json"}},
      {"Config", {"Config-AES.cfg"}},
      {"ACInfo", {"ACInfo-AES.json"}},
      {"Sync", {}},
  };
  int removed = 0;
  std::error_code ec;
  for (const auto& [folder, names] : kinds) {
    // A missing kind folder only sets ec, which skips this loop and goes on to the next kind.
    for (fs::directory_iterator device(download / folder, ec), end; !ec && device != end; device.increment(ec)) {
      // Kept apart from ec so that one unreadable device folder does not end the walk over the
      // others.
      std::error_code inner;
      // is_directory follows links, so the separate link check keeps the removal inside the
      // download tree.
      if (!device->is_directory(inner) || device->is_symlink(inner)) continue;
      for (fs::directory_iterator file(device->path(), inner), last; !inner && file != last; file.increment(inner)) {
        std::error_code kind;
        if (!file->is_regular_file(kind) || file->is_symlink(kind)) continue;
        const std::string name = file->path().filename().string();
        if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
        if (fs::remove(file->path(), kind)) ++removed;
      }
    }
    ec.clear();
  }
  // The user file in plain (cards, private keys, mobile keys) that earlier
  // builds wrote beside its copy: it is only ever written encrypted now,
  // wherever in the tree one was left.
  const int plain = RemoveFilesNamed(download, "acinfo.json", 0);
  if (removed > 0) {
    GetLogger()->Info(L"%s: %d data files left from an earlier run removed.", L"RemoveOfferedLeftovers", removed);
  }
  if (plain > 0) {
    GetLogger()->Info(L"%s: %d plain user files (ACInfo.json) left by an earlier release removed.",
                      L"RemoveOfferedLeftovers", plain);
  }
  return removed + plain;
}
