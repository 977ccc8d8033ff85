/*
 * Checks the ten-byte frame header from both sides: building it with its checksum and message
 * word, and finding frames again in a stream of bytes. Input comes from BuiltFrame, which goes
 * through BuildFrameHeader, from RawFrame, which writes chosen fields directly, or from literal
 * bytes. Receiver calls ParseFrame over a growing buffer, so the tests that use it also cover how
 * leftover bytes are carried from one Feed to the next. The position ParseFrame reports ties this
 * together, as it tells how much of the buffer is finished with.
 */
#include "core/protocol/FrameHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol/DeviceMsgNode.h"
#include "tests/support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The body is put in place first because BuildFrameHeader is given only its length and finds the
// bytes in the node. The body must fit behind the header: the copy runs before BuildFrameHeader
// can refuse a size.
Bytes BuiltFrame(int id, const std::string& body) {
  auto node = std::make_unique<DeviceMsgNode>();
  std::memcpy(node->frame + kFrameHeaderSize, body.data(), body.size());
  EXPECT_EQ(0, BuildFrameHeader(node.get(), id, static_cast<int>(body.size())));
  return Bytes(node->frame, node->frame + kFrameHeaderSize + body.size());
}

// A frame with arbitrary header fields (for headers the program never builds).
Bytes RawFrame(uint16_t headerLength, uint16_t bodyLength, size_t bytesAfterHeader) {
  // The filler 0x55 is neither 0xBC nor 0xDE, so the bytes after the header can't be taken for
  // another frame start. Their number is independent of bodyLength, which lets a header claim more
  // or less than is there.
  Bytes frame(kFrameHeaderSize + bytesAfterHeader, 0x55);
  FrameHeader header;
  header.messageWord = MakeMessageWord(0x101, 2);
  header.headerLength = headerLength;
  header.bodyLength = bodyLength;
  WriteFrameHeader(frame.data(), header);
  return frame;
}

// What the receive loop does with the bytes of one connection: keep what
// ParseFrame leaves, hand on every whole frame.
class Receiver {
 public:
  // Calls ParseFrame until no whole frame is left. On 0 the position lies just past the frame, so
  // erasing up to it also drops noise in front. Otherwise a negative position means nothing
  // buffered can start a frame, and zero or more is where a possible start must be kept: 01 02 03
  // BC gives 3 and leaves BC for the next Feed.
  void Feed(const uint8_t* data, size_t size) {
    pending_.insert(pending_.end(), data, data + size);
    for (;;) {
      auto node = std::make_unique<DeviceMsgNode>();
      int position = 0;
      const int result = ParseFrame(pending_.data(), static_cast<int>(pending_.size()), &position, node.get());
      if (result == 0) {
        // A whole frame reported at position 0 would erase nothing and repeat forever, so the
        // assertion leaves Feed here.
        ASSERT_GT(position, 0);
        frames.emplace_back(node->frame, node->frame + node->frameLength);
        pending_.erase(pending_.begin(), pending_.begin() + position);
        continue;
      }
      if (position < 0) {
        pending_.clear();
      } else {
        pending_.erase(pending_.begin(), pending_.begin() + position);
      }
      return;
    }
  }
  std::vector<Bytes> frames;

 private:
  Bytes pending_;
};

TEST(Crc16Test, KnownAnswers) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(0x31C3, Crc16(check, 9));
  EXPECT_EQ(0, Crc16(check, 0));
  EXPECT_EQ(0, Crc16(nullptr, 9));
  // Feeding the bytes singly from a start value of 0 must give the same result as one call over
  // the whole text.
  uint16_t crc = 0;
  for (uint8_t byte : check) crc = Crc16Update(crc, byte);
  EXPECT_EQ(0x31C3, crc);
}

TEST(BuildFrameHeaderTest, KnownFrames) {
  struct Case {
    int id;
    std::string body;
    Bytes header;
  };
  // Bytes 4 and 5 hold the message word low byte first, while the two lengths after it are high
  // byte first. Id 0x169 with mode 2 gives 0x169 + (2 << 11) = 0x1169, stored as 69 11; a body of
  // 100 is stored as 00 64.
  const Case cases[] = {
      {0x002, std::string(100, 'A'), {0xBC, 0xDE, 0xC7, 0x22, 0x02, 0x10, 0x00, 0x0A, 0x00, 0x64}},
      {0x169, "<Msg/>", {0xBC, 0xDE, 0x7A, 0x9E, 0x69, 0x11, 0x00, 0x0A, 0x00, 0x06}},
      {0x7FF, "", {0xBC, 0xDE, 0xF0, 0xF0, 0xFF, 0x17, 0x00, 0x0A, 0x00, 0x00}},
      // An id above 11 bits keeps its low 11 bits.
      {0x80B, "abc", {0xBC, 0xDE, 0xB9, 0x07, 0x0B, 0x10, 0x00, 0x0A, 0x00, 0x03}},
  };
  for (const Case& c : cases) {
    const Bytes frame = BuiltFrame(c.id, c.body);
    EXPECT_EQ(c.header, Bytes(frame.begin(), frame.begin() + kFrameHeaderSize)) << c.id;
    EXPECT_TRUE(FrameCrcMatches(frame.data(), static_cast<int>(frame.size()))) << c.id;
    const FrameHeader header = ReadFrameHeader(frame.data());
    EXPECT_EQ(c.id & 0x7FF, header.MessageId());
    EXPECT_EQ(2, header.EncryptMode());
  }
}

TEST(BuildFrameHeaderTest, RefusesNullNodeAndOversizedBody) {
  auto node = std::make_unique<DeviceMsgNode>();
  EXPECT_EQ(-1, BuildFrameHeader(nullptr, 2, 0));
  // The limit applies to header and body together: with 4160 as the largest frame, a body of 4150
  // passes and 4151 is refused.
  EXPECT_EQ(0, BuildFrameHeader(node.get(), 2, kMaxFrameSize - kFrameHeaderSize));
  EXPECT_EQ(-1, BuildFrameHeader(node.get(), 2, kMaxFrameSize - kFrameHeaderSize + 1));
  EXPECT_EQ(-1, BuildFrameHeader(node.get(), 2, -1));
}

TEST(FrameHeaderTest, MessageWordFields) {
  // The two words differ only in their top two bits (0xD169 is 0x1169 + 0xC000), which belong to
  // neither field and must not leak into the mode.
  for (uint16_t word : {uint16_t{0x1169}, uint16_t{0xD169}}) {
    FrameHeader header;
    header.messageWord = word;
    EXPECT_EQ(0x169, header.MessageId());
    EXPECT_EQ(2, header.EncryptMode());
  }
  // Both arguments are cut to their fields: 0x7FF for the id plus 7 << 11 = 0x3800 makes 0x3FFF.
  EXPECT_EQ(0x3FFF, MakeMessageWord(0xFFFF, 7));
}

TEST(FrameHeaderTest, LinkHeaderForAnyBody) {
  uint8_t out[kFrameHeaderSize];
  WriteFrameHeader(out, {.bodyLength = 0x1014});
  EXPECT_EQ(Bytes({0xBC, 0xDE, 0, 0, 0, 0, 0x00, 0x0A, 0x10, 0x14}), Bytes(out, out + kFrameHeaderSize));
}

TEST(ParseFrameTest, WaitsForWholeHeaderAndKeepsFinalMarkerByte) {
  auto node = std::make_unique<DeviceMsgNode>();
  // Starts at a value ParseFrame would not report here, so the check for 0 proves that it was
  // written.
  int position = 99;
  const Bytes nine = {0xBC, 0xDE, 0, 0, 0, 0, 0, 0x0A, 0};
  EXPECT_EQ(-1, ParseFrame(nine.data(), 9, &position, node.get()));
  EXPECT_EQ(0, position);

  const Bytes finalBc = {1, 2, 3, 0xBC};
  EXPECT_EQ(-1, ParseFrame(finalBc.data(), 4, &position, node.get()));
  EXPECT_EQ(3, position);

  // The marker bytes stand in the wrong order and the last byte is no 0xBC, so nothing is worth
  // keeping and the position is -1.
  const Bytes none = {1, 2, 0xDE, 0xBC, 5};
  EXPECT_EQ(-1, ParseFrame(none.data(), 5, &position, node.get()));
  EXPECT_EQ(-1, position);

  EXPECT_EQ(-1, ParseFrame(none.data(), 0, &position, node.get()));
  EXPECT_EQ(-1, position);
  EXPECT_EQ(-1, ParseFrame(nullptr, 5, &position, node.get()));
  EXPECT_EQ(-1, ParseFrame(none.data(), 5, nullptr, node.get()));
  EXPECT_EQ(-1, ParseFrame(none.data(), 5, &position, nullptr));
}

TEST(ParseFrameTest, LargestFrameAcceptedOneMoreSkippedByTwoBytes) {
  auto node = std::make_unique<DeviceMsgNode>();
  int position = 0;
  const Bytes largest = RawFrame(10, kMaxFrameSize - 10, kMaxFrameSize - 10);
  // One byte short of the claimed length the frame has to wait, with position 0 so that the caller
  // keeps all of it.
  EXPECT_EQ(-1, ParseFrame(largest.data(), kMaxFrameSize - 1, &position, node.get()));
  EXPECT_EQ(0, position);
  EXPECT_EQ(0, ParseFrame(largest.data(), kMaxFrameSize, &position, node.get()));
  EXPECT_EQ(kMaxFrameSize, position);
  EXPECT_EQ(kMaxFrameSize, node->frameLength);

  // A false header of 4161 bytes, with a real frame starting two bytes
  // after it (inside the stretch it claimed).
  Bytes stream = RawFrame(10, kMaxFrameSize - 9, 0);
  stream.resize(2);
  const Bytes real = BuiltFrame(0x101, "ok");
  stream.insert(stream.end(), real.begin(), real.end());
  EXPECT_EQ(0, ParseFrame(stream.data(), static_cast<int>(stream.size()), &position, node.get()));
  EXPECT_EQ(real, Bytes(node->frame, node->frame + node->frameLength));
  EXPECT_EQ(static_cast<int>(stream.size()), position);
}

TEST(ParseFrameTest, HeaderLengthOtherThanTenIsDropped) {
  for (uint16_t headerLength : {uint16_t{0}, uint16_t{4}, uint16_t{9}, uint16_t{11}, uint16_t{200}}) {
    Bytes stream = RawFrame(headerLength, 0, 200);
    const Bytes real = BuiltFrame(0x102, "<Msg/>");
    stream.insert(stream.end(), real.begin(), real.end());
    Receiver receiver;
    receiver.Feed(stream.data(), stream.size());
    ASSERT_EQ(1u, receiver.frames.size()) << headerLength;
    EXPECT_EQ(real, receiver.frames[0]);
  }
}

TEST(ParseFrameTest, CrcMismatchIsStillHandedOn) {
  Bytes frame = BuiltFrame(0x124, "<Msg></Msg>");
  // Damages the stored checksum and leaves the body as it was.
  frame[2] ^= 0xFF;
  EXPECT_FALSE(FrameCrcMatches(frame.data(), static_cast<int>(frame.size())));
  LogCapture log;
  Receiver receiver;
  receiver.Feed(frame.data(), frame.size());
  ASSERT_EQ(1u, receiver.frames.size());
  EXPECT_EQ(frame, receiver.frames[0]);
  EXPECT_TRUE(log.Contains(L"CRC mismatch, MsgID:0x124")) << log.Text();

  // The local link's header carries no checksum and is not checked.
  Bytes link(kFrameHeaderSize + 3, 'x');
  WriteFrameHeader(link.data(), {.bodyLength = 3});
  // This capture takes over as the log window, so lines logged from here on no longer reach the
  // earlier one.
  LogCapture quiet;
  receiver.Feed(link.data(), link.size());
  ASSERT_EQ(2u, receiver.frames.size());
  EXPECT_EQ(link, receiver.frames[1]);
  EXPECT_FALSE(quiet.Contains(L"CRC mismatch")) << quiet.Text();
}

// Frames split at every byte boundary, with noise before, between and
// after them, come out whole and once each.
TEST(ParseFrameTest, StreamSplitAtEveryBoundary) {
  // The frames cover an empty body, a long one, and one holding the marker bytes, which must be
  // passed over as part of the body instead of starting a new frame.
  const std::vector<Bytes> frames = {BuiltFrame(0x101, "first"), BuiltFrame(0x10B, ""),
                                     BuiltFrame(0x169, std::string(300, 'x')), BuiltFrame(0x19A, "\xBC\xDE\xBC")};
  // The lone 0xBC in the noise looks like a start until 0x17 follows it. A split after two bytes
  // makes the receiver hold it back and drop it later.
  Bytes stream = {0x00, 0xBC, 0x17};
  for (const Bytes& frame : frames) {
    stream.insert(stream.end(), frame.begin(), frame.end());
    stream.push_back(0xDE);  // noise between frames
  }
  stream.push_back(0xBC);

  {
    Receiver whole;
    whole.Feed(stream.data(), stream.size());
    EXPECT_EQ(frames, whole.frames);
  }
  // Both ends are included, so one of the two Feed calls gets no bytes at the first and last
  // split.
  for (size_t split = 0; split <= stream.size(); ++split) {
    Receiver receiver;
    receiver.Feed(stream.data(), split);
    receiver.Feed(stream.data() + split, stream.size() - split);
    ASSERT_EQ(frames, receiver.frames) << "split at " << split;
  }
  Receiver byteByByte;
  for (uint8_t byte : stream) byteByByte.Feed(&byte, 1);
  EXPECT_EQ(frames, byteByByte.frames);
}

}  // namespace
