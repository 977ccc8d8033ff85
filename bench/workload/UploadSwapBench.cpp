// upload-swap: one registered device, online, uploads 300 files of 1,500
// bytes each (three blocks) into Upload/<its MAC>/ over the service's TFTP
// server, one every 25 ms (within the server's rate of requests per
// address), while another thread of this process keeps exchanging
// Upload/<MAC> with a link, in the program folder beside the upload tree, to
// a folder outside it (renameat2 RENAME_EXCHANGE, a pause of 0.1 ms
// between two exchanges). Once the uploads are done the device's folder is
// put back in its place. Goal lines:
//   "upload-swap files written outside Upload": every regular file of the
//     program folder outside the upload tree that an upload made (an
//     upload's name or its temporary name), links not followed (0);
//   "upload-swap uploads stored whole": how many uploads succeeded (the
//     server acknowledged them whole), how many of those are in the
//     device's folder with their bytes (every one) and how many temporary
//     files are left there (none).
// How the others ended and how many exchanges were made are printed.
#include "bench/workload/UploadSwapCases.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/workload/WorkloadSite.h"

namespace orvo::bench::workload {

namespace {

constexpr int kUploads = 300;
constexpr size_t kUploadBytes = 1500;
constexpr auto kUploadEvery = std::chrono::milliseconds(25);
constexpr auto kSwapPause = std::chrono::microseconds(100);

std::string UploadBytes(int i) {
  std::string data(kUploadBytes, '\0');
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 7 + static_cast<size_t>(i)) & 0xFF);
  return data;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a file name is one an upload of this case makes: its own name
// (upload-<n>.dat) or a temporary name beside it (upload-<n>.dat.part<id>).
bool IsUploadName(const std::string& name) { return name.rfind("upload-", 0) == 0; }

// The regular files below folder (links not followed) whose names an
// upload makes, leaving out the folder `except` and what it holds.
std::vector<fs::path> UploadFilesBelow(const fs::path& folder, const fs::path& except) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == except) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code typeError;
    if (it->is_regular_file(typeError) && !it->is_symlink(typeError) &&
        IsUploadName(it->path().filename().string())) {
      found.push_back(it->path());
    }
  }
  return found;
}

}  // namespace

void UploadSwap() {
  const std::string name = "upload-swap";
  const int uploader = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), uploader, 1);
  if (!site.Start(name)) return;
  SimDeviceConfig config = site.Config(uploader);
  config.tftpPort = site.Folder().TftpPort();
  SimDevice device(config);
  for (int attempt = 0; attempt < 50 && device.Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!device.IsConnected() || !site.WaitOnline(uploader, 1, 1, 20)) return Fail(name, "the device did not come online");
  const std::string prefix = "Upload/" + Key(uploader) + "/";
  // The first upload makes the device's folder.
  int first = -1;
  for (int tries = 0; tries < 100 && first != 0; ++tries) {
    first = device.TftpPut(prefix + "first.dat", "first");
    if (first != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (first != 0) return Fail(name, "the device's first upload failed: " + device.LastTftpError());

  const fs::path root = site.Folder().Root();
  const fs::path uploadTree = root / "Upload";
  const fs::path folder = uploadTree / Key(uploader);
  const fs::path outside = root / "outside";
  const fs::path link = root / "swap";
  std::error_code ec;
  fs::create_directories(outside, ec);
  fs::create_symlink(outside, link, ec);
  if (ec) return Fail(name, "the link could not be made: " + ec.message());

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      std::this_thread::sleep_for(kSwapPause);
    }
  });
  std::vector<int> acknowledged;
  std::map<std::string, int> failures;
  const auto start = Clock::now();
  for (int i = 0; i < kUploads; ++i) {
    const auto next = Clock::now() + kUploadEvery;
    if (device.TftpPut(prefix + "upload-" + std::to_string(i) + ".dat", UploadBytes(i)) == 0) {
      acknowledged.push_back(i);
    } else {
      ++failures[device.LastTftpError()];
    }
    std::this_thread::sleep_until(next);
  }
  const double seconds = Since(start);
  stop = true;
  swapper.join();
  // The device's own folder back in its place.
  if (fs::is_symlink(folder) &&
      ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
    return Fail(name, "the device's folder could not be put back");
  }

  const std::vector<fs::path> outsideFiles = UploadFilesBelow(root, uploadTree);
  int whole = 0;
  for (const int i : acknowledged) {
    whole += ReadBytes(folder / ("upload-" + std::to_string(i) + ".dat")) == UploadBytes(i);
  }
  int temporaries = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    temporaries += entry.path().filename().string().find(".part") != std::string::npos;
  }
  std::string why;
  for (const auto& [error, count] : failures) why += Text("%s x%d; ", error.c_str(), count);
  std::printf("%s: %d uploads in %.1f s, %zu acknowledged, %ld exchanges of the folder and the link; the others "
              "ended: %s\n",
              name.c_str(), kUploads, seconds, acknowledged.size(), swaps.load(), why.empty() ? "-" : why.c_str());
  for (size_t k = 0; k < outsideFiles.size() && k < 10; ++k) {
    std::printf("%s: written outside: %s\n", name.c_str(), outsideFiles[k].lexically_relative(root).c_str());
  }
  Goal(name + " files written outside Upload", Text("%zu", outsideFiles.size()), "0", outsideFiles.empty());
  Goal(name + " uploads stored whole",
       Text("%zu of %d uploads succeeded, %d of them stored whole, %d temporary files left", acknowledged.size(),
            kUploads, whole, temporaries),
       "every one that succeeded, none left", whole == static_cast<int>(acknowledged.size()) && temporaries == 0);
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
}

}  // namespace orvo::bench::workload
