// The room logic of the local signalling server: rooms named by the host's device ID,
// one host and a few viewers per room, the PIN compared here, joined/peer_ready,
// address forwarding, rejoin, leave, warm-up records and the version answer. Pure:
// it maps one event of one connection to the envelopes to send, so it is tested
// without sockets.
#ifndef PLOVIK_SIGNALING_TESTING_ROOMS_H_
#define PLOVIK_SIGNALING_TESTING_ROOMS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "signaling/envelope.h"

namespace plovik::signaling::testing {

struct RoomsOptions {
  // The "version" of the "upgrade" answer.
  std::string version = "1.6.0";
  // Viewers per room; one more gets "room_full".
  size_t max_clients = 4;
  // A room older than this refuses viewers with "room_expired"; zero: never.
  Clock::duration room_ttl{0};
  // When set, every "warmup" is answered with an "error" of this code and message.
  std::optional<std::pair<std::string, std::string>> reject_warmup;
};

struct Outgoing {
  uint64_t conn = 0;
  Envelope env;
};

class Rooms {
 public:
  explicit Rooms(RoomsOptions opt) : opt_(std::move(opt)) {}

  // An envelope received from connection `conn` at `now`; returns what to send where.
  std::vector<Outgoing> OnEnvelope(uint64_t conn, const Envelope& e, Clock::time_point now);
  // Connection `conn` is gone: its room members are told ("leave", "peer disconnected").
  std::vector<Outgoing> OnDisconnect(uint64_t conn);

 private:
  struct Member {
    uint64_t conn = 0;
    std::string client_id;
  };
  struct Room {
    std::optional<Member> host;
    std::string pin;
    Clock::time_point created;
    std::vector<Member> clients;
  };

  void Join(uint64_t conn, const Envelope& e, Clock::time_point now, std::vector<Outgoing>& out);
  void JoinHost(uint64_t conn, const std::string& key, const Envelope& e, Clock::time_point now,
                std::vector<Outgoing>& out);
  void JoinClient(uint64_t conn, const std::string& key, const Envelope& e, Clock::time_point now,
                  std::vector<Outgoing>& out);
  void Forward(uint64_t conn, const Envelope& e, std::vector<Outgoing>& out);
  // Takes `conn` out of its room, telling the other side.
  void Leave(uint64_t conn, std::vector<Outgoing>& out);

  RoomsOptions opt_;
  std::map<std::string, Room> rooms_;       // by room key
  std::map<uint64_t, std::string> member_;  // connection -> room key
};

// The "error" envelope with `code` and `message`.
Envelope ErrorEnvelope(std::string code, std::string message);

}  // namespace plovik::signaling::testing

#endif  // PLOVIK_SIGNALING_TESTING_ROOMS_H_
