/*
 * Encodes and decodes the identify message as protobuf, using field numbers 1 to 6 and 8.
 * EncodeIdentify writes only the fields that are set. MergeIdentify folds a decoded message into
 * an existing struct, so a caller can build one message from several inputs.
 */
#include "p2p/host/identify_message.h"

#include "p2p/core/protobuf.h"

namespace plovik::p2p {

Bytes EncodeIdentify(const IdentifyMessage& m) {
  pb::Writer w;
  // Optional fields are written only when set. Repeated fields emit one field per element, so an
  // empty vector writes nothing.
  if (m.public_key) w.Bytes(1, *m.public_key);
  for (const Bytes& a : m.listen_addrs)
    w.Bytes(2, a);
  for (const std::string& p : m.protocols)
    w.String(3, p);
  if (m.observed_addr) w.Bytes(4, *m.observed_addr);
  if (m.protocol_version) w.String(5, *m.protocol_version);
  if (m.agent_version) w.String(6, *m.agent_version);
  if (m.signed_peer_record) w.Bytes(8, *m.signed_peer_record);
  return w.Take();
}

Status MergeIdentify(IdentifyMessage& into, std::span<const uint8_t> in) {
  pb::Reader r(in);
  pb::Field f;
  while (r.Next(f)) {
    // Every identify field is length-delimited, so varint and fixed fields are skipped whatever
    // their number, and unknown numbers fall to the default case.
    if (f.type != pb::kBytes) continue;
    Bytes b(f.bytes.begin(), f.bytes.end());
    switch (f.number) {
      case 1:
        into.public_key = std::move(b);
        break;
      case 2:
        // Repeated fields append, so decoding into a non-empty message keeps its earlier addresses
        // and protocols.
        into.listen_addrs.push_back(std::move(b));
        break;
      case 3:
        into.protocols.emplace_back(AsString(f.bytes));
        break;
      case 4:
        into.observed_addr = std::move(b);
        break;
      case 5:
        into.protocol_version = std::string(AsString(f.bytes));
        break;
      case 6:
        into.agent_version = std::string(AsString(f.bytes));
        break;
      case 8:
        into.signed_peer_record = std::move(b);
        break;
      default:
        break;
    }
  }
  // Malformed input stops the loop, but fields read before the bad one stay merged into `into`
  // even though an error is returned.
  if (!r.status()) return r.status().error().Wrap("identify");
  return OkStatus();
}

}  // namespace plovik::p2p
