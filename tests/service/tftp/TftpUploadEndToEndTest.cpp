// The real ORVOServices and a simulated device on 127.0.0.2 uploading over
// the service's TFTP server while its upload folder is swapped, again and
// again, with a link to a folder outside the upload tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;

namespace fs = std::filesystem;

namespace {

constexpr char kMac[] = "a1:b2:c3:d4:e5:f6";
constexpr char kKey[] = "A1B2C3D4E5F6";
constexpr int kWaitMs = orvo::test::ServiceWaitMs(10000);
constexpr int kUploads = 200;
// The server takes 50 requests a second from one address (after a burst
// of 100): the uploads are paced below that.
constexpr auto kUploadEvery = std::chrono::milliseconds(25);

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The regular files below a folder, links not followed.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path().lexically_relative(folder).string());
  }
  return files;
}

TEST(TftpUploadEndToEnd, AnUploadFolderSwappedForALinkDuringUploadsGetsNothingWrittenOutside) {
  ProgramFolder folder;
  folder.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + std::string(kKey) +
              "', 0, '', '', '');");
  const int tcpPort = FreePort(SOCK_STREAM);
  ServiceProcess service(folder, tcpPort, FreePort(SOCK_DGRAM), true, 0);
  ASSERT_TRUE(service.WaitForLine("Initializing succeeded.", kWaitMs)) << service.Output();
  SimDeviceConfig config;
  config.fetchKeySend = false;
  config.bindIp = "127.0.0.2";
  config.mac = kMac;
  config.servicePort = tcpPort;
  config.tftpPort = folder.TftpPort();
  SimDevice device(config);
  ASSERT_EQ(0, device.Connect()) << device.LastError();
  // Uploads are taken once the device is trusted at its address.
  const std::string name = std::string("Upload/") + kKey + "/";
  int put = -1;
  for (int waited = 0; put != 0 && waited < kWaitMs; waited += 100) {
    put = device.TftpPut(name + "first.dat", "first");
    if (put != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(0, put) << device.LastTftpError();

  // The device's folder and, beside the upload tree, a link to a folder
  // outside it, exchanged with each other again and again.
  const fs::path upload = folder.Root() / "Upload" / kKey;
  const fs::path outside = folder.Root() / "outside";
  const fs::path link = folder.Root() / "swap";
  fs::create_directories(outside);
  fs::create_symlink(outside, link);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, upload.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  std::vector<std::string> stored;
  std::map<std::string, int> failures;
  for (int i = 0; i < kUploads; ++i) {
    const auto next = std::chrono::steady_clock::now() + kUploadEvery;
    const std::string file = "record-" + std::to_string(i) + ".dat";
    if (device.TftpPut(name + file, "upload " + std::to_string(i)) == 0) {
      stored.push_back(file);
    } else {
      ++failures[device.LastTftpError()];
    }
    std::this_thread::sleep_until(next);
  }
  stop = true;
  swapper.join();
  // The device's own folder back in its place.
  if (fs::is_symlink(upload)) {
    ASSERT_EQ(0, ::renameat2(AT_FDCWD, upload.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE));
  }
  std::string why;
  for (const auto& [error, count] : failures) why += error + " x" + std::to_string(count) + "; ";
  std::printf("%d swaps; %zu of %d uploads stored, the others failed: %s\n", swaps.load(), stored.size(), kUploads,
              why.c_str());
  EXPECT_GT(swaps.load(), kUploads);

  EXPECT_EQ(std::vector<std::string>{}, FilesBelow(outside));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(outside, fs::read_symlink(link));
  // Every upload answered as stored is in the device's folder whole, and
  // nothing else is there: no temporary file of a failed one.
  for (const std::string& file : stored) {
    const std::string index = file.substr(7, file.size() - 11);
    EXPECT_EQ("upload " + index, ReadFileBytes(upload / file)) << file;
  }
  EXPECT_EQ(stored.size() + 1, FilesBelow(upload).size());
  // Some went through meanwhile, and the device uploads as before once the
  // swaps end.
  EXPECT_FALSE(stored.empty());
  ASSERT_EQ(0, device.TftpPut(name + "after.dat", "after")) << device.LastTftpError();
  EXPECT_EQ("after", ReadFileBytes(upload / "after.dat"));
}

}  // namespace
