/*
 * Device IDs are the SHA-256 of the first usable hardware address, the wall clock in nanoseconds
 * and 8 random bytes, turned into 10 letters. PINs are 8 digits taken from the secure random
 * source, with bytes that would bias the digits rejected. The validity checks trim Unicode white
 * space, then require an exact byte length and an ASCII range. Room keys trim and lower-case, so
 * typed IDs compare regardless of case and padding. A failing random source stops the program
 * instead of returning.
 */
#include "device/identity.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <time.h>

#include <fmt/format.h>
#include <net/if.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/check.h"
#include "base/unicode.h"

namespace plovik::device {
namespace {

bool AllIn(std::string_view s, size_t len, char lo, char hi) {
  if (s.size() != len) return false;
  for (char c : s) {
    if (c < lo || c > hi) return false;
  }
  return true;
}

std::string Hex(std::span<const uint8_t> b, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < b.size(); i++) {
    if (i > 0) out += sep;
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

}  // namespace

bool ValidDeviceID(std::string_view s) {
  return AllIn(TrimUnicodeSpace(s), 10, 'a', 'z');
}

bool ValidPin(std::string_view s) {
  return AllIn(TrimUnicodeSpace(s), 8, '0', '9');
}

std::string RoomKey(std::string_view room) {
  return ToLowerUnicode(TrimUnicodeSpace(room));
}

bool SameRoom(std::string_view a, std::string_view b) {
  const std::string ka = RoomKey(a);
  // An empty key never matches, so two blank room names are never the same room.
  return !ka.empty() && ka == RoomKey(b);
}

std::vector<NetInterface> ListInterfaces() {
  std::vector<NetInterface> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Only link-layer (AF_PACKET) entries carry hardware addresses. The same interface's IP
    // address entries are skipped here.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
    NetInterface n;
    n.name = a->ifa_name;
    n.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // Copies at most 8 bytes, the size of sll_addr, whatever sll_halen claims.
    n.hardware.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
    out.push_back(std::move(n));
  }
  ::freeifaddrs(list);
  return out;
}

std::string HardwareAddr(const std::vector<NetInterface>& ifs) {
  for (const NetInterface& n : ifs) {
    if (!n.loopback && !n.hardware.empty()) return Hex(n.hardware, ":");
  }
  return "unknown-mac";
}

std::string DeviceIDFrom(std::string_view hw, int64_t now_ns, std::string_view salt_hex) {
  const std::string text = fmt::format("{}-{}-{}", hw, now_ns, salt_hex);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  PLOVIK_CHECK(EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) == 1,
               "device: sha256 failed");
  std::string id(10, 'a');
  for (size_t i = 0; i < id.size(); i++)
    id[i] = static_cast<char>('a' + md[i] % 26);
  return id;
}

void SecureRandom(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  char err[256] = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0)
    ERR_error_string_n(code, err, sizeof err);
  internal::Fatal("device: secure random source: ", err);
}

std::string NewDeviceID() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds since the epoch: seconds times 10^9 plus the nanosecond part.
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  uint8_t salt[8];
  SecureRandom(salt);
  return DeviceIDFrom(HardwareAddr(ListInterfaces()), now, Hex(salt, ""));
}

int UniformDigit(const std::function<uint8_t()>& next) {
  // Bytes 0-249 map to each digit exactly 25 times. A rejected byte is dropped and the loop asks
  // for another.
  for (;;) {
    const uint8_t b = next();
    if (b < 250) return b % 10;  // 250 is the largest multiple of 10 below 256
  }
}

std::string RandomPin() {
  uint8_t buf[32];
  // Starts out "used up" so that the first call fills the buffer. 32 bytes cover the 8 digits
  // unless many bytes are rejected, in which case the buffer is refilled.
  size_t used = sizeof buf;
  auto next = [&]() -> uint8_t {
    if (used == sizeof buf) {
      SecureRandom(buf);
      used = 0;
    }
    return buf[used++];
  };
  std::string pin;
  for (int i = 0; i < 8; i++)
    pin.push_back(static_cast<char>('0' + UniformDigit(next)));
  return pin;
}

UserSession NewHostSession(bool with_pin) {
  UserSession s;
  s.Room = NewDeviceID();
  // Without a PIN, Pin stays empty and is left out of the JSON because of kOmitEmpty.
  if (with_pin) s.Pin = RandomPin();
  return s;
}

}  // namespace plovik::device
