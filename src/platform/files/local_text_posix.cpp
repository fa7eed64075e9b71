/*
 * Text needs no conversion here: both directions copy the bytes unchanged, and ToCodePage never
 * returns nullopt.
 */
#include "files/LocalText.h"

namespace tkr::platform {

TextFileStyle LocalTextStyle() { return {.LineBreak = "\n", .ByteOrderMark = false, .CodePage = false}; }

std::string FromCodePage(std::string_view text) { return std::string(text); }

std::optional<std::string> ToCodePage(std::string_view utf8) { return std::string(utf8); }

}  // namespace tkr::platform
