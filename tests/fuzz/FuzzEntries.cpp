/*
 * Feeds arbitrary bytes to the frame parser, the message body parsers and the workbook reader, and
 * aborts when a result breaks a rule they must keep. FuzzFrameParser replays the bytes as a stream
 * cut into small reads and passes each whole frame's body to ParseBody. FuzzXmlParsers skips the
 * framing and gives one body to every kind of parser, so that those are reached without a valid
 * header. FuzzWorkbookReader goes through a temporary file, because the loader takes a path.
 */
#include "tests/fuzz/FuzzEntries.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "platform/excel/ExcelBook.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "service/protocol/MsgHandle.h"

namespace {

// abort works in every build, whereas assert disappears under NDEBUG, and it ends the process in a
// way a fuzzer records as a crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Hands a body to the parser of a message id; records are checked to stay
// terminated.
void ParseBody(int id, const uint8_t* frame, int bodyLength, int encryptMode, const CString& mac) {
  CMsgControl* control = CMsgControl::GetInstance();
  switch (id) {
    case MSG_FROM_DEVICE_ACK: {
      AckInfo r;
      if (control->ParseAckMsg(frame, &r, mac, bodyLength, encryptMode) == 0) Check(r.Info[255] == 0);
      break;
    }
    case MSG_FROM_DEVICE_REPORT_STATUS: {
      DeviceStatusInfo r;
      if (control->ParseReportStatusMsg(frame, &r, bodyLength, encryptMode) == 0) Check(r.MAC[19] == 0);
      break;
    }
    case MSG_FROM_DEVICE_BOOTUP: {
      BootupInfo r;
      if (control->ParseBootupMsg(frame, &r, bodyLength, encryptMode) == 0) Check(r.IP[15] == 0);
      break;
    }
    case MSG_FROM_DEVICE_ALARM: {
      AlarmInfo r;
      if (control->ParseAlarmMsg(frame, &r, mac, bodyLength, encryptMode) == 0) Check(r.Time[23] == 0);
      break;
    }
    case MSG_FROM_DEVICE_REPORT_ACTIVITY: {
      ActivityInfo r;
      if (control->ParseReportActivity(frame, &r, mac, bodyLength, encryptMode) == 0) Check(r.PicName[255] == 0);
      break;
    }
    case MSG_FROM_DEVICE_QZCS_ACK: {
      QZCSAckInfo r;
      if (control->ParseQZCSAckMsg(frame, &r, mac, bodyLength, encryptMode) == 0) Check(r.Info[63] == 0);
      break;
    }
    case MSG_FROM_DEVICE_REQUEST_ACID: {
      // This record holds at least 2048 characters of ACID, so it is kept on the heap.
      auto r = std::make_unique<ACIDRequestInfo>();
      if (control->ParseRequestACIDMsg(frame, r.get(), mac, bodyLength, encryptMode) == 0) Check(r->ACID[2047] == 0);
      break;
    }
    case MSG_FROM_DEVICE_SYNC_ACTIVITY: {
      SyncActivityInfo r;
      if (control->ParseSyncActivityMsg(frame, &r, mac, bodyLength) == 0) Check(r.FileMD5[35] == 0);
      break;
    }
    case MSG_FROM_DEVICE_REPORT_MOBILE_ACCESS: {
      MobileAccessReportInfo r;
      if (control->ParseReportMobileAccessMsg(frame, &r, mac, bodyLength) == 0) Check(r.PIN[19] == 0);
      break;
    }
    case MSG_FROM_DEVICE_SYNC_MOBILE_ACCESS: {
      MobileAccessSyncInfo r;
      if (control->ParseSyncMobileAccessMsg(frame, &r, mac, bodyLength) == 0) Check(r.MsgSeq[11] == 0);
      break;
    }
    case MSG_FROM_DEVICE_EMERGENCY_ACK:
    case MSG_FROM_DEVICE_EMERGENCY_ACK_2:
    case MSG_FROM_DEVICE_EMERGENCY_ACK_3: {
      EmergencyAckInfo r;
      if (control->ParseEmergencyCloseDoorAckMsg(frame, &r, mac, bodyLength, encryptMode) == 0) Check(r.Relay[11] == 0);
      break;
    }
    case MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR: {
      AntipassbackRequestInfo r;
      if (control->ParseAntipassbackRequestOpenDoorMsg(frame, &r, mac, bodyLength) == 0) Check(r.TraceID[31] == 0);
      break;
    }
    case MSG_FROM_DEVICE_REPORT_INPUT_STATUS:
    case MSG_FROM_DEVICE_REPORT_INPUT_STATUS_2: {
      InputStatusInfo r{};
      if (control->ParseReportInputStatusMsg(frame, &r, mac, bodyLength, encryptMode) == 0) Check(r.Input[63] == 0);
      break;
    }
    default:
      break;
  }
}

// One id for each group of cases in ParseBody; the ids ending in _2 and _3 share a group with a
// listed one. A new case needs an entry here too, or FuzzXmlParsers will not reach it.
constexpr int kFromDeviceIds[] = {
    MSG_FROM_DEVICE_ACK,           MSG_FROM_DEVICE_REPORT_STATUS,        MSG_FROM_DEVICE_BOOTUP,
    MSG_FROM_DEVICE_ALARM,         MSG_FROM_DEVICE_REPORT_ACTIVITY,      MSG_FROM_DEVICE_QZCS_ACK,
    MSG_FROM_DEVICE_REQUEST_ACID,  MSG_FROM_DEVICE_SYNC_ACTIVITY,        MSG_FROM_DEVICE_REPORT_MOBILE_ACCESS,
    MSG_FROM_DEVICE_SYNC_MOBILE_ACCESS, MSG_FROM_DEVICE_EMERGENCY_ACK,  MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR,
    MSG_FROM_DEVICE_REPORT_INPUT_STATUS,
};

}  // namespace

// The first byte sets the read size, from 1 to 64: a value of 200 gives 200 % 64 + 1 = 9. The
// parity of the remaining length decides whether a MAC is passed, so the input alone fixes the
// whole run and a crash can be replayed.
void FuzzFrameParser(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t readSize = data[0] % 64 + 1;
  ++data;
  --size;
  const CString mac = (size % 2 == 0) ? CString(L"A1B2C3D4E5F6") : CString();
  std::vector<uint8_t> pending;
  auto node = std::make_unique<DeviceMsgNode>();
  // Small reads split headers and bodies at varying places, as a socket may. The last read takes
  // whatever is left.
  for (size_t offset = 0; offset < size; offset += readSize) {
    const size_t n = std::min(readSize, size - offset);
    pending.insert(pending.end(), data + offset, data + offset + n);
    // One read can complete several short frames, so parsing repeats until ParseFrame reports that
    // no whole frame is left.
    for (;;) {
      // -2 is a value ParseFrame may not return, so a path that forgets to set the position fails
      // the checks below.
      int position = -2;
      *node = DeviceMsgNode{};
      const int result = ParseFrame(pending.data(), static_cast<int>(pending.size()), &position, node.get());
      if (result != 0) {
        // Without a frame, -1 means nothing is worth keeping, and any other position is where the
        // kept bytes start. It must lie inside the buffer, except that an empty buffer allows 0.
        Check(position >= -1 && position < static_cast<int>(pending.size()) + (pending.empty() ? 1 : 0));
        if (position < 0) {
          pending.clear();
        } else {
          pending.erase(pending.begin(), pending.begin() + position);
        }
        // What is kept is the start of a frame that may still come whole.
        Check(pending.size() < static_cast<size_t>(kMaxFrameSize));
        break;
      }
      // With a frame, the position is one past its end. It has to be above 0, or nothing would be
      // erased and this loop would never finish.
      Check(position > 0 && position <= static_cast<int>(pending.size()));
      const FrameHeader header = ReadFrameHeader(node->frame);
      Check(node->frame[0] == kFrameMagic0 && node->frame[1] == kFrameMagic1);
      Check(header.headerLength == kFrameHeaderSize);
      Check(node->frameLength == kFrameHeaderSize + header.bodyLength && node->frameLength <= kMaxFrameSize);
      // The frame must be an exact copy of the bytes that end at position. With 5 stray bytes
      // before a frame of length L, position is 5 + L and the comparison starts at byte 5.
      Check(std::memcmp(node->frame, pending.data() + position - node->frameLength, node->frameLength) == 0);
      ParseBody(header.MessageId(), node->frame, header.bodyLength, header.EncryptMode(), mac);
      pending.erase(pending.begin(), pending.begin() + position);
    }
  }
}

void FuzzXmlParsers(const uint8_t* data, size_t size) {
  const int bodySize = kMaxFrameSize - kFrameHeaderSize;
  // A longer input is cut to the largest body a frame can hold, which keeps the copy inside the
  // node's buffer.
  if (size > static_cast<size_t>(bodySize)) size = bodySize;
  // The body stands in a frame, as the parse operations expect; it is not
  // terminated inside its length.
  auto node = std::make_unique<DeviceMsgNode>();
  // An empty input may come with a null pointer, which memcpy must not be given even for a length
  // of 0.
  if (size > 0) std::memcpy(node->frame + kFrameHeaderSize, data, size);
  // Each body runs twice per id, so that both encrypt modes and both a given and an empty MAC are
  // tried.
  for (int id : kFromDeviceIds) {
    ParseBody(id, node->frame, static_cast<int>(size), 0, CString(L"A1B2C3D4E5F6"));
    ParseBody(id, node->frame, static_cast<int>(size), 2, CString());
  }
}

void FuzzWorkbookReader(const uint8_t* data, size_t size) {
  std::string path = (std::filesystem::temp_directory_path() / "orvo-fuzz-book-XXXXXX").string();
  // mkstemp fills in the X characters in place and creates the file, so fuzzers running side by
  // side do not share one. If that fails, the input is skipped.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return;
  // write may take fewer bytes than asked, hence the loop. An error ends it early, and the
  // shortened file is still loaded, since any content is a fair input.
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  orvo::excel::ExcelBook book;
  std::wstring error;
  // The file is removed straight after loading and before the checks, because a failed Check
  // aborts and would leave it behind.
  const bool read = orvo::excel::LoadBook(std::filesystem::path(path).wstring(), &book, &error);
  ::unlink(path.c_str());
  // A file read has a sheet, each with its cells in the sheet's bounds; one
  // refused says why.
  Check(read ? !book.sheets.empty() : !error.empty());
  // This also runs for a refused file, so any sheets left in the book must keep the same bounds.
  // Rows and columns count from 1.
  for (const auto& sheet : book.sheets) {
    Check(sheet != nullptr);
    for (const auto& [cell, value] : sheet->cells) {
      Check(cell.first >= 1 && cell.first <= orvo::excel::kMaxRows);
      Check(cell.second >= 1 && cell.second <= orvo::excel::kMaxColumns);
    }
  }
}
