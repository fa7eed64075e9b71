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
    // A failure that says the line itself is gone: the far end hung up or the
    // adapter was pulled. Nothing done on that port can succeed again.
    static SysResult LineLost(int code, std::string message) {
        SysResult result = Failure(code, std::move(message));
        result.lineLost_ = true;
        return result;
    }

    bool Ok() const { return code_ == 0; }
    int Code() const { return code_; }
    const std::string& Message() const { return message_; }
    bool IsLineLost() const { return lineLost_; }

    // "message (code N)"; empty on success.
    std::string Text() const {
        if (Ok()) return {};
        return message_ + " (code " + std::to_string(code_) + ")";
    }

private:
    int code_ = 0;
    std::string message_;
    bool lineLost_ = false;
};

}  // namespace tkr::platform
