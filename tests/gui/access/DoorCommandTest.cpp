// The door command records, event names, acknowledgement matching and the
// rows of the result dialog, apart from any window.
#include <gtest/gtest.h>

#include <set>

#include "gui/access/DoorCommand.h"
#include "tests/gui/access/AccessTestSupport.h"

namespace {

using access_test::Ack;

// State 1 stands for an online door and 0 for an offline one in these tests. Relays may be left
// out where rows are built per door.
DoorDeviceInfo Device(int id, int state, const wchar_t* name, std::vector<DeviceRelayInfo> relays = {}) {
  DoorDeviceInfo d;
  d.ID = id;
  d.State = state;
  d.LocationName = name;
  d.Relays = std::move(relays);
  return d;
}

// Up to 32 digits nothing is filled. At 63 the first 32 digits are followed by 31 zeros.
TEST(EventName, HasTheAskedLengthOfHexDigitsFilledWithZeros) {
  const struct {
    unsigned length;
    int zeros;
  } cases[] = {{0, 0}, {10, 0}, {29, 0}, {32, 0}, {63, 31}};
  std::set<CString> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const CString name = MakeEventName(c.length);
    ASSERT_EQ(name.GetLength(), static_cast<int>(c.length));
    for (int i = 0; i < name.GetLength(); ++i) EXPECT_TRUE(std::iswxdigit(name[i])) << name.ToUtf8();
    if (c.zeros) { EXPECT_EQ(name.Right(c.zeros), CString(L'0', c.zeros)); }
    // Ten leading digits keep the filling zeros out of the comparison and are the whole name at
    // length 10. Length 0 is skipped, having nothing to compare.
    if (c.length) { EXPECT_TRUE(seen.insert(name.Left(10)).second) << "names differ"; }
  }
}

// The size is 132 bytes plus 12 for each door: 2 doors give 156 and 330 give 4092. One more would
// need 4104, and the request is refused.
TEST(RemoteControlRequest, CarriesTheDoorsUnderTheEventNameUpToOneMessage) {
  const CString name = MakeEventName(kEventNameOpenLength);
  RemoteControlRequest request{};
  ASSERT_TRUE(BuildRemoteControlRequest(name, {{7, 2, 0}, {9, 0, 0}}, &request));
  EXPECT_EQ(request.Count, 2u);
  EXPECT_EQ(CString(GetRecordText(request.EventName).c_str()), name);
  EXPECT_EQ(request.Door[0].DeviceID, 7);
  EXPECT_EQ(request.Door[0].RelayFlag, 2);
  EXPECT_EQ(request.Door[1].DeviceID, 9);
  EXPECT_EQ(RemoteControlRequestSize(request.Count), 156u);

  std::vector<RemoteControlDoor> doors(kMaxDoorsPerRequest, RemoteControlDoor{1, 0, 0});
  ASSERT_EQ(kMaxDoorsPerRequest, 330);
  EXPECT_TRUE(BuildRemoteControlRequest(name, doors, &request));
  EXPECT_EQ(RemoteControlRequestSize(request.Count), 4092u);
  doors.push_back(RemoteControlDoor{1, 0, 0});
  EXPECT_FALSE(BuildRemoteControlRequest(name, doors, &request)) << "331 doors do not fit one message";
}

// OnAck returns whether the acknowledgement was kept, which is more than whether it counts. It
// keeps those carrying the running command's name between Start and Finish, but only the addressed
// doors 1 and 2 decide when the command is answered.
TEST(DoorCommand, OnlyAcknowledgementsOfItsOwnEventNameCount) {
  const CString earlier = MakeEventName(kEventNameOpenLength);
  const CString name = MakeEventName(kEventNameOpenLength);
  CDoorCommand command;
  EXPECT_FALSE(command.OnAck(Ack(1, name, {1, 1, 1, 1, 1, 1}))) << "no command yet";
  command.Start(name, {1, 2});
  // A late answer to an earlier command for the same door changes nothing.
  EXPECT_FALSE(command.OnAck(Ack(1, earlier, {1, 1, 1, 1, 1, 1})));
  EXPECT_TRUE(command.IsPending(1));
  // An answer of a door that was not addressed is kept, nothing else.
  EXPECT_TRUE(command.OnAck(Ack(5, name, {1, 1, 1, 1, 1, 1})));
  EXPECT_TRUE(command.OnAck(Ack(1, name, {0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(command.IsAnswered());
  // A second answer of a door that answered already: kept, not counted.
  EXPECT_TRUE(command.OnAck(Ack(1, name, {1, 1, 1, 1, 1, 1})));
  EXPECT_FALSE(command.IsAnswered());
  // Door 2 is the last one awaited, so this completes the command. One relay value out of six is
  // set, and that is enough for success.
  EXPECT_TRUE(command.OnAck(Ack(2, name, {0, 0, 1, 0, 0, 0})));
  EXPECT_TRUE(command.IsAnswered());
  EXPECT_TRUE(command.Succeeded()) << "the answer that came last decides";
  // Kept are the answers of door 5, door 1 twice and door 2; the one under the earlier name is not
  // among them.
  EXPECT_EQ(command.GetAcks().size(), 4u);
  // Closes the command to further answers even under its own name, while those already kept stay
  // readable.
  command.Finish();
  EXPECT_FALSE(command.OnAck(Ack(2, name, {1, 1, 1, 1, 1, 1}))) << "after the wait nothing is taken";
  EXPECT_EQ(command.GetAcks().size(), 4u);
}

// All 64 characters are used, so the reader must stop at the end of the field instead of looking
// for a terminator beyond it.
TEST(DoorCommand, AnEventNameFillingItsFieldIsReadWithinTheField) {
  RemoteControlAck ack{};
  for (char16_t& c : ack.EventName) c = u'A';  // no terminator
  EXPECT_EQ(AckEventName(ack).GetLength(), 64);
}

// Door 2 is offline by its state and door 5 because it was not a target, although it is online
// now. Door 4 was a target without an answer. Failures keep the device order, then the successes
// follow.
TEST(DoorResults, DoorCommandsListOneRowPerDoorFailuresFirst) {
  const CString name = L"E";
  const std::vector<DoorDeviceInfo> devices = {Device(1, 1, L"Front"), Device(2, 0, L"Back"),
                                               Device(3, 1, L"Side"), Device(4, 1, L"Gate"),
                                               Device(5, 1, L"Dock")};
  // Door 5 was offline when the command went out (not addressed).
  const std::vector<int> targets = {1, 3, 4};
  // Door 1 answers twice, first with success and then with failure, and its row still says
  // success. This differs from CDoorCommand::Succeeded, where the last answer decides.
  const std::vector<RemoteControlAck> acks = {Ack(1, name, {1, 1, 1, 1, 1, 1}), Ack(3, name, {0, 0, 0, 0, 0, 0}),
                                              Ack(1, name, {0, 0, 0, 0, 0, 0})};
  const auto rows = BuildDoorResultRows(kResultOpenDoors, devices, targets, acks);
  const struct {
    int id;
    const wchar_t* response;
    const wchar_t* details;
  } expected[] = {{2, L"Failed", L"This device is offline."},
                  {3, L"Failed", L"Open Door Failed."},
                  {4, L"Failed", L"No answer."},
                  {5, L"Failed", L"This device is offline."},
                  {1, L"Success", L"--"}};
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].DeviceID, expected[i].id);
    EXPECT_EQ(rows[i].Response, expected[i].response);
    EXPECT_EQ(rows[i].Details, expected[i].details);
  }
  EXPECT_EQ(BuildDoorResultRows(kResultCloseDoors, devices, targets, acks)[1].Details, L"Close Door Failed.");
}

// Two devices with three relays each give six rows, failures first. In the answer of device 1 the
// first value belongs to Relay A (0, failed), the second to Relay B (1) and the sixth to Security
// Relay B (1). Device 2 sent nothing, so its three relays fail as unanswered.
TEST(DoorResults, DoorModesListOneRowPerRelayByItsOwnResult) {
  const std::vector<DeviceRelayInfo> relays = {{L"RelayTypeA", L"Relay A"},
                                               {L"RelayTypeB", L"Relay B"},
                                               {L"RelayTypeSB", L"Security Relay B"}};
  const std::vector<DoorDeviceInfo> devices = {Device(1, 1, L"Front", relays), Device(2, 1, L"Back", relays)};
  const auto rows =
      BuildDoorResultRows(kResultLockDown, devices, {1, 2}, {Ack(1, L"E", {0, 1, 0, 0, 0, 1})});
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].Name, L"Front-Relay A");
  EXPECT_EQ(rows[0].Details, L"Close Door Failed.");
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(rows[i].DeviceID, 2);
    EXPECT_EQ(rows[i].Details, L"No answer.");
  }
  EXPECT_EQ(rows[4].Name, L"Front-Relay B");
  EXPECT_EQ(rows[4].Response, L"Success");
  EXPECT_EQ(rows[5].Name, L"Front-Security Relay B");
  EXPECT_FALSE(rows[5].Failed);
}

}  // namespace
