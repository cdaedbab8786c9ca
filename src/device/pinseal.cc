/*
 * Seals PINs with AES-256-GCM under a process-wide key. The key starts as the compiled-in one and
 * can be replaced under a mutex. Sealing trims the text, puts a nonce in the first 12 bytes of one
 * buffer, encrypts the PIN after it and appends the 16-byte tag, then prefixes the buffer's Base64
 * with "plv1:". Opening reverses that layout and checks the tag. EncryptPin and DecryptPin bind
 * these steps to the current key and OpenSSL's random generator.
 */
#include "device/pinseal.h"

#include <mutex>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "base/check.h"
#include "base/handle.h"
#include "base/unicode.h"

namespace plovik::device {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Each pair of hex digits, in either case, gives one byte, high nibble first; for example "1F"
// gives 31. A wrong length or any non-hex character stops the program on first use of the key.
SealKey ParseHexKey(std::string_view hex) {
  SealKey k{};
  PLOVIK_CHECK(hex.size() == 64, "device: PLOVIK_PIN_SEAL_KEY must be 64 hex digits");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < k.size(); i++) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    PLOVIK_CHECK(hi >= 0 && lo >= 0, "device: PLOVIK_PIN_SEAL_KEY must be 64 hex digits");
    k[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return k;
}

std::mutex key_mu;
// Guarded by key_mu.
SealKey& Key() {
  // Copied from the default key on first use.
  static SealKey k = DefaultSealKey();
  return k;
}

// Reports only the oldest queued OpenSSL error, then clears the queue so a later call does not
// report a stale error.
Error OpenSslError(std::string_view call) {
  char buf[256] = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0)
    ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Errorf("{}: {}", call, buf);
}

using CipherCtx = Unique<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

}  // namespace

const SealKey& DefaultSealKey() {
  static const SealKey k = ParseHexKey(PLOVIK_DEFAULT_SEAL_KEY);
  return k;
}

SealKey CurrentSealKey() {
  std::lock_guard lk(key_mu);
  return Key();
}

void SetSealKey(const SealKey& key) {
  std::lock_guard lk(key_mu);
  Key() = key;
}

bool IsEncryptedPin(std::string_view s) {
  return TrimUnicodeSpace(s).substr(0, kSealPrefix.size()) == kSealPrefix;
}

Result<std::string> SealWith(const SealKey& key, std::string_view plain, const NonceSource& nonce) {
  const std::string_view pin = TrimUnicodeSpace(plain);
  // Already sealed text is returned unchanged, so sealing twice never wraps twice. An empty PIN
  // stays empty.
  if (pin.empty() || pin.substr(0, kSealPrefix.size()) == kSealPrefix) return std::string(pin);
  // The layout is nonce, ciphertext, tag. GCM ciphertext is as long as the plain text, so an
  // 8-digit PIN gives 12 + 8 + 16 = 36 bytes, which is 48 Base64 characters.
  std::vector<uint8_t> out(kNonceSize + pin.size() + kTagSize);
  if (Status s = nonce(std::span(out.data(), kNonceSize)); !s)
    return s.error().Wrap("device: seal pin: nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return OpenSslError("EVP_CIPHER_CTX_new").Wrap("device: seal pin");
  int n = 0, fin = 0;
  // The buffer's leading nonce is the IV. EVP_aes_256_gcm's default IV length is 12 bytes,
  // matching kNonceSize, so no length is set. GCM's final step outputs no bytes, so the tag lands
  // right after the pin.size() ciphertext bytes.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &n,
                        reinterpret_cast<const unsigned char*>(pin.data()),
                        static_cast<int>(pin.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + kNonceSize + pin.size()) != 1)
    return OpenSslError("aes-256-gcm").Wrap("device: seal pin");
  return std::string(kSealPrefix) + Base64Encode(out, false);
}

std::string OpenWith(const SealKey& key, std::string_view s) {
  s = TrimUnicodeSpace(s);
  if (s.substr(0, kSealPrefix.size()) != kSealPrefix) return std::string(s);
  Result<std::vector<uint8_t>> raw = Base64Decode(s.substr(kSealPrefix.size()), false);
  // Bad Base64 gives an empty text. So does anything under 28 bytes, which is too short to hold a
  // nonce and a tag.
  if (!raw || raw->size() < kNonceSize + kTagSize) return "";
  const size_t ct_len = raw->size() - kNonceSize - kTagSize;
  std::string plain(ct_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0, fin = 0;
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  // The tag is set before DecryptFinal, which is where GCM checks it. A wrong key or an altered
  // byte fails there, and the caller gets an empty text rather than the decrypted bytes.
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), raw->data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), p, &n, raw->data() + kNonceSize, static_cast<int>(ct_len)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          raw->data() + kNonceSize + ct_len) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), p + n, &fin) == 1;
  // Clears whatever a failed open left queued, so a later OpenSslError does not pick it up.
  ERR_clear_error();
  return ok ? plain : "";
}

Result<std::string> EncryptPin(std::string_view pin) {
  return SealWith(CurrentSealKey(), pin, [](std::span<uint8_t> nonce) -> Status {
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
      return OpenSslError("RAND_bytes");
    return OkStatus();
  });
}

std::string DecryptPin(std::string_view s) {
  return OpenWith(CurrentSealKey(), s);
}

}  // namespace plovik::device
