// Comparison of dotted version numbers ("v1.6.0", "1.6", "1.6.0-beta").
#ifndef PLOVIK_CONFIG_VERSION_H_
#define PLOVIK_CONFIG_VERSION_H_

#include <string_view>

namespace plovik::config {

// True when version `a` is lower than version `b`; false when either does not parse.
// A version is up to three decimal parts after an optional "v" and/or "V", with any
// "-" or "+" suffix ignored; missing parts count as 0.
bool VersionLess(std::string_view a, std::string_view b);

}  // namespace plovik::config

#endif  // PLOVIK_CONFIG_VERSION_H_
