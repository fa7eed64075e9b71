#pragma once
// An ini document held in memory: read from text, changed, written back as a
// whole. Only the lines of the keys written change: every other line stays
// as it was, byte for byte (comments, blank lines, lines before the first
// section, other programs' sections and keys, line endings, a UTF-8 byte
// order mark), so writing the document back loses nothing another program
// or a person put there.
//
// Reading rules: each line is trimmed; empty lines and lines starting with
// ";" are skipped; "[name]", also with a comment after it ("[name] ; note"),
// opens a section; inside a section a line holding
// "=" is split at its first "=" into a trimmed key and value, other lines are
// kept as they stand; lines before the first section are no keys. Section
// and key names compare without regard to (ASCII) letter case. A section
// that appears twice is read as one. A byte order mark before the first
// line is read through.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tkr {

class IniDocument {
public:
    static IniDocument Parse(std::string_view text);
    // A document with no lines yet, whose lines will end in CR LF or LF and
    // whose text begins with a byte order mark or not.
    static IniDocument Empty(bool crLf, bool byteOrderMark);

    // Whether a value reads back as written: a line break would end its
    // line early (and begin another one), and blanks at either end are
    // trimmed off by the reading rules.
    static bool FitsOnOneLine(std::string_view value);

    bool HasByteOrderMark() const { return byteOrderMark_; }
    bool IsEmpty() const { return lines_.empty(); }

    // The document as read, with the keys written since in place: a key
    // that was there keeps its line, a new one goes after the last key of
    // its section, a new section at the end with a blank line after it.
    std::string Text() const;

    // The value of the first key of that name, or nothing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, const std::string& fallback) const;
    // The value as a number (see ParseIniInteger), else `fallback`.
    int ReadInteger(std::string_view section, std::string_view key, int fallback) const;

    // Replaces the first key of that name, or adds the key (and the
    // section) when there is none. The value is written as it is: see
    // FitsOnOneLine.
    void WriteString(std::string_view section, std::string_view key, const std::string& value);
    void WriteInteger(std::string_view section, std::string_view key, int value);

private:
    struct Line {
        std::string Text;   // as read, without its line break
        std::string_view Break;  // "\n", "\r\n", or empty for a last line without one
    };
    // What a line is, by the reading rules.
    struct Meaning {
        enum class Kind { Skipped, Section, Pair, Other };
        Kind Is = Kind::Skipped;
        std::string_view Name;   // Section: its name; Pair: its key
        std::string_view Value;  // Pair
    };
    static Meaning Read(const Line& line, bool inSection);
    // Calls `visit(index, meaning, section)` for every line, `section` being
    // the name of the section it is in (empty view and false before the first).
    template <typename Visit>
    void Walk(Visit visit) const;
    // Inserts a line after `index`, giving a last line its break first.
    void InsertAfter(std::size_t index, std::string text);
    // The break of the last line that has one, else a new document's.
    std::string_view LineBreak() const;

    bool byteOrderMark_ = false;
    std::string_view newLineBreak_ = "\n";
    std::vector<Line> lines_;
};

// A whole-text integer: optional sign, then decimal digits, or hexadecimal
// digits after "0x", "0X" or "$". Nothing for anything else, and for numbers
// outside the range of int.
std::optional<int> ParseIniInteger(std::string_view text);

}  // namespace tkr
