#pragma once
// What the end-to-end tests of the service's worker share: the events
// stored, devices' record files put where their uploads land, a device
// brought online, its anti-passback readers' passages and questions, and
// the desktop program's link.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/DeviceSiteTest.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace orvo::test {

class WorkerSiteTest : public DeviceSiteTest {
 protected:
  // The newest event stored: events stored between two looks are the
  // difference.
  long LastEvent() const { return std::atol(folder_.Query("SELECT IFNULL(MAX(ID),0) FROM AccessRecord").c_str()); }
  // The records stored, and the persons they name.
  std::string Records() const { return folder_.Query("SELECT COUNT(*) FROM AccessRecord"); }
  std::string DistinctPersons() const { return folder_.Query("SELECT COUNT(DISTINCT PersonnelID) FROM AccessRecord"); }
  // Waits until rows of an import are stored.
  bool ImportUnderWay() const {
    for (int waited = 0; waited < ServiceWaitMs(60000); waited += 2) {
      if (LastEvent() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Where device n's upload "records.json" lands.
  std::filesystem::path RecordFilePath(int n) const { return folder_.Root() / "Upload" / Key(n) / "records.json"; }
  // A record file of events access events (personnel IDs prefix1 ..
  // prefix<events>), encrypted as a device uploads it, written at path:
  // its MD5 text ("" when it could not be made).
  static std::string WriteRecordFile(const std::filesystem::path& path, long events, const std::string& prefix = "P") {
    AesDataFileBuilder file(GetBuiltInAesKey().c_str());
    std::string json = R"({"count":)" + std::to_string(events) + R"(,"Records":[)";
    for (long e = 1; e <= events; ++e) {
      json += (e > 1 ? "," : "") + std::string(R"({"PerID":")") + prefix + std::to_string(e) +
              R"(","PicName":"snap.jpg","Relay":"1","SecurityRelay":"","Time":"1714557600","Response":0,)"
              R"("AccessMode":1,"Type":4})";
      if (json.size() > (1 << 20)) {
        if (!file.Append(json.data(), json.size())) return "";
        json.clear();
      }
    }
    json += "]}";
    if (!file.Append(json.data(), json.size()) || !file.Finish()) return "";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (const std::string_view piece : file.Pieces()) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return out.good() ? file.Md5Text() : "";
  }
  // Device n's record file, put where its upload lands.
  std::string PutRecordFile(int n, long events, const std::string& prefix = "P") const {
    return WriteRecordFile(RecordFilePath(n), events, prefix);
  }
  // Device n registered with its readers' anti-passback modes ("Internal",
  // "WiegandA", ...).
  void RegisterWithReaders(int n, const std::vector<std::pair<std::string, int>>& readers) {
    Register(n);
    for (const auto& [sensor, mode] : readers) {
      folder_.Exec("INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) SELECT ID, '" + sensor +
                   "', " + std::to_string(mode) + " FROM Devices WHERE Mac = '" + Key(n) + "';");
    }
  }
  // Device n connected, online and holding its configuration file with its
  // readers' modes (its report names a file the service does not know: it
  // is sent its files).
  std::unique_ptr<sim::SimDevice> WithReaders(int n) {
    sim::SimDeviceConfig config = Device(n);
    config.configMD5 = "0123456789abcdef0123456789abcdef";
    auto device = std::make_unique<sim::SimDevice>(config);
    EXPECT_EQ(device->Connect(), 0) << device->LastError();
    EXPECT_TRUE(device->WaitForFetched("ConfigUrl", ServiceWaitMs(30000)));
    EXPECT_TRUE(WaitForColumn(n, "State", "1"));
    return device;
  }
  // A person passed the device's reader of that mode: its event, the person
  // named by the card they showed.
  static int SendPassage(sim::SimDevice& device, const std::string& card, int mode, int time, int seq) {
    sim::SimParams params = sim::ActivityParams(3, 0, "", card, time, seq);
    for (auto& [name, value] : params) {
      if (name == "AccessMode") value = std::to_string(mode);
    }
    return device.SendMessage(MSG_FROM_DEVICE_REPORT_ACTIVITY, "ReportActivity", params);
  }
  // The service's answer to the device's question for the person at that
  // reader: "0" allowed, "1" refused, "" none within the time.
  std::string Ask(sim::SimDevice& device, const std::string& reader, const std::string& person) {
    const std::string trace = "T" + std::to_string(++questions_);
    if (device.SendAntiPassbackRequest(reader, person, trace) != 0) return "";
    const auto isAnswer = [&](const sim::SimMessage& m) {
      return m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == trace;
    };
    if (!device.WaitFor(isAnswer, ServiceWaitMs(5000))) return "";
    const std::vector<sim::SimMessage> received = device.Received();
    return std::find_if(received.begin(), received.end(), isAnswer)->Param("Result");
  }
  // The desktop program deletes device n: its row goes, then the service
  // is told.
  void DeleteAsTheDesktopDoes(int n) {
    folder_.Exec("DELETE FROM Devices WHERE Mac = '" + Key(n) + "';");
    const int fd = ConnectFrom("127.0.0.1", tcpPort_);
    ASSERT_GE(fd, 0);
    // The status request every new connection is sent comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string key = Key(n);
    const std::string frame = LinkFrame(MSG_C2S_DELETE_DEVICE, key.c_str(), key.size() + 1);
    EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    EXPECT_TRUE(service_->WaitForLine("Delete connected device MAC:" + key, ServiceWaitMs(10000)))
        << service_->Output();
    ::close(fd);
  }
  // Device n registered, the service started and the device online.
  std::unique_ptr<sim::SimDevice> ServedDevice(int n) {
    Register(n);
    StartService();
    return Online(n);
  }
  // Device n's record file of `events` events put where its upload lands and
  // named by the device (SyncActivity with sequence number seq): its MD5
  // text ("" when it could not be made or named).
  std::string NameRecordFile(sim::SimDevice& device, int n, long events, int seq) const {
    const std::string md5 = PutRecordFile(n, events);
    EXPECT_FALSE(md5.empty());
    if (md5.empty()) return md5;
    EXPECT_EQ(device.SendSyncActivity("records.json", md5, seq), 0);
    return md5;
  }
  // Device n connected and online.
  std::unique_ptr<sim::SimDevice> Online(int n) {
    auto device = std::make_unique<sim::SimDevice>(Device(n));
    EXPECT_EQ(device->Connect(), 0) << device->LastError();
    EXPECT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output().substr(0, 4096);
    return device;
  }
  // The answers the device got to its message seq (events and uploads
  // alike are answered with an Ack naming it).
  static int Answers(sim::SimDevice& device, int seq) {
    return device.Count(
        [seq](const sim::SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); });
  }
  // Waits (at most timeoutMs) for the answer to seq and gives its Result
  // ("(none)" when none came).
  static std::string AnswerTo(sim::SimDevice& device, int seq, int timeoutMs) {
    const auto match = [seq](const sim::SimMessage& m) {
      return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq);
    };
    if (!device.WaitFor(match, timeoutMs)) return "(none)";
    for (const sim::SimMessage& m : device.Received()) {
      if (match(m)) return m.Param("Result");
    }
    return "(none)";
  }

  int questions_ = 0;  // the questions Ask has sent (their traces T1, T2, ...)
};

// The desktop program's link: connected, its status request (sent to every
// new connection) read and dropped.
class Link {
 public:
  explicit Link(int port) : fd_(ConnectFrom("127.0.0.1", port)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Drain();
  }
  ~Link() {
    if (fd_ >= 0) ::close(fd_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  bool Open() const { return fd_ >= 0; }
  // Asks for the devices found and not registered; true once the answer
  // came (within timeoutMs). Other bytes the service sends the link
  // meanwhile (a status request that came late) are no answer.
  bool Ask(int timeoutMs) {
    const std::string ask = LinkFrame(MSG_C2S_REQUEST_ONLINE_DEVICES);
    if (::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string bytes;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd readable{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) != 1) return false;
      char chunk[8192];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      if (got > 0) bytes.append(chunk, static_cast<size_t>(got));
      if (HoldsAnswer(bytes)) {
        Drain();
        return true;
      }
    }
  }

 private:
  // The bytes hold the answer: a message (no frame header) whose length
  // fits a link message and whose id is the list of devices found.
  static bool HoldsAnswer(const std::string& bytes) {
    uint32_t id = MSG_S2C_UNMATCH_DEVICES_NOTIFY;
    const std::string idBytes(reinterpret_cast<const char*>(&id), sizeof id);
    for (size_t at = bytes.find(idBytes, 4); at != std::string::npos; at = bytes.find(idBytes, at + 1)) {
      uint32_t length = 0;
      std::memcpy(&length, bytes.data() + at - 4, sizeof length);
      if (length >= static_cast<uint32_t>(kIPCMsgHeaderSize) && length <= static_cast<uint32_t>(kIPCMaxMsgSize)) {
        return true;
      }
    }
    return false;
  }
  void Drain() {
    char chunk[8192];
    while (::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
  }
  int fd_;
};

}  // namespace orvo::test
