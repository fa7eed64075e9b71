// The settings parser on any text: what it writes back unchanged is the
// text itself, what it writes after a change reads back the same, and a
// number it reads is the number it means.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/IniDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tkr::IniDocument document = tkr::IniDocument::Parse(text);
    if (document.Text() != text) std::abort();

    // The tool's own keys written and read back among whatever else is there.
    document.WriteString("Common", "FileName", "C:\\x\\a.bsk");
    document.WriteInteger("Common", "PortIndex", -3);
    const std::string written = document.Text();
    const tkr::IniDocument reread = tkr::IniDocument::Parse(written);
    if (reread.Text() != written) std::abort();
    if (reread.ReadInteger("common", "portindex", 0) != -3) std::abort();
    if (reread.ReadString("COMMON", "FILENAME", "") != "C:\\x\\a.bsk") std::abort();

    if (const auto number = tkr::ParseIniInteger(text)) {
        if (tkr::ParseIniInteger(std::to_string(*number)) != number) std::abort();
    }
    return 0;
}
