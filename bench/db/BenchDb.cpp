// Inserts 100,000 devices with four relay rows and one input-status row
// each through the device store, then reads door pages (each page row also
// reads its relays and input status), and prints rows per second.
#include <chrono>
#include <cstdio>
#include <random>

#include "core/db/DbUtil.h"
#include "data/device/DeviceManager.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

constexpr int kDevices = 100000;
// Must divide kDevices evenly, because the insert loop fills a whole batch each time: 100,000 /
// 1,000 gives 100 transactions, while an uneven size would insert more devices than kDevices.
constexpr int kBatch = 1000;
constexpr int kPageSize = 50;
constexpr int kPages = 2000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  orvo::testing::TempProgramFolder folder;
  CDeviceManager* devices = CDeviceManager::GetInstance();
  CDevice* store = CDevice::GetInstance();
  const std::vector<DeviceRelayInfo> relays = {
      {L"RelayTypeA", L"Door A"}, {L"RelayTypeB", L"Door B"}, {L"RelayTypeSA", L"Siren A"}, {L"RelayTypeSB", L"Siren B"}};

  long rows = 0;
  const auto insertStart = std::chrono::steady_clock::now();
  for (int first = 0; first < kDevices; first += kBatch) {
    std::vector<DeviceInfo> batch(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      batch[i] = DeviceInfo{};
      swprintf(batch[i].Mac, 32, L"AABB%08X", first + i);
      swprintf(batch[i].IP, 32, L"10.%d.%d.%d", (first + i) >> 16, ((first + i) >> 8) & 255, (first + i) & 255);
      swprintf(batch[i].LocationName, 64, L"Door %d", first + i);
    }
    store->Begin();
    // The batch is passed before any child row is written because the loop below takes each d.ID
    // from it as the key of the relay and input-status rows.
    if (devices->InsertDevices(batch) != 0) {
      std::fprintf(stderr, "bench_db: device insert failed\n");
      return 1;
    }
    CppSQLite3Statement status = GetThreadDB()->CompileStatement(
        L"INSERT INTO DeviceInputStatus (InputStatus, DeviceID) values (?, ?);");
    for (const DeviceInfo& d : batch) {
      devices->InsertDeviceRelays(relays, d.ID);
      status.BindText(1, L"0101");
      status.BindInt(2, d.ID);
      status.ExecuteDML();
    }
    status.Finalize();
    if (!store->Commit()) return 1;
    // One device row, four relay rows and one status row make 6 per device, so 6,000 per batch and
    // 600,000 in the whole run.
    rows += kBatch * (1 + static_cast<long>(relays.size()) + 1);
  }
  const double insertSeconds = Seconds(insertStart);
  std::printf("bench_db: inserted %ld rows (%d devices, relays, input status) in %.2f s: %.0f rows/s\n", rows,
              kDevices, insertSeconds, rows / insertSeconds);

  std::mt19937 random(42);
  // Both bounds are inclusive, so the highest offset is 99,950 and even the last page can hold 50
  // devices. The fixed seed repeats the same offsets on each run, which keeps runs comparable.
  std::uniform_int_distribution<int> offsets(0, kDevices - kPageSize);
  long read = 0;
  const auto readStart = std::chrono::steady_clock::now();
  for (int page = 0; page < kPages; ++page) {
    const auto doors = devices->GetDoorDeviceList(offsets(random), kPageSize, L"", 2, L"", page % 2 == 0);
    // Input-status reads are part of the measured time but are not counted here; a door with four
    // relays adds 5.
    for (const DoorDeviceInfo& door : doors) read += 1 + static_cast<long>(door.Relays.size());
  }
  const double readSeconds = Seconds(readStart);
  std::printf("bench_db: read %d door pages of %d (%ld device and relay rows) in %.2f s: %.0f rows/s, %.0f pages/s\n",
              kPages, kPageSize, read, readSeconds, read / readSeconds, kPages / readSeconds);

  const auto searchStart = std::chrono::steady_clock::now();
  const int found = devices->GetDeviceCount(L"Door 9999", 2);
  std::printf("bench_db: searched %d devices (%d matches) in %.3f s\n", kDevices, found, Seconds(searchStart));
  return 0;
}
