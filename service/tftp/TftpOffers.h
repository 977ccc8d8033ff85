#pragma once
// Who may read what over TFTP, and how long it stays there.
//
// A device's data files (the "-AES" copies of ACMeta, Schedule, Config and
// ACInfo) and the hand-over copy of a fetched data file are offered to the
// devices they were made for: each offer names the file and the MAC of a
// device that may read it. A read is allowed only from the address of a
// trusted connection of such a device (the trusted connections are looked up
// through the function the service sets). Once every device the file was
// offered to has read it whole, the file is removed; a file that is not read
// within kTftpOfferLifetime of its last offer is removed then.
//
// The shared files (the person photos below DownLoad/Avatar and the
// time-zone file) are never removed; they are read only from the address of
// a trusted connection of any device.
//
// Writes are taken only from the address of a trusted connection, into the
// upload folder of that connection's device: "Upload/<MAC>/<name>" (the MAC
// in any letter case), and a bare "Upload/<name>" is put there too.
//
// Names are compared without regard to letter case, as the TFTP server finds
// them. Every member may be called from any thread.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/mfc/CString.h"

constexpr std::chrono::minutes kTftpOfferLifetime{10};

class CTftpOffers {
 public:
  using Clock = std::chrono::steady_clock;
  // The MACs of the trusted device connections from that IP address.
  using TrustedMacs = std::function<std::vector<CString>(const std::wstring& ip)>;

  static CTftpOffers* GetInstance();
  CTftpOffers() = default;

  void SetTrustedMacs(TrustedMacs lookup);
  void SetClockForTesting(std::function<Clock::time_point()> now);

  // Offers the file: name as devices request it below the program folder
  // ("DownLoad/ACMeta/<MAC>/ACMeta-AES.json"), path on disk, and the MAC of
  // the device that may read it. A device offered the same file again must
  // read it again; other devices' offers stay. A file shared by several
  // devices is put in place after its offer (see OfferHandOverFile).
  void Offer(const CString& name, const CString& path, const CString& mac);

  // Whether the peer (dotted IPv4 text) may read the requested name.
  bool MayRead(const std::string& name, const std::string& peer);
  // The name below the program folder the peer's upload of the requested
  // name is stored under, or "" when it is refused.
  std::string UploadTarget(const std::string& name, const std::string& peer);

  // A read of the TFTP server started, ended whole, or broke off.
  void OnReadStart(const std::string& name, const std::string& peer, int transferId);
  void OnReadEnd(int transferId, bool whole);

  // Removes the files not read within the lifetime (called every second).
  void Expire();

  // Files offered now (tests).
  int OfferCount();

 private:
  struct FileId {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified = 0;  // nanoseconds
    bool operator==(const FileId& other) const {
      return device == other.device && inode == other.inode && size == other.size && modified == other.modified;
    }
  };
  struct Offered {
    std::string path;                               // on disk, UTF-8
    std::map<std::wstring, Clock::time_point> readers;  // MAC (upper case) -> when offered
    Clock::time_point last;                         // the latest offer
  };
  struct Read {
    std::string key;
    std::vector<std::wstring> macs;  // the readers it reads for
    Clock::time_point started;
    FileId file;
    bool fileFound = false;
  };
  static std::string Key(const std::string& name);
  static bool StatFile(const std::string& path, FileId* id);
  std::vector<std::wstring> TrustedAt(const std::string& peer);
  // Removes the offered file and its entry; under mutex_.
  void Withdraw(std::map<std::string, Offered>::iterator entry);

  std::mutex mutex_;
  TrustedMacs trusted_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  std::map<std::string, Offered> offers_;  // by Key(name)
  std::map<int, Read> reads_;              // by transfer number
};

// The offers the service makes: the three key-send copies of a device and
// its user file copy.
void OfferKeySendFiles(const CString& mac);
void OfferACInfoFile(const CString& mac);
// A fetched data file handed over to a device (source: the device whose
// hand-over folder holds the copy, name: the copy's file name). The copy is
// offered to the destination first and only then does `place` put it in
// place (or find it there): a copy that every device it was offered to has
// read is removed as the last read ends, so a copy placed before the offer
// could be removed in between by another device's read and the destination
// would find nothing. 0, or -1 when place fails.
int OfferHandOverFile(const CString& sourceMac, const CString& name, const CString& destinationMac,
                      const std::function<bool()>& place);
// Removes the files of the offered kinds an earlier run left in the download
// tree (its offers ended with it, so nobody may read them and their time
// would never run out), and every plain user file ACInfo.json an earlier
// release left there (the user file is only written encrypted now). Called
// at start, before the TFTP server runs. The number removed.
int RemoveOfferedLeftovers();
