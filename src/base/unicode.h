// Unicode-aware helpers on UTF-8 text: trimming Unicode white space and simple
// lower-casing of every code point. Invalid UTF-8 bytes become U+FFFD when a text is
// rewritten.
#ifndef PLOVIK_BASE_UNICODE_H_
#define PLOVIK_BASE_UNICODE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace plovik {

// Decodes the UTF-8 sequence at `s[i]` (i < s.size()): the code point and its length,
// or -1 and 1 for an invalid or truncated sequence.
std::pair<int32_t, int> DecodeUtf8(std::string_view s, size_t i);

// Appends the UTF-8 encoding of `r` (U+FFFD for values that are not scalar values).
void AppendUtf8(std::string& out, int32_t r);

// True for code points with the Unicode White_Space property.
bool IsUnicodeSpace(int32_t r);

// `s` without leading and trailing Unicode white space (ASCII blanks, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimUnicodeSpace(std::string_view s);

// Every code point mapped to its simple lower case; invalid bytes become U+FFFD.
std::string ToLowerUnicode(std::string_view s);

}  // namespace plovik

#endif  // PLOVIK_BASE_UNICODE_H_
