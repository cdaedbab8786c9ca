// Tells a failure while reading a response body from a failure before any response:
// `http::Do` marks its error with `kBodyReadFailed` once the final response's headers
// have arrived (a cut connection, a time-out or a cancellation during the body).
#ifndef PLOVIK_BASE_HTTP_BODY_ERROR_H_
#define PLOVIK_BASE_HTTP_BODY_ERROR_H_

#include "base/error.h"

namespace plovik::http {

inline constexpr Sentinel kBodyReadFailed{"http: reading the response body"};

}  // namespace plovik::http

#endif  // PLOVIK_BASE_HTTP_BODY_ERROR_H_
