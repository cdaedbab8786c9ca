// Standard Base64 (RFC 4648 alphabet) with or without "=" padding.
#ifndef PLOVIK_BASE_BASE64_H_
#define PLOVIK_BASE_BASE64_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace plovik {

// The Base64 text of `data`; with `pad` the last group is filled with "=".
std::string Base64Encode(std::span<const uint8_t> data, bool pad = true);

// Decodes `text`. With `pad` the text must be padded to whole groups, without it any
// "=" is refused. Line breaks (\r, \n) are skipped; unused low bits of the last group
// are ignored. Error: "illegal base64 data at input byte N".
Result<std::vector<uint8_t>> Base64Decode(std::string_view text, bool pad = true);

}  // namespace plovik

#endif  // PLOVIK_BASE_BASE64_H_
