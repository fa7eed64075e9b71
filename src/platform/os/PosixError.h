#pragma once
// The system's reason for a failed POSIX call, for the platform layers' POSIX
// backend files.

#include <cstring>
#include <string>

#include "os/SysResult.h"

namespace tkr::platform {

namespace errno_detail {
// strerror_r returns the text (GNU) or fills the buffer and returns 0 (XSI),
// depending on the C library; the overloads take whichever comes back.
[[maybe_unused]] inline const char* Text(const char* text, const char*) { return text; }
[[maybe_unused]] inline const char* Text(int, const char* buffer) { return buffer; }
}  // namespace errno_detail

// Thread-safe, unlike strerror: ports fail on several threads at once.
inline std::string ErrnoText(int code) {
    char buffer[256] = "";
    return errno_detail::Text(::strerror_r(code, buffer, sizeof buffer), buffer);
}

// "`what`: <the system's text>", with `code` kept.
inline SysResult ErrnoResult(int code, const std::string& what = {}) {
    return SysResult::Failure(code, what.empty() ? ErrnoText(code) : what + ": " + ErrnoText(code));
}

}  // namespace tkr::platform
