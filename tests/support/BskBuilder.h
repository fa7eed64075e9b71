#pragma once
// Builds update file bytes from a description, so tests carry no binary files.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "image/UpdateImage.h"
#include "support/TempDir.h"

namespace tkr::test {

struct BskBuilder {
    std::string Magic = std::string("BOOT_FILE\0", 10);
    std::uint16_t RecordSize = 8 + 2 * 4;
    std::uint8_t HardwareMajor = 2;
    std::uint16_t HardwareMinor = 300;
    std::vector<std::uint16_t> Hardware{7};
    std::vector<std::uint16_t> Software{0x1A2B};
    std::vector<TVarLoadPage> Pages;
    std::optional<std::uint16_t> PageCountField;      // default: Pages.size()
    std::optional<std::uint16_t> HardwareCountField;  // default: Hardware.size()
    std::optional<std::size_t> TotalSize;             // cut or zero-pad to this length

    // Adds `count` pages whose header and words are derived from their number.
    BskBuilder& WithPages(int count, int words) {
        for (int k = 0; k < count; ++k) {
            TVarLoadPage page;
            for (int i = 0; i < 8; ++i) page.Header[i] = static_cast<std::uint8_t>(k * 16 + i);
            for (int i = 0; i < words; ++i) page.Words.push_back(static_cast<std::uint16_t>(k * 1000 + i * 7 + 1));
            Pages.push_back(page);
        }
        RecordSize = static_cast<std::uint16_t>(8 + 2 * words);
        return *this;
    }

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> out(Magic.begin(), Magic.end());
        out.resize(10, 0);
        auto le16 = [&out](std::uint16_t v) {
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        le16(0xAAAA);
        le16(PageCountField.value_or(static_cast<std::uint16_t>(Pages.size())));
        le16(RecordSize);
        le16(0xBBBB);
        le16(HardwareMinor);
        out.push_back(0xCC);
        out.push_back(HardwareMajor);
        le16(HardwareCountField.value_or(static_cast<std::uint16_t>(Hardware.size())));
        le16(static_cast<std::uint16_t>(Software.size()));
        for (auto v : Hardware) le16(v);
        for (auto v : Software) le16(v);
        le16(0xDDDD);
        const std::size_t words = RecordSize >= 8 ? (RecordSize - 8) / 2 : 0;
        for (const auto& page : Pages) {
            out.insert(out.end(), page.Header.begin(), page.Header.end());
            for (std::size_t i = 0; i < words; ++i) le16(i < page.Words.size() ? page.Words[i] : 0);
        }
        // Files shorter than 282 + H bytes are refused whatever they hold,
        // so small files are padded unless a test sets the length itself.
        const std::size_t minimum = 282 + HardwareCountField.value_or(static_cast<std::uint16_t>(Hardware.size()));
        out.resize(TotalSize.value_or(std::max(out.size(), minimum)), 0);
        return out;
    }

    void WriteTo(const std::filesystem::path& path) const { WriteBytes(path, Bytes()); }

    static void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

}  // namespace tkr::test
