// Message framing between host and viewer: a type byte, a big-endian 32-bit payload
// length and the payload. `WriteMsg` sends one message in a single Write; `ReadMsg`
// reads one back. Also the message type numbers and their names in log lines.
#ifndef PLOVIK_PROTOCOL_FRAMING_H_
#define PLOVIK_PROTOCOL_FRAMING_H_

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "protocol/stream.h"

namespace plovik::protocol {

// Message types. Types 9, 10, 12, 18, 19, 20 and 22 are unassigned.
inline constexpr uint8_t kMsgFrame = 1;             // h->v, screen stream
inline constexpr uint8_t kMsgMouse = 2;             // v->h
inline constexpr uint8_t kMsgKey = 3;               // v->h
inline constexpr uint8_t kMsgText = 4;              // v->h, input-method text
inline constexpr uint8_t kMsgScroll = 5;            // v->h
inline constexpr uint8_t kMsgCursor = 6;            // h->v, one shape byte
inline constexpr uint8_t kMsgClipboard = 7;         // both ways
inline constexpr uint8_t kMsgPing = 8;              // v->h keepalive, empty
inline constexpr uint8_t kMsgKeyframeRequest = 11;  // v->h, empty
inline constexpr uint8_t kMsgClientOS = 13;         // v->h, "linux"
inline constexpr uint8_t kMsgClipboardPull = 14;    // h->v, empty
inline constexpr uint8_t kMsgDisplayInfo = 15;      // h->v
inline constexpr uint8_t kMsgViewport = 16;         // v->h
inline constexpr uint8_t kMsgHostOS = 17;           // h->v, first message of a session
inline constexpr uint8_t kMsgCodecCaps = 21;        // v->h
inline constexpr uint8_t kMsgModifiers = 23;        // v->h
inline constexpr uint8_t kMsgKeepalive = 24;        // v->h, treated like Ping
inline constexpr uint8_t kMsgHostProfile = 25;      // h->v

// Size of the frame header and the largest payload (128 MiB), valid both ways.
inline constexpr size_t kHeaderSize = 5;
inline constexpr uint32_t kMaxPayload = 134217728;

struct MsgHeader {
  uint8_t type = 0;
  uint32_t length = 0;
};

struct Msg {
  uint8_t type = 0;
  Bytes payload;
};

// Writes one framed message with a single `w.Write` of 5 + payload bytes, so that
// writers sharing a stream never interleave. Safe from any task; the staging buffer
// comes from a process-wide pool. Errors: "payload too large" (nothing written, the
// stream stays usable) above `kMaxPayload`, else the Write error unchanged.
Status WriteMsg(Writer& w, uint8_t type, std::span<const uint8_t> payload);

// Reads exactly the 5 header bytes. Reader errors come back unchanged (`kEOF` before
// any byte, `kUnexpectedEOF` inside the header). A length above `kMaxPayload` is
// "message too large: %d"; the stream cannot be used after that.
Result<MsgHeader> ReadMsgHeader(Reader& r);

// Reads exactly `length` bytes into a new buffer that belongs to the caller. Memory
// grows with the bytes that actually arrive, so an announced length costs nothing
// until its data comes. Length 0 reads nothing. Errors as `ReadFull`.
Result<Bytes> ReadMsgPayload(Reader& r, uint32_t length);

// `ReadMsgHeader` then `ReadMsgPayload`; the first error ends it.
Result<Msg> ReadMsg(Reader& r);

// The viewer's name of a type in log lines: "Mouse", "Key", "Clipboard", "Ping",
// "ClientOS", "Viewport", "CodecCaps", else the decimal number.
std::string TypeLogName(uint8_t type);

}  // namespace plovik::protocol

#endif  // PLOVIK_PROTOCOL_FRAMING_H_
