// The identify message (/ipfs/id/1.0.0 and its push variant) and its protobuf coding.
#ifndef PLOVIK_P2P_HOST_IDENTIFY_MESSAGE_H_
#define PLOVIK_P2P_HOST_IDENTIFY_MESSAGE_H_

#include <optional>
#include <string>
#include <vector>

#include "p2p/core/varint.h"

namespace plovik::p2p {

inline constexpr std::size_t kMaxIdentifyMessage = 8 << 10;

struct IdentifyMessage {
  std::optional<Bytes> public_key;  // PublicKey protobuf
  std::vector<Bytes> listen_addrs;  // binary multiaddrs
  std::vector<std::string> protocols;
  std::optional<Bytes> observed_addr;
  std::optional<std::string> protocol_version;
  std::optional<std::string> agent_version;
  std::optional<Bytes> signed_peer_record;
};

Bytes EncodeIdentify(const IdentifyMessage& m);
// Decodes one message into `into`, merging: repeated fields append, scalars overwrite.
// Errors: "identify: ..." for malformed protobuf.
Status MergeIdentify(IdentifyMessage& into, std::span<const uint8_t> in);

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_HOST_IDENTIFY_MESSAGE_H_
