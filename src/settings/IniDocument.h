#pragma once
// An ini document held in memory: read from text, changed, written back as a
// whole. Sections and keys the tool does not know are kept in their order, so
// writing the document back loses nothing another program put there.
//
// Reading rules: each line is trimmed; empty lines and lines starting with
// ";" are skipped; "[name]" opens a section; inside a section a line holding
// "=" is split at its first "=" into a trimmed key and value, other lines are
// kept as they stand; lines before the first section are dropped. Section and
// key names compare without regard to (ASCII) letter case. A section that
// appears twice is read as one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tkr {

class IniDocument {
public:
    static IniDocument Parse(std::string_view text);

    // Each section as "[name]", its lines, then one empty line.
    std::string Text() const;

    // The value of the first key of that name, or nothing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, const std::string& fallback) const;
    // The value as a number (see ParseIniInteger), else `fallback`.
    int ReadInteger(std::string_view section, std::string_view key, int fallback) const;

    // Replaces the first key of that name, or appends the key (and the
    // section) when there is none.
    void WriteString(std::string_view section, std::string_view key, const std::string& value);
    void WriteInteger(std::string_view section, std::string_view key, int value);

private:
    struct Line {
        bool IsPair = false;
        std::string Key;    // pairs only
        std::string Value;  // pairs: the value; other lines: the whole trimmed line
    };
    struct Section {
        std::string Name;
        std::vector<Line> Lines;
    };

    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;

    std::vector<Section> sections_;
};

// A whole-text integer: optional sign, then decimal digits, or hexadecimal
// digits after "0x", "0X" or "$". Nothing for anything else, and for numbers
// outside the range of int.
std::optional<int> ParseIniInteger(std::string_view text);

}  // namespace tkr
