/*
 * Converts multiaddrs between text, binary and a list of components. Each protocol has one row in
 * kProtos giving its code, name and value kind, and the kind decides how a value is parsed from
 * text, printed, sized in binary and validated. Parse and FromBytes both validate into components
 * and finish through FromComponents, whose Rebuild derives bytes_. Equality and ordering compare
 * bytes_. Every transform copies the component list and rebuilds instead of mutating.
 */
#include "p2p/core/multiaddr.h"

#include <charconv>

#include <arpa/inet.h>

#include "p2p/core/multibase.h"

namespace plovik::p2p {
namespace {

// kNone carries no value. kIP4, kIP6 and kPort have fixed binary sizes of 4, 16 and 2 bytes.
// kString, kPeer and kMultibase are length-prefixed in binary.
enum class Kind { kNone, kIP4, kIP6, kPort, kString, kPeer, kMultibase };

struct Proto {
  uint32_t code;
  std::string_view name;
  Kind kind;
};

// Lookups scan in order and return the first match, so each code and each name must appear once. A
// row here is what makes a protocol parseable at all.
constexpr Proto kProtos[] = {
    {kP_IP4, "ip4", Kind::kIP4},
    {kP_TCP, "tcp", Kind::kPort},
    {kP_UDP, "udp", Kind::kPort},
    {kP_IP6, "ip6", Kind::kIP6},
    {kP_IP6ZONE, "ip6zone", Kind::kString},
    {kP_DNS, "dns", Kind::kString},
    {kP_DNS4, "dns4", Kind::kString},
    {kP_DNS6, "dns6", Kind::kString},
    {kP_DNSADDR, "dnsaddr", Kind::kString},
    {kP_P2P, "p2p", Kind::kPeer},
    {kP_CIRCUIT, "p2p-circuit", Kind::kNone},
    {kP_QUIC, "quic", Kind::kNone},
    {kP_QUIC_V1, "quic-v1", Kind::kNone},
    {kP_TLS, "tls", Kind::kNone},
    {kP_NOISE, "noise", Kind::kNone},
    {kP_WS, "ws", Kind::kNone},
    {kP_WSS, "wss", Kind::kNone},
    {kP_WEBTRANSPORT, "webtransport", Kind::kNone},
    {kP_CERTHASH, "certhash", Kind::kMultibase},
};

const Proto* ByCode(uint64_t code) {
  for (const Proto& p : kProtos) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

const Proto* ByName(std::string_view name) {
  // "ipfs" is accepted only on input. It resolves to the p2p row, so output always prints "p2p".
  if (name == "ipfs") return ByCode(kP_P2P);
  for (const Proto& p : kProtos) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// These must be exactly the kinds handled by the default branch in FromBytes, or Rebuild and
// FromBytes would disagree on the binary layout.
bool IsVariable(Kind k) {
  return k == Kind::kString || k == Kind::kPeer || k == Kind::kMultibase;
}

// Validates a binary value of a known protocol.
Status CheckValue(const Proto& p, std::span<const uint8_t> v) {
  // Shared by FromBytes and by the string branch of ValueFromText, so text and binary input reject
  // the same string values.
  switch (p.kind) {
    case Kind::kNone:
      return OkStatus();
    case Kind::kIP4:
      if (v.size() != 4) return Errorf("multiaddr: bad ip4 value");
      return OkStatus();
    case Kind::kIP6:
      if (v.size() != 16) return Errorf("multiaddr: bad ip6 value");
      return OkStatus();
    case Kind::kPort:
      if (v.size() != 2) return Errorf("multiaddr: bad {} port", p.name);
      return OkStatus();
    case Kind::kString:
      if (v.empty()) return Errorf("multiaddr: empty {} value", p.name);
      for (uint8_t c : v) {
        // A '/' would split the value when printed, so ToString output would no longer parse back
        // to the same address.
        if (c == '/' || c == 0) return Errorf("multiaddr: bad character in {} value", p.name);
      }
      return OkStatus();
    case Kind::kPeer:
      if (Result<PeerId> id = PeerId::FromBytes(v); !id) return id.error().Wrap("multiaddr");
      return OkStatus();
    case Kind::kMultibase:
      if (v.empty()) return Errorf("multiaddr: empty {} value", p.name);
      return OkStatus();
  }
  return OkStatus();
}

Result<Bytes> ValueFromText(const Proto& p, std::string_view s) {
  switch (p.kind) {
    case Kind::kNone:
      return Bytes{};
    case Kind::kIP4: {
      Bytes out(4);
      // inet_pton needs a NUL-terminated string, hence the copy. It rejects incomplete forms such
      // as "1.2.3".
      if (inet_pton(AF_INET, std::string(s).c_str(), out.data()) != 1) {
        return Errorf("multiaddr: bad ip4 address {:?}", s);
      }
      return out;
    }
    case Kind::kIP6: {
      Bytes out(16);
      if (inet_pton(AF_INET6, std::string(s).c_str(), out.data()) != 1) {
        return Errorf("multiaddr: bad ip6 address {:?}", s);
      }
      return out;
    }
    case Kind::kPort: {
      unsigned port = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
      // from_chars into an unsigned rejects a leading '-' and non-digits. The end check rejects
      // "1a", and empty input is tested separately. The value is stored big-endian: 4001 = 15·256
      // + 161 gives 0x0f 0xa1.
      if (s.empty() || ec != std::errc() || end != s.data() + s.size() || port > 65535) {
        return Errorf("multiaddr: bad {} port {:?}", p.name, s);
      }
      return Bytes{static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    }
    case Kind::kString: {
      Bytes out(s.begin(), s.end());
      if (Status st = CheckValue(p, out); !st) return st.error();
      return out;
    }
    case Kind::kPeer: {
      Result<PeerId> id = PeerId::Parse(s);
      if (!id) return id.error().Wrap("multiaddr");
      // Only the PeerId bytes are kept, so any accepted text form of the ID prints back in base58.
      return id->bytes();
    }
    case Kind::kMultibase: {
      // Any supported multibase is accepted, but ValueToText always prints lowercase base32 with
      // the 'b' prefix.
      Result<Bytes> b = DecodeMultibase(s);
      if (!b) return b.error().Wrap("multiaddr");
      if (b->empty()) return Errorf("multiaddr: empty {} value", p.name);
      return b;
    }
  }
  return Errorf("multiaddr: unknown value kind");
}

// Relies on values already having the sizes CheckValue enforces; inet_ntop reads 4 or 16 bytes,
// and the port case reads v[0] and v[1].
std::string ValueToText(const Proto& p, const Bytes& v) {
  switch (p.kind) {
    case Kind::kNone:
      return {};
    case Kind::kIP4:
    case Kind::kIP6: {
      char buf[INET6_ADDRSTRLEN] = {};
      inet_ntop(p.kind == Kind::kIP4 ? AF_INET : AF_INET6, v.data(), buf, sizeof buf);
      return buf;
    }
    case Kind::kPort:
      return std::to_string(v[0] << 8 | v[1]);
    case Kind::kString:
      return std::string(AsString(v));
    case Kind::kPeer:
      return EncodeBase58(v);
    case Kind::kMultibase:
      return "b" + EncodeBase32(v);
  }
  return {};
}

}  // namespace

// "unknown" can appear only for components built through FromComponents with a code missing from
// kProtos.
std::string_view Component::name() const {
  const Proto* p = ByCode(code);
  return p ? p->name : std::string_view("unknown");
}

std::string Component::ValueString() const {
  const Proto* p = ByCode(code);
  return p ? ValueToText(*p, value) : std::string();
}

Result<Multiaddr> Multiaddr::Parse(std::string_view text) {
  if (text.empty() || text[0] != '/')
    return Errorf("multiaddr: {:?} does not begin with '/'", text);
  std::vector<Component> comps;
  std::size_t pos = 1;
  while (pos < text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(pos, end - pos);
    if (name.empty()) return Errorf("multiaddr: empty protocol name in {:?}", text);
    const Proto* p = ByName(name);
    if (!p) return Errorf("multiaddr: unknown protocol {:?}", name);
    pos = end + 1;
    Component c;
    c.code = p->code;
    if (p->kind != Kind::kNone) {
      // pos passes the end only when the name ran to the end of the text, as in "/ip4". An empty
      // final segment, as in "/ip4/", is passed on and rejected by the kind's parser.
      if (pos > text.size()) return Errorf("multiaddr: missing value for {}", p->name);
      end = text.find('/', pos);
      if (end == std::string_view::npos) end = text.size();
      Result<Bytes> v = ValueFromText(*p, text.substr(pos, end - pos));
      if (!v) return v.error();
      c.value = std::move(*v);
      pos = end + 1;
    }
    comps.push_back(std::move(c));
  }
  // Reached for "/" alone.
  if (comps.empty()) return Errorf("multiaddr: no components in {:?}", text);
  return FromComponents(std::move(comps));
}

Result<Multiaddr> Multiaddr::FromBytes(std::span<const uint8_t> in) {
  std::vector<Component> comps;
  while (!in.empty()) {
    Result<Uvarint> code = DecodeUvarint(in);
    if (!code) return code.error().Wrap("multiaddr: protocol code");
    in = in.subspan(code->size);
    const Proto* p = ByCode(code->value);
    if (!p) return Errorf("multiaddr: unknown protocol code {}", code->value);
    Component c;
    c.code = p->code;
    std::size_t n = 0;
    switch (p->kind) {
      case Kind::kNone:
        break;
      case Kind::kIP4:
        n = 4;
        break;
      case Kind::kIP6:
        n = 16;
        break;
      case Kind::kPort:
        n = 2;
        break;
      // The variable kinds: a varint length precedes the value.
      default: {
        Result<Uvarint> len = DecodeUvarint(in);
        if (!len) return len.error().Wrap("multiaddr: value length");
        in = in.subspan(len->size);
        // Compared as 64-bit before the cast to size_t, so a huge declared length is rejected
        // instead of being truncated.
        if (len->value > in.size()) return Errorf("multiaddr: {} value runs past the end", p->name);
        n = static_cast<std::size_t>(len->value);
      }
    }
    // Catches fixed-size values cut short, for example ip4 with two bytes left.
    if (n > in.size()) return Errorf("multiaddr: {} value runs past the end", p->name);
    c.value.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    in = in.subspan(n);
    // Rejects values that have the right shape but bad content, such as an empty dns4 name or a
    // p2p value that is not a valid peer ID.
    if (Status st = CheckValue(*p, c.value); !st) return st.error();
    comps.push_back(std::move(c));
  }
  // Empty input is an error, so FromBytes and Parse never return an empty address; FromComponents
  // and the default constructor can.
  if (comps.empty()) return Errorf("multiaddr: empty");
  return FromComponents(std::move(comps));
}

Multiaddr Multiaddr::FromComponents(std::vector<Component> components) {
  Multiaddr m;
  m.components_ = std::move(components);
  m.Rebuild();
  return m;
}

// Fixed-size kinds, and codes missing from kProtos, are written raw with no length prefix;
// variable kinds go through AppendLP.
void Multiaddr::Rebuild() {
  bytes_.clear();
  for (const Component& c : components_) {
    AppendUvarint(bytes_, c.code);
    const Proto* p = ByCode(c.code);
    if (p && IsVariable(p->kind)) {
      AppendLP(bytes_, c.value);
    } else {
      bytes_.insert(bytes_.end(), c.value.begin(), c.value.end());
    }
  }
}

std::string Multiaddr::ToString() const {
  std::string out;
  for (const Component& c : components_) {
    out += '/';
    out += c.name();
    // kNone components have empty values, so they print as a bare "/name".
    if (!c.value.empty()) {
      out += '/';
      out += c.ValueString();
    }
  }
  return out;
}

Multiaddr Multiaddr::Encapsulate(const Multiaddr& other) const {
  std::vector<Component> comps = components_;
  comps.insert(comps.end(), other.components_.begin(), other.components_.end());
  return FromComponents(std::move(comps));
}

Multiaddr Multiaddr::Encapsulate(Component c) const {
  std::vector<Component> comps = components_;
  comps.push_back(std::move(c));
  return FromComponents(std::move(comps));
}

Multiaddr Multiaddr::DecapsulateLast(uint32_t code) const {
  // Scans from the end; the `i-- > 0` form stops at index 0 without unsigned wraparound. On
  // ".../udp/4001/quic-v1" with kP_QUIC_V1, i is 4 and the first four components are kept.
  for (std::size_t i = components_.size(); i-- > 0;) {
    if (components_[i].code == code) {
      return FromComponents(
          {components_.begin(), components_.begin() + static_cast<std::ptrdiff_t>(i)});
    }
  }
  return *this;
}

bool Multiaddr::Has(uint32_t code) const {
  for (const Component& c : components_) {
    if (c.code == code) return true;
  }
  return false;
}

std::optional<std::string> Multiaddr::ValueFor(uint32_t code) const {
  for (const Component& c : components_) {
    if (c.code == code) return c.ValueString();
  }
  return std::nullopt;
}

std::optional<PeerId> Multiaddr::TrailingPeerId() const {
  if (components_.empty() || components_.back().code != kP_P2P) return std::nullopt;
  // A p2p value that does not decode as a PeerId also yields nullopt. This can happen only for
  // components built directly.
  Result<PeerId> id = PeerId::FromBytes(components_.back().value);
  if (!id) return std::nullopt;
  return *id;
}

Multiaddr Multiaddr::WithoutTrailingPeerId() const {
  if (components_.empty() || components_.back().code != kP_P2P) return *this;
  return FromComponents({components_.begin(), components_.end() - 1});
}

Component P2PComponent(const PeerId& id) {
  return Component{kP_P2P, id.bytes()};
}

Result<AddrInfo> AddrInfo::FromMultiaddr(const Multiaddr& a) {
  std::optional<PeerId> id = a.TrailingPeerId();
  if (!id) return Errorf("multiaddr: no peer id in {:?}", a.ToString());
  AddrInfo info{*id, {}};
  Multiaddr transport = a.WithoutTrailingPeerId();
  // "/p2p/<id>" alone leaves an empty transport, which is not added, so addrs stays empty.
  if (!transport.empty()) info.addrs.push_back(std::move(transport));
  return info;
}

}  // namespace plovik::p2p
