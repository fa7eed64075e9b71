/*
 * Converts between UTF-8 and the system's ANSI code page by way of UTF-16, which the system's
 * conversion calls have on one side. Reading a code page is lenient and yields an empty string
 * when it fails, while writing one is strict and yields nullopt rather than altered text.
 */
#include "files/LocalText.h"

#include <windows.h>

#include <climits>

namespace tkr::platform {

namespace {

std::optional<std::wstring> Wide(UINT codePage, DWORD flags, std::string_view text) {
    // The system call rejects a length of zero, so empty text is answered here, which keeps it
    // apart from a failure.
    if (text.empty()) return std::wstring();
    if (text.size() > INT_MAX) return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), n);
    return wide;
}

}  // namespace

TextFileStyle LocalTextStyle() { return {.LineBreak = "\r\n", .ByteOrderMark = true, .CodePage = true}; }

std::string FromCodePage(std::string_view text) {
    const std::wstring wide = Wide(CP_ACP, 0, text).value_or(std::wstring());
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::optional<std::string> ToCodePage(std::string_view utf8) {
    const auto wide = Wide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
    if (!wide) return std::nullopt;
    if (wide->empty()) return std::string();
    const int size = static_cast<int>(wide->size());
    // No best fit: "ü" must not quietly become "u" in a path.
    BOOL lost = FALSE;
    // This call only measures, but it already sets `lost` when a character has no place in the
    // code page, and that refuses the whole text.
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide->data(), size, nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost) return std::nullopt;
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide->data(), size, text.data(), n, nullptr, &lost);
    return text;
}

}  // namespace tkr::platform
