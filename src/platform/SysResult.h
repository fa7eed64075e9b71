#pragma once
// The outcome of an operating-system call: success, or the system's error
// code together with the system's own text for it, so that nothing of the
// reason is lost on the way up.

#include <string>
#include <utility>

namespace tkr::platform {

class SysResult {
public:
    SysResult() = default;  // success

    // `code` 0 is not a failure code; it is turned into -1.
    static SysResult Failure(int code, std::string message) {
        SysResult result;
        result.code_ = code == 0 ? -1 : code;
        result.message_ = std::move(message);
        return result;
    }

    bool Ok() const { return code_ == 0; }
    int Code() const { return code_; }
    const std::string& Message() const { return message_; }

    // "message (code N)"; empty on success.
    std::string Text() const {
        if (Ok()) return {};
        return message_ + " (code " + std::to_string(code_) + ")";
    }

private:
    int code_ = 0;
    std::string message_;
};

}  // namespace tkr::platform
