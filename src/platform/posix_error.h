#pragma once
// The system's reason for a failed POSIX call. Private to the POSIX backend
// files.

#include <cstring>
#include <string>

#include "platform/SysResult.h"

namespace tkr::platform {

inline std::string ErrnoText(int code) { return std::strerror(code); }

// "`what`: <the system's text>", with `code` kept.
inline SysResult ErrnoResult(int code, const std::string& what) {
    return SysResult::Failure(code, what.empty() ? ErrnoText(code) : what + ": " + ErrnoText(code));
}

}  // namespace tkr::platform
