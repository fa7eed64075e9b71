/*
 * Holds an ini text as a list of lines, each with its own break, so that joining them gives the
 * input back. Read judges one line on its own, and Walk adds the section the line stands in. Find
 * and WriteString both go through Walk and so see the same keys. Names and values found on the way
 * are views into the stored lines, so a change to the lines waits until the walk is over.
 */
#include "settings/IniDocument.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tkr {

namespace {

// Blanks are every control character and the space, as the ini files written
// by other programs on the engineer's machine may end lines with "\r" or tabs.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Only A to Z change. Bytes above 0x7F, such as those of UTF-8 letters, must match exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    // Both ends are given, so names of different length are unequal: "Port" does not match
    // "Ports".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// 99 lies above both bases, so the caller's one test against the base refuses non-digits and also
// hex letters in a decimal number: "a" gives 10, too much for base 10.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

IniDocument IniDocument::Empty(bool crLf, bool byteOrderMark) {
    IniDocument doc;
    doc.newLineBreak_ = crLf ? "\r\n" : "\n";
    doc.byteOrderMark_ = byteOrderMark;
    return doc;
}

bool IniDocument::FitsOnOneLine(std::string_view value) {
    // Trimming can only shorten, so equal sizes mean that nothing was cut. An empty value fits.
    return value.find_first_of("\r\n") == std::string_view::npos && Trim(value).size() == value.size();
}

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    // The mark is taken off before the lines are split. Trim would not remove it, and a "[" behind
    // it would not be the first character, which would hide a section on the first line.
    if (text.starts_with(kByteOrderMark)) {
        doc.byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    // "a\nb" gives "a" with a break and "b" without one; "a\n" gives a single line, with no empty
    // one after it.
    while (!text.empty()) {
        const auto end = text.find('\n');
        Line line;
        if (end == std::string_view::npos) {
            line.Text = std::string(text);
            text = {};
        } else {
            line.Text = std::string(text.substr(0, end));
            // Breaks are views of string literals, here and in Empty, so they stay valid however
            // lines are moved or copied.
            line.Break = "\n";
            text.remove_prefix(end + 1);
            // Only a "\r" directly before the "\n" belongs to the break. One elsewhere stays in
            // the text and is written back with it.
            if (!line.Text.empty() && line.Text.back() == '\r') {
                line.Text.pop_back();
                line.Break = "\r\n";
            }
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

// The name and value returned point into line.Text and are good only until that text changes.
IniDocument::Meaning IniDocument::Read(const Line& line, bool inSection) {
    const std::string_view text = Trim(line.Text);
    Meaning meaning;
    if (text.empty() || text.front() == ';') return meaning;
    // The first "]" followed by nothing or by a comment closes the name, so "[a]b] ; x" names
    // "a]b". If there is none, the line is judged like any other: inside a section, "[x=1" is the
    // key "[x".
    if (text.front() == '[') {
        // A comment may follow the name: "[Common] ; note" is still that section.
        for (auto close = text.find(']', 1); close != std::string_view::npos; close = text.find(']', close + 1)) {
            const std::string_view rest = Trim(text.substr(close + 1));
            if (!rest.empty() && rest.front() != ';') continue;
            meaning.Is = Meaning::Kind::Section;
            meaning.Name = Trim(text.substr(1, close - 1));
            return meaning;
        }
    }
    if (!inSection) return meaning;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        meaning.Is = Meaning::Kind::Other;
        return meaning;
    }
    meaning.Is = Meaning::Kind::Pair;
    meaning.Name = Trim(text.substr(0, eq));
    meaning.Value = Trim(text.substr(eq + 1));
    return meaning;
}

template <typename Visit>
void IniDocument::Walk(Visit visit) const {
    // Unset before the first header, which differs from the empty name that "[]" gives.
    std::optional<std::string_view> section;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        const Meaning meaning = Read(lines_[k], section.has_value());
        // Set before the visit, so a header is visited as part of the section it opens.
        if (meaning.Is == Meaning::Kind::Section) section = meaning.Name;
        visit(k, meaning, section);
    }
}

std::string IniDocument::Text() const {
    std::string out(byteOrderMark_ ? kByteOrderMark : std::string_view());
    for (const Line& line : lines_) {
        out += line.Text;
        out += line.Break;
    }
    return out;
}

std::string_view IniDocument::LineBreak() const {
    // New lines end as the file's last ones do.
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
        if (!line->Break.empty()) return line->Break;
    }
    return newLineBreak_;
}

void IniDocument::InsertAfter(std::size_t index, std::string text) {
    // Without a break here the new line would run on from the old one, "a=1" and "b=2" becoming
    // "a=1b=2".
    if (lines_[index].Break.empty()) lines_[index].Break = LineBreak();
    // As the line it follows ends.
    const std::string_view lineBreak = lines_[index].Break;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index) + 1, Line{std::move(text), lineBreak});
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
    std::optional<std::string> found;
    Walk([&](std::size_t, const Meaning& meaning, const std::optional<std::string_view>& in) {
        // The walk goes on to the end, so the test of found is what lets the first match win. A
        // Pair occurs only inside a section, so the kind must be tested before *in is used.
        if (found || meaning.Is != Meaning::Kind::Pair || !SameName(*in, section) || !SameName(meaning.Name, key)) {
            return;
        }
        found = std::string(meaning.Value);
    });
    return found;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    const std::string& fallback) const {
    return Find(section, key).value_or(fallback);
}

int IniDocument::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
    const auto text = Find(section, key);
    if (!text) return fallback;
    return ParseIniInteger(*text).value_or(fallback);
}

// One walk notes the places, and the change follows. The key is looked for in every part of a
// repeated section, but a new one goes into the first part.
void IniDocument::WriteString(std::string_view section, std::string_view key, const std::string& value) {
    std::optional<std::size_t> pair;     // the key's first line
    std::optional<std::size_t> header;   // the section's first header
    std::optional<std::size_t> lastKey;  // its last key or other line, in that first part
    bool inFirstPart = false;
    Walk([&](std::size_t k, const Meaning& meaning, const std::optional<std::string_view>& in) {
        const bool ours = in && SameName(*in, section);
        if (meaning.Is == Meaning::Kind::Section) {
            // A second header of the same name finds header already set and ends the first part.
            inFirstPart = ours && !header;
            if (inFirstPart) header = k;
            if (!ours) inFirstPart = false;
            return;
        }
        if (!ours) return;
        if (meaning.Is == Meaning::Kind::Pair && !pair && SameName(meaning.Name, key)) pair = k;
        // Blank lines and comments do not count, so a new key goes directly below the last one and
        // the blank line before the next section stays there.
        if (inFirstPart && meaning.Is != Meaning::Kind::Skipped) lastKey = k;
    });
    if (pair) {
        // The key as it was spelt; the line keeps its break.
        const std::string spelt(Read(lines_[*pair], true).Name);
        // spelt is a copy because the name is a view into the text replaced here. Blanks around
        // the name go: "  Port = 1" becomes "Port=2".
        lines_[*pair].Text = spelt + '=' + value;
        return;
    }
    const std::string line = std::string(key) + '=' + value;
    if (header) {
        InsertAfter(lastKey.value_or(*header), line);
        return;
    }
    // A new section at the end, set off by blank lines as it would be by hand.
    const std::string_view lineBreak = LineBreak();
    if (!lines_.empty() && lines_.back().Break.empty()) lines_.back().Break = lineBreak;
    // A blank line already at the end serves as the gap, and an empty document gets none. Adding
    // y=2 in [B] to "[A]\nx=1" gives "[A]\nx=1\n\n[B]\ny=2\n\n".
    if (!lines_.empty() && !Trim(lines_.back().Text).empty()) lines_.push_back(Line{"", lineBreak});
    lines_.push_back(Line{'[' + std::string(section) + ']', lineBreak});
    lines_.push_back(Line{line, lineBreak});
    lines_.push_back(Line{"", lineBreak});
}

void IniDocument::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

// The sign comes before the base prefix: "-$10" is -16, while "$-10" is refused.
std::optional<int> ParseIniInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with('$')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // A lone sign or prefix would otherwise pass as 0.
    if (text.empty()) return std::nullopt;

    // One more than the largest int, as the lowest int has that magnitude. The positive number of
    // that size passes the loop and is refused after the sign is applied.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    std::int64_t value = 0;
    for (char c : text) {
        const int digit = DigitValue(c);
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        // Checked at each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > kLimit) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace tkr
