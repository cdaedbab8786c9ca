/*
 * Tests Rooms through JSON: each request is decoded with DecodeEnvelope, and each answer is
 * rendered as "<conn> <encoded envelope>". One string per answer therefore checks both the target
 * connection and the wire form, in order. The fixture keeps one time point that tests move by
 * hand, and most tests use room "abcdefghij" with PIN "12345678". Options are read only when Rooms
 * is constructed, so tests that change them rebuild `rooms_`.
 */
#include "signaling/testing/rooms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plovik::signaling::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The connection IDs show up as the leading number of each expected line.
constexpr uint64_t kHost = 1, kViewer = 2, kOther = 3;

// Drives a `Rooms` and shows its answers as "<conn> <envelope JSON>".
class RoomsTest : public ::testing::Test {
 protected:
  // A JSON string that fails to decode is reported along with its text.
  std::vector<std::string> Send(uint64_t conn, const std::string& json) {
    Result<Envelope> e = DecodeEnvelope(json);
    EXPECT_TRUE(e) << json;
    return Show(rooms_.OnEnvelope(conn, *e, now_));
  }
  std::vector<std::string> Drop(uint64_t conn) { return Show(rooms_.OnDisconnect(conn)); }
  static std::vector<std::string> Show(const std::vector<Outgoing>& out) {
    std::vector<std::string> s;
    for (const Outgoing& o : out)
      s.push_back(std::to_string(o.conn) + " " + EncodeEnvelope(o.env));
    return s;
  }
  // The expected answer has no peer_ready and no client_id, because the encoder leaves out false
  // and empty fields.
  void HostJoins() {
    EXPECT_THAT(
        Send(kHost, R"({"type":"join","role":"host","room":"abcdefghij","pin":"12345678"})"),
        ElementsAre(R"(1 {"type":"joined"})"));
  }
  // The answers are not checked; the tests that call this check only what comes after.
  void ViewerJoins(uint64_t conn, const std::string& id) {
    Send(conn,
         R"({"type":"join","role":"client","room":"abcdefghij","pin":"12345678","client_id":")" +
             id + "\"}");
  }

  // Declared before `rooms_`, so `rooms_` is built from the defaults. Changing `opt_` later has no
  // effect until `rooms_` is assigned a new Rooms.
  RoomsOptions opt_;
  Rooms rooms_{opt_};
  // Fixed at fixture creation; only Send passes it to Rooms, so time moves only when a test adds
  // to it.
  Clock::time_point now_ = Clock::now();
};

TEST_F(RoomsTest, HostAndViewerMeetWithTheRightPin) {
  HostJoins();
  // The room name has spaces and capitals, yet it reaches the host's room. The host is told the
  // viewer's ID, while the viewer gets no ID.
  EXPECT_THAT(
      Send(
          kViewer,
          R"({"type":"join","role":"client","room":" ABCDEFGHIJ ","pin":"12345678","client_id":"klmnopqrst"})"),
      ElementsAre(R"(1 {"type":"joined","client_id":"klmnopqrst","peer_ready":true})",
                  R"(2 {"type":"joined","peer_ready":true})"));
  EXPECT_THAT(
      Send(
          kHost,
          R"({"type":"libp2p_addrs","room":"abcdefghij","client_id":"klmnopqrst","addrs":["/a"]})"),
      ElementsAre(
          R"(2 {"type":"libp2p_addrs","room":"abcdefghij","client_id":"klmnopqrst","addrs":["/a"]})"));
  // A viewer that leaves is reported to the host; the host leaving ends the room.
  EXPECT_THAT(
      Drop(kViewer),
      ElementsAre(R"(1 {"type":"leave","client_id":"klmnopqrst","message":"peer disconnected"})"));
  // The viewer rejoins so that the host's disconnect has someone to notify.
  ViewerJoins(kViewer, "klmnopqrst");
  EXPECT_THAT(Drop(kHost), ElementsAre(R"(2 {"type":"leave","message":"peer disconnected"})"));
  // The host's disconnect removed the room, so a later viewer finds nothing.
  EXPECT_THAT(
      Send(kOther, R"({"type":"join","role":"client","room":"abcdefghij","pin":"12345678"})"),
      ElementsAre(R"(3 {"type":"error","code":"room_not_found","message":"room not found"})"));
}

// All cases come from kOther while kHost holds "abcdefghij". Each refusal returns before any
// membership change, so the cases do not affect one another.
TEST_F(RoomsTest, RefusesJoinsWithTheirCodes) {
  struct Case {
    const char* name;
    std::string join;
    std::string want;
  } cases[] = {
      {"no host yet", R"({"type":"join","role":"client","room":"zzzzzzzzzz","pin":"1"})",
       R"({"type":"error","code":"room_not_found","message":"room not found"})"},
      {"wrong pin", R"({"type":"join","role":"client","room":"abcdefghij","pin":"87654321"})",
       R"({"type":"error","code":"pin_mismatch","message":"pin mismatch"})"},
      {"no pin", R"({"type":"join","role":"client","room":"abcdefghij"})",
       R"({"type":"error","code":"pin_required","message":"pin required"})"},
      {"bad room", R"({"type":"join","role":"client","room":"abc","pin":"12345678"})",
       R"({"type":"error","code":"invalid_room","message":"invalid room"})"},
      {"own room",
       R"({"type":"join","role":"client","room":"abcdefghij","pin":"12345678","client_id":"ABCDEFGHIJ"})",
       R"({"type":"error","code":"self_connect","message":"cannot connect to self"})"},
      {"second host", R"({"type":"join","role":"host","room":"abcdefghij","pin":"12345678"})",
       R"({"type":"error","code":"role_taken","message":"role already taken"})"},
      {"odd role", R"({"type":"join","role":"guest","room":"abcdefghij","pin":"12345678"})",
       R"({"type":"error","code":"invalid_role","message":"unknown role"})"},
  };
  HostJoins();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Send(kOther, c.join), ElementsAre("3 " + c.want));
  }
}

TEST_F(RoomsTest, FullAndExpiredRooms) {
  // With max_clients 1 the first viewer fills the room; with room_ttl 10min, 11 minutes later the
  // room refuses everyone.
  opt_.max_clients = 1;
  opt_.room_ttl = 10min;
  rooms_ = Rooms(opt_);
  HostJoins();
  ViewerJoins(kViewer, "klmnopqrst");
  EXPECT_THAT(
      Send(
          kOther,
          R"({"type":"join","role":"client","room":"abcdefghij","pin":"12345678","client_id":"uvwxyzabcd"})"),
      ElementsAre(R"(3 {"type":"error","code":"room_full","message":"room full"})"));
  // The expiry check runs before the capacity check, so this join gets "room_expired" rather than
  // "room_full".
  now_ += 11min;
  EXPECT_THAT(
      Send(kOther, R"({"type":"join","role":"client","room":"abcdefghij","pin":"12345678"})"),
      ElementsAre(R"(3 {"type":"error","code":"room_expired","message":"room expired"})"));
}

// The host's send is refused because no viewer has joined. kViewer is refused because it is not a
// member of any room.
TEST_F(RoomsTest, AddressesNeedAViewer) {
  HostJoins();
  EXPECT_THAT(
      Send(kHost, R"({"type":"libp2p_addrs","room":"abcdefghij","addrs":["/a"]})"),
      ElementsAre(R"(1 {"type":"error","code":"peer_not_ready","message":"peer not connected"})"));
  EXPECT_THAT(
      Send(kViewer, R"({"type":"libp2p_addrs","room":"abcdefghij","addrs":["/a"]})"),
      ElementsAre(
          R"(2 {"type":"error","code":"bad_request","message":"only a joined host publishes addrs"})"));
}

TEST_F(RoomsTest, ARejoiningViewerIsAnnouncedToTheHost) {
  HostJoins();
  ViewerJoins(kViewer, "klmnopqrst");
  // The known client ID on a new connection turns the join into a rejoin. The host gets
  // "client_rejoin" and the room stays at one viewer.
  EXPECT_THAT(
      Send(
          kOther,
          R"({"type":"join","role":"client","room":"abcdefghij","pin":"12345678","client_id":"klmnopqrst"})"),
      ElementsAre(R"(1 {"type":"client_rejoin","room":"abcdefghij","client_id":"klmnopqrst"})",
                  R"(3 {"type":"joined","peer_ready":true})"));
  // The old connection no longer belongs to the room.
  EXPECT_THAT(Drop(kViewer), ElementsAre());
  // The host's "client_rejoin" reply is only recorded and produces no answer.
  EXPECT_THAT(
      Send(
          kHost,
          R"({"type":"client_rejoin","room":"abcdefghij","client_id":"klmnopqrst","message":"replace"})"),
      ElementsAre());
}

// Upgrade needs no room. Warmups are silent until reject_warmup is set, and unknown types are
// always silent.
TEST_F(RoomsTest, AnswersUpgradeAndRecordsWarmups) {
  EXPECT_THAT(Send(kOther, R"({"type":"upgrade"})"),
              ElementsAre(R"(3 {"type":"upgrade","version":"1.6.0"})"));
  EXPECT_THAT(Send(kOther, R"({"type":"warmup","room":"abcdefghij","message":"{}"})"),
              ElementsAre());
  opt_.reject_warmup = {{"bad_warmup", "not today"}};
  rooms_ = Rooms(opt_);
  EXPECT_THAT(Send(kOther, R"({"type":"warmup","room":"abcdefghij","message":"{}"})"),
              ElementsAre(R"(3 {"type":"error","code":"bad_warmup","message":"not today"})"));
  EXPECT_THAT(Send(kOther, R"({"type":"mystery"})"), ElementsAre());
}

}  // namespace
}  // namespace plovik::signaling::testing
