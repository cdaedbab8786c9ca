// Text helpers shared by log lines and error texts: duration texts, quoting with
// backslash escapes, and the byte-size format.
#ifndef PLOVIK_BASE_TEXT_H_
#define PLOVIK_BASE_TEXT_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace plovik {

// Rounds `d` to a multiple of `unit`, halves away from zero.
std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit);

// The shortest decimal text of `d` with a unit: "ns" below 1µs, "µs" below 1ms, "ms"
// below 1s, else hours, minutes and seconds ("1.5s", "2m3.004s", "1h0m0s"); trailing
// fraction zeros dropped; zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// FormatDuration of `d` rounded to the nearest microsecond ("41.237ms").
std::string FormatDurationUs(std::chrono::nanoseconds d);

// `s` in double quotes with backslash escapes for quotes, backslashes and
// non-printable characters (\n, \t, \x00, \u00ad, ...); invalid UTF-8 bytes as \xNN.
std::string Quote(std::string_view s);

// "%dB" below 1024; else "%.1f" with KB, MB, GB, TB, PB.
std::string FormatBytes(uint64_t n);

// ASCII lower-case copy.
std::string ToLowerAscii(std::string_view s);
// `s` without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view s);
// Case-insensitive (ASCII) equality.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace plovik

#endif  // PLOVIK_BASE_TEXT_H_
