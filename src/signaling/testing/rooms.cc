/*
 * Holds the rooms of the test signalling server and turns each event of a connection into a list
 * of (connection, envelope) pairs to send. OnEnvelope dispatches on the envelope type: joins go
 * through Join to JoinHost or JoinClient, address lists go through Forward, and leaves and
 * disconnects go through Leave. Two maps are kept in step: rooms_ from room key to host, PIN,
 * creation time and viewers, and member_ from connection to room key. Each path that adds or
 * removes a room member updates both. Nothing here sends anything; the caller delivers the
 * returned list in order.
 */
#include "signaling/testing/rooms.h"

#include <algorithm>

#include "device/identity.h"

namespace plovik::signaling::testing {
namespace {

// Compares without an early exit, so that the time taken says nothing about the PIN.
bool SamePin(const std::string& a, const std::string& b) {
  // A length difference starts `diff` at 1, so "1234" against "12345" is refused even though the
  // first four bytes match.
  unsigned diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Only `Type`, `PeerReady` and `ClientID` are set; an empty client ID is used for the answer that
// goes to a viewer.
Envelope Joined(bool ready, std::string client_id) {
  Envelope e;
  e.Type = "joined";
  e.PeerReady = ready;
  e.ClientID = std::move(client_id);
  return e;
}

// The host leaving sends this with an empty client ID; a viewer leaving sends it to the host with
// that viewer's ID.
Envelope PeerGone(std::string client_id) {
  Envelope e;
  e.Type = "leave";
  e.ClientID = std::move(client_id);
  e.Message = "peer disconnected";
  return e;
}

}  // namespace

Envelope ErrorEnvelope(std::string code, std::string message) {
  Envelope e;
  e.Type = "error";
  e.Code = std::move(code);
  e.Message = std::move(message);
  return e;
}

// Unknown types, and "warmup" when no rejection is configured, leave `out` empty.
std::vector<Outgoing> Rooms::OnEnvelope(uint64_t conn, const Envelope& e, Clock::time_point now) {
  std::vector<Outgoing> out;
  if (e.Type == "join") {
    Join(conn, e, now, out);
  } else if (e.Type == "libp2p_addrs") {
    Forward(conn, e, out);
  } else if (e.Type == "leave") {
    Leave(conn, out);
  } else if (e.Type == "upgrade") {
    Envelope v;
    v.Type = "upgrade";
    v.Version = opt_.version;
    out.push_back({conn, v});
  } else if (e.Type == "warmup") {
    if (opt_.reject_warmup) {
      out.push_back({conn, ErrorEnvelope(opt_.reject_warmup->first, opt_.reject_warmup->second)});
    }
  }
  // "connected", "client_rejoin" answers and unknown types are only recorded.
  return out;
}

std::vector<Outgoing> Rooms::OnDisconnect(uint64_t conn) {
  std::vector<Outgoing> out;
  Leave(conn, out);
  return out;
}

void Rooms::Join(uint64_t conn, const Envelope& e, Clock::time_point now,
                 std::vector<Outgoing>& out) {
  // The room key is normalised here; the tests show " ABCDEFGHIJ " landing in room "abcdefghij".
  // Checks run in order: room validity, then a non-empty PIN, then role. A bad room with no PIN
  // therefore reports "invalid_room".
  const std::string key = device::RoomKey(e.Room);
  if (!device::ValidDeviceID(key)) {
    out.push_back({conn, ErrorEnvelope("invalid_room", "invalid room")});
    return;
  }
  if (e.Pin.empty()) {
    out.push_back({conn, ErrorEnvelope("pin_required", "pin required")});
    return;
  }
  if (e.Role == "host") {
    JoinHost(conn, key, e, now, out);
  } else if (e.Role == "client") {
    JoinClient(conn, key, e, now, out);
  } else {
    out.push_back({conn, ErrorEnvelope("invalid_role", "unknown role")});
  }
}

void Rooms::JoinHost(uint64_t conn, const std::string& key, const Envelope& e,
                     Clock::time_point now, std::vector<Outgoing>& out) {
  auto it = rooms_.find(key);
  // Only a different connection is refused. The same host joining again keeps the room, and its
  // creation time, but replaces the PIN.
  if (it != rooms_.end() && it->second.host && it->second.host->conn != conn) {
    out.push_back({conn, ErrorEnvelope("role_taken", "role already taken")});
    return;
  }
  // A host moving to another room first leaves the old one, which ends that room and notifies its
  // viewers.
  if (auto m = member_.find(conn); m != member_.end() && m->second != key) Leave(conn, out);
  Room& room = rooms_[key];
  if (!room.host) room.created = now;
  room.host = Member{conn, {}};
  room.pin = e.Pin;
  member_[conn] = key;
  // With no viewers the host gets one "joined" without peer_ready. Otherwise it gets one "joined"
  // per viewer, carrying that viewer's ID.
  if (room.clients.empty()) {
    out.push_back({conn, Joined(false, {})});
    return;
  }
  for (const Member& c : room.clients)
    out.push_back({conn, Joined(true, c.client_id)});
}

void Rooms::JoinClient(uint64_t conn, const std::string& key, const Envelope& e,
                       Clock::time_point now, std::vector<Outgoing>& out) {
  // Refuses a viewer whose own client ID maps to this room. In the tests, client_id "ABCDEFGHIJ"
  // is refused for room "abcdefghij".
  if (device::SameRoom(e.ClientID, key)) {
    out.push_back({conn, ErrorEnvelope("self_connect", "cannot connect to self")});
    return;
  }
  // A connection already in any room, including this one, leaves it before the new join is
  // checked, so a refused join still loses the old membership.
  if (member_.count(conn)) Leave(conn, out);
  auto it = rooms_.find(key);
  if (it == rooms_.end() || !it->second.host) {
    out.push_back({conn, ErrorEnvelope("room_not_found", "room not found")});
    return;
  }
  Room& room = it->second;
  // A zero TTL disables expiry. With a 10-minute TTL and a join 11 minutes after the host created
  // the room, 11 > 10 and the viewer is refused. Viewers already in the room stay.
  if (opt_.room_ttl > Clock::duration::zero() && now - room.created > opt_.room_ttl) {
    out.push_back({conn, ErrorEnvelope("room_expired", "room expired")});
    return;
  }
  if (!SamePin(e.Pin, room.pin)) {
    out.push_back({conn, ErrorEnvelope("pin_mismatch", "pin mismatch")});
    return;
  }
  const uint64_t host = room.host->conn;
  // The same viewer joining again: its new connection takes the old one's place and
  // the host is asked to replace the running session.
  auto same = std::find_if(room.clients.begin(), room.clients.end(), [&](const Member& m) {
    // Viewers without a client ID never match, so each of them takes a new slot.
    return !e.ClientID.empty() && m.client_id == e.ClientID;
  });
  if (same != room.clients.end()) {
    // The old connection is removed from member_, so its later disconnect finds no room and tells
    // nobody.
    member_.erase(same->conn);
    same->conn = conn;
    member_[conn] = key;
    Envelope rejoin;
    rejoin.Type = "client_rejoin";
    rejoin.Room = key;
    rejoin.ClientID = e.ClientID;
    out.push_back({host, rejoin});
    out.push_back({conn, Joined(true, {})});
    return;
  }
  // Rejoins are handled above this check, so a known viewer can come back even when the room is
  // full.
  if (room.clients.size() >= opt_.max_clients) {
    out.push_back({conn, ErrorEnvelope("room_full", "room full")});
    return;
  }
  room.clients.push_back({conn, e.ClientID});
  member_[conn] = key;
  out.push_back({host, Joined(true, e.ClientID)});
  out.push_back({conn, Joined(true, {})});
}

void Rooms::Forward(uint64_t conn, const Envelope& e, std::vector<Outgoing>& out) {
  auto m = member_.find(conn);
  // Only the room's current host may forward.
  Room* room = m == member_.end() ? nullptr : &rooms_[m->second];
  if (!room || !room->host || room->host->conn != conn) {
    out.push_back({conn, ErrorEnvelope("bad_request", "only a joined host publishes addrs")});
    return;
  }
  if (room->clients.empty()) {
    out.push_back({conn, ErrorEnvelope("peer_not_ready", "peer not connected")});
    return;
  }
  // Only type, room key, client ID and addresses are copied; other fields of the incoming envelope
  // are dropped.
  Envelope f;
  f.Type = e.Type;
  f.Room = m->second;
  f.ClientID = e.ClientID;
  f.Addrs = e.Addrs;
  bool sent = false;
  for (const Member& c : room->clients) {
    // An empty client ID sends to every viewer; otherwise only viewers with that ID receive it,
    // and no match answers the sender with "peer_not_ready".
    if (!e.ClientID.empty() && c.client_id != e.ClientID) continue;
    out.push_back({c.conn, f});
    sent = true;
  }
  if (!sent) out.push_back({conn, ErrorEnvelope("peer_not_ready", "peer not connected")});
}

void Rooms::Leave(uint64_t conn, std::vector<Outgoing>& out) {
  auto m = member_.find(conn);
  if (m == member_.end()) return;
  const std::string key = m->second;
  // The connection's entry is removed first, so a second Leave for the same connection returns at
  // once.
  member_.erase(m);
  auto it = rooms_.find(key);
  if (it == rooms_.end()) return;
  Room& room = it->second;
  if (room.host && room.host->conn == conn) {
    // The room goes with its host; its viewers are told and leave it too.
    for (const Member& c : room.clients) {
      out.push_back({c.conn, PeerGone({})});
      // Viewers lose their membership here but keep their connections; they may join again later.
      member_.erase(c.conn);
    }
    rooms_.erase(it);
    return;
  }
  auto c = std::find_if(room.clients.begin(), room.clients.end(),
                        [&](const Member& x) { return x.conn == conn; });
  if (c == room.clients.end()) return;
  const std::string id = c->client_id;
  room.clients.erase(c);
  if (room.host) out.push_back({room.host->conn, PeerGone(id)});
}

}  // namespace plovik::signaling::testing
