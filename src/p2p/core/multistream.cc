/*
 * Frames and exchanges multistream-select messages: each is a uvarint length, the text and a
 * newline, and the length counts the newline. ReadMultistreamMessage takes one message off a
 * stream without reading past it. SelectProtocol (initiator) and NegotiateProtocol (responder) are
 * built on it and on EncodeMultistreamMessage. Each role first sends its header and checks the
 * peer's; then the initiator proposes one protocol at a time, and the responder echoes an accepted
 * proposal or answers "na". Bytes left on the stream after negotiation belong to the chosen
 * protocol.
 */
#include "p2p/core/multistream.h"

#include <fmt/ranges.h>

namespace plovik::p2p {
namespace {

constexpr std::string_view kNa = "na";

// Stream::Write queues all of the data or fails, so the returned count is not compared.
Status WriteAll(Stream& s, const Bytes& b) {
  Result<std::size_t> n = s.Write(b);
  if (!n) return n.error();
  return OkStatus();
}

}  // namespace

// The length covers the text plus the newline; e.g. "na" encodes as length 3, then 'n', 'a', '\n'.
Bytes EncodeMultistreamMessage(std::string_view text) {
  Bytes out;
  AppendUvarint(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
  return out;
}

Result<MultistreamMessage> ParseMultistreamMessage(std::span<const uint8_t> in) {
  Result<LPMessage> m = DecodeLP(in, kMaxMultistreamMessage);
  if (!m) {
    // A truncated prefix is passed on unwrapped, so callers that buffer input can recognise it and
    // wait for more bytes.
    if (m.error().Is(kVarintTruncated)) return m.error();
    return m.error().Wrap("multistream");
  }
  if (m->body.empty() || m->body.back() != '\n')
    return Errorf("multistream: message without newline");
  return MultistreamMessage{AsString(m->body.first(m->body.size() - 1)), m->size};
}

Result<std::string> ReadMultistreamMessage(Stream& s) {
  // Byte by byte for the length, then exactly the body: bytes after the message belong
  // to the negotiated protocol.
  uint8_t head[10];
  std::size_t n = 0;
  for (;;) {
    // A uvarint is at most 10 bytes; ten bytes that still do not form one mean a corrupt prefix.
    if (n == sizeof head) return Errorf("multistream: bad length prefix");
    if (Status st = ReadFull(s, std::span(head + n, 1)); !st) return st.error();
    ++n;
    // Decoding is retried after every byte, and kVarintTruncated only means more prefix bytes are
    // needed, so the loop goes on.
    Result<Uvarint> len = DecodeUvarint(std::span(head, n));
    if (len) {
      // Zero is rejected because even an empty text needs its newline; the cap bounds the
      // allocation below to 1024 bytes.
      if (len->value == 0 || len->value > kMaxMultistreamMessage) {
        return Errorf("multistream: message of {} bytes", len->value);
      }
      std::string body(static_cast<std::size_t>(len->value), '\0');
      Status st = ReadFull(s, std::span(reinterpret_cast<uint8_t*>(body.data()), body.size()));
      if (!st) return st.error();
      if (body.back() != '\n') return Errorf("multistream: message without newline");
      body.pop_back();
      return body;
    }
    if (!len.error().Is(kVarintTruncated)) return len.error().Wrap("multistream");
  }
}

Result<std::string> SelectProtocol(Stream& s, const std::vector<std::string>& protocols) {
  if (protocols.empty()) return Errorf("multistream: no protocols to propose");
  // The header and the first proposal go out in a single write; later proposals are sent one at a
  // time, each only after the previous one got "na".
  Bytes first = EncodeMultistreamMessage(kMultistreamHeader);
  const Bytes proposal = EncodeMultistreamMessage(protocols[0]);
  first.insert(first.end(), proposal.begin(), proposal.end());
  if (Status st = WriteAll(s, first); !st) return st.error();
  Result<std::string> header = ReadMultistreamMessage(s);
  if (!header) return header.error();
  if (*header != kMultistreamHeader) return Errorf("multistream: unexpected header {:?}", *header);
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    if (i > 0) {
      if (Status st = WriteAll(s, EncodeMultistreamMessage(protocols[i])); !st) return st.error();
    }
    Result<std::string> answer = ReadMultistreamMessage(s);
    if (!answer) return answer.error();
    // An exact echo accepts, "na" moves on to the next proposal, and any other answer is a
    // protocol error.
    if (*answer == protocols[i]) return *answer;
    if (*answer != kNa)
      return Errorf("multistream: unexpected answer {:?} to {:?}", *answer, protocols[i]);
  }
  return Error(kProtocolNotSupported,
               fmt::format("{}: [{}]", kProtocolNotSupported.text, fmt::join(protocols, " ")));
}

Result<std::string> NegotiateProtocol(Stream& s,
                                      const std::function<bool(std::string_view)>& supported) {
  // Our header goes out at once; both headers may cross.
  if (Status st = WriteAll(s, EncodeMultistreamMessage(kMultistreamHeader)); !st) return st.error();
  Result<std::string> header = ReadMultistreamMessage(s);
  if (!header) return header.error();
  if (*header != kMultistreamHeader) return Errorf("multistream: unexpected header {:?}", *header);
  for (;;) {
    Result<std::string> proposal = ReadMultistreamMessage(s);
    if (!proposal) return proposal.error();
    // "ls" and "na" are never accepted even if `supported` would say yes; they and any unsupported
    // proposal get "na". The loop ends only on an acceptance or a read error.
    if (*proposal != "ls" && *proposal != kNa && supported(*proposal)) {
      if (Status st = WriteAll(s, EncodeMultistreamMessage(*proposal)); !st) return st.error();
      return *proposal;
    }
    if (Status st = WriteAll(s, EncodeMultistreamMessage(kNa)); !st) return st.error();
  }
}

}  // namespace plovik::p2p
