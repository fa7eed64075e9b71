#pragma once
// Text files as this system's own programs write them. Windows programs end
// lines with CR LF and, for UTF-8, begin with a byte order mark; a file
// without one is in the system's 8-bit code page (the ANSI code page).
// POSIX ends lines with LF and has no code page to convert from: a file's
// bytes are used as they are, as paths are bytes there.

#include <optional>
#include <string>
#include <string_view>

namespace tkr::platform {

struct TextFileStyle {
    std::string_view LineBreak;  // for a new file
    bool ByteOrderMark = false;  // a new file begins with one
    bool CodePage = false;       // a file without a byte order mark is in the system's code page
};
TextFileStyle LocalTextStyle();

// The system's code page to UTF-8 and back; where there is none, the bytes
// as they are. ToCodePage gives nothing for text that has no place in it
// (or that is not UTF-8), rather than a stand-in character.
std::string FromCodePage(std::string_view text);
std::optional<std::string> ToCodePage(std::string_view utf8);

}  // namespace tkr::platform
