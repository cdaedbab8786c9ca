// Device identity: the rules for device IDs (10 letters a-z) and PINs (8 digits), room
// keys for comparing typed IDs, and the making of new IDs and PINs from the secure
// random source.
#ifndef PLOVIK_DEVICE_IDENTITY_H_
#define PLOVIK_DEVICE_IDENTITY_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace plovik::device {

// The own identity. In memory the PIN is plain; the store seals it.
struct UserSession {
  std::string Room;  // the device ID
  std::string Pin;
};
constexpr auto JsonFields(json::Tag<UserSession>) {
  return json::Fields(json::Field("room", &UserSession::Room),
                      json::Field("pin", &UserSession::Pin, json::kOmitEmpty));
}

// True when `s`, trimmed of white space, is exactly 10 bytes "a" to "z".
bool ValidDeviceID(std::string_view s);
// True when `s`, trimmed of white space, is exactly 8 bytes "0" to "9" (other Unicode
// digits are refused).
bool ValidPin(std::string_view s);

// `room` trimmed and lower-cased (Unicode lower case).
std::string RoomKey(std::string_view room);
// True when the key of `a` is not empty and equals the key of `b`.
bool SameRoom(std::string_view a, std::string_view b);

// One network interface as the system lists it.
struct NetInterface {
  std::string name;
  bool loopback = false;
  std::vector<uint8_t> hardware;
};
// The interfaces in the system's order (empty when they cannot be listed).
std::vector<NetInterface> ListInterfaces();
// The first non-loopback interface's hardware address with a non-empty address as
// lower-case hex pairs joined by ":" ("52:54:00:12:34:56"), else "unknown-mac".
std::string HardwareAddr(const std::vector<NetInterface>& ifs);
// The ID for the given parts: the SHA-256 of "<hw>-<now_ns>-<salt_hex>", its first 10
// bytes each mapped to "a" + byte mod 26.
std::string DeviceIDFrom(std::string_view hw, int64_t now_ns, std::string_view salt_hex);

// Fills `out` from the secure random source; stops the program with the source's error
// when it fails (there is no sensible identity to fall back to).
void SecureRandom(std::span<uint8_t> out);

// A new device ID from this machine's hardware address, the clock and 8 random bytes.
std::string NewDeviceID();
// One uniform digit 0-9 from bytes of `next`, rejecting bytes 250-255 (no modulo bias).
int UniformDigit(const std::function<uint8_t()>& next);
// A new PIN: 8 uniform digits from the secure random source.
std::string RandomPin();
// A new identity: a new device ID, and a new PIN when `with_pin` (else an empty PIN).
UserSession NewHostSession(bool with_pin);

}  // namespace plovik::device

#endif  // PLOVIK_DEVICE_IDENTITY_H_
