#pragma once
// The system's text for an errno value, for the POSIX backend files only.

#include <cstring>
#include <string>

#include "platform/SysResult.h"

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

inline SysResult ErrnoResult(int code) { return SysResult::Failure(code, ErrnoText(code)); }

}  // namespace tkr::platform
