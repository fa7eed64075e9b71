#pragma once
// The error type that carries the text the engineer reads. Front ends show
// `what()` in their error box; an EAbort is never shown.

#include <stdexcept>
#include <string>

namespace tkr {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// The silent kind: unwinds a handler without any message box.
class EAbort : public Exception {
public:
    EAbort() : Exception("") {}
};

}  // namespace tkr
