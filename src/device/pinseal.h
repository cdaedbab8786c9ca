// PIN sealing: PINs and the account token are stored and uploaded as "plv1:" followed
// by unpadded standard Base64 of a 12-byte nonce, the AES-256-GCM ciphertext and the
// 16-byte tag. The key is a setting (build setting PLOVIK_PIN_SEAL_KEY) that every
// installation of a deployment shares, so its stores and account lists open anywhere.
#ifndef PLOVIK_DEVICE_PINSEAL_H_
#define PLOVIK_DEVICE_PINSEAL_H_

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace plovik::device {

inline constexpr std::string_view kSealPrefix = "plv1:";

using SealKey = std::array<uint8_t, 32>;

// The key compiled into this build.
const SealKey& DefaultSealKey();
// The key in use (the default unless replaced); safe from any thread.
SealKey CurrentSealKey();
void SetSealKey(const SealKey& key);

// True when `s`, trimmed, begins with "plv1:".
bool IsEncryptedPin(std::string_view s);

// The sealed form of the trimmed `pin` with the current key and a fresh nonce. An empty
// or already sealed text comes back trimmed and unchanged. Error
// "device: seal pin: <cause>" when the cipher or the random source fails; the plain PIN
// is then never returned, so nothing is written in the clear.
Result<std::string> EncryptPin(std::string_view pin);

// The plain text of a sealed `s` (current key). A trimmed text without the prefix
// passes through; bad Base64, a short or foreign text gives an empty text.
std::string DecryptPin(std::string_view s);

// The sealing and opening steps with an explicit key and nonce source, for
// `EncryptPin`/`DecryptPin` and their tests.
using NonceSource = std::function<Status(std::span<uint8_t>)>;
Result<std::string> SealWith(const SealKey& key, std::string_view plain, const NonceSource& nonce);
std::string OpenWith(const SealKey& key, std::string_view s);

}  // namespace plovik::device

#endif  // PLOVIK_DEVICE_PINSEAL_H_
