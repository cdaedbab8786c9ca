// multistream-select 1.0: the per-stream protocol negotiation. The initiator sends the
// header and its first proposal in one write; the responder answers each proposal with
// an echo (accept) or "na". Messages are LP(text "\n"), at most 1024 bytes.
#ifndef PLOVIK_P2P_CORE_MULTISTREAM_H_
#define PLOVIK_P2P_CORE_MULTISTREAM_H_

#include <functional>
#include <string>
#include <vector>

#include "p2p/core/network.h"

namespace plovik::p2p {

inline constexpr std::string_view kMultistreamHeader = "/multistream/1.0.0";
inline constexpr std::size_t kMaxMultistreamMessage = 1024;
inline constexpr Sentinel kProtocolNotSupported{"protocols not supported"};

// One message: LP(`text` "\n").
Bytes EncodeMultistreamMessage(std::string_view text);

// Parses one message at the start of `in`: its text without the newline and the bytes
// consumed. Errors: `kVarintTruncated` while incomplete, "multistream: ..." otherwise.
struct MultistreamMessage {
  std::string_view text;
  std::size_t size;
};
Result<MultistreamMessage> ParseMultistreamMessage(std::span<const uint8_t> in);

// Reads exactly one message from `s`, never more bytes than it holds.
Result<std::string> ReadMultistreamMessage(Stream& s);

// Initiator: proposes `protocols` in order and returns the accepted one. Errors:
// `kProtocolNotSupported` ("protocols not supported: [a b]") when every one got "na",
// "multistream: ..." for a peer that breaks the protocol, and stream errors.
Result<std::string> SelectProtocol(Stream& s, const std::vector<std::string>& protocols);

// Responder: answers proposals until `supported` accepts one, which is returned. "ls"
// gets "na". Errors: stream errors (`kEOF` when the initiator gives up) and
// "multistream: ..." for a broken header.
Result<std::string> NegotiateProtocol(Stream& s,
                                      const std::function<bool(std::string_view)>& supported);

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_CORE_MULTISTREAM_H_
