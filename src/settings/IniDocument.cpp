#include "settings/IniDocument.h"

#include <algorithm>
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

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    Section* current = nullptr;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            current = doc.FindSection(name);
            if (current == nullptr) {
                doc.sections_.push_back(Section{std::string(name), {}});
                current = &doc.sections_.back();
            }
            continue;
        }
        if (current == nullptr) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            current->Lines.push_back(Line{false, {}, std::string(line)});
        } else {
            current->Lines.push_back(
                Line{true, std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
        }
    }
    return doc;
}

std::string IniDocument::Text() const {
    std::string out;
    for (const auto& section : sections_) {
        out += '[' + section.Name + "]\n";
        for (const auto& line : section.Lines) {
            if (line.IsPair) out += line.Key + '=';
            out += line.Value + '\n';
        }
        out += '\n';
    }
    return out;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name) {
    auto it = std::find_if(sections_.begin(), sections_.end(),
                           [name](const Section& s) { return SameName(s.Name, name); });
    return it == sections_.end() ? nullptr : &*it;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
    return const_cast<IniDocument*>(this)->FindSection(name);
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (s == nullptr) return std::nullopt;
    for (const auto& line : s->Lines) {
        if (line.IsPair && SameName(line.Key, key)) return line.Value;
    }
    return std::nullopt;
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

void IniDocument::WriteString(std::string_view section, std::string_view key, const std::string& value) {
    Section* s = FindSection(section);
    if (s == nullptr) {
        sections_.push_back(Section{std::string(section), {}});
        s = &sections_.back();
    }
    for (auto& line : s->Lines) {
        if (line.IsPair && SameName(line.Key, key)) {
            line.Value = value;
            return;
        }
    }
    s->Lines.push_back(Line{true, std::string(key), value});
}

void IniDocument::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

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
    if (text.empty()) return std::nullopt;

    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    std::int64_t value = 0;
    for (char c : text) {
        const int digit = DigitValue(c);
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > kLimit) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace tkr
