/*
 * Checks how INI text is parsed, searched, edited and written back, entirely on strings in memory.
 * Parse() turns text into a document, Find() and the Read calls look values up, the Write calls
 * change or add keys, and Text() returns the whole file again. Most rules are held in tables of
 * cases, where each row is one test under its own name. The editing tests compare complete output
 * texts, so a change to any untouched line shows up as well. No test shares a document with
 * another.
 */
#include "settings/IniDocument.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace tkr {
namespace {

struct IntegerCase {
    // Becomes the end of the test's name, so it must be unique within its table and hold only
    // letters, digits or underscores.
    const char* name;
    const char* text;
    // No value means the text is not an acceptable integer, which keeps a rejection distinct from
    // a parsed 0.
    std::optional<int> expected;
};

class ParseIniIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIniIntegerTest, ReadsDecimalAndHexOrNothing) {
    EXPECT_EQ(ParseIniInteger(GetParam().text), GetParam().expected);
}

// A sign comes before the hex prefix, so "-$2" is -2, and the whole text must be used up, so "12a"
// gives nothing rather than 12. Hex digits count only after 0x, 0X or $. The range is exactly that
// of int: 2147483648 is one too large, yet "-2147483648" is accepted, so the digits cannot be
// range-checked as a positive int before the sign is applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIniIntegerTest,
    ::testing::Values(IntegerCase{"Decimal", "3", 3}, IntegerCase{"Negative", "-1", -1},
                      IntegerCase{"Plus", "+7", 7}, IntegerCase{"HexLowerX", "0x1f", 31},
                      IntegerCase{"HexUpperX", "0X10", 16}, IntegerCase{"HexDollar", "$Ff", 255},
                      IntegerCase{"NegativeHex", "-$2", -2}, IntegerCase{"Smallest", "-2147483648", INT_MIN},
                      IntegerCase{"Largest", "0x7FFFFFFF", INT_MAX},
                      IntegerCase{"TooLarge", "2147483648", std::nullopt},
                      IntegerCase{"Empty", "", std::nullopt}, IntegerCase{"PrefixOnly", "0x", std::nullopt},
                      IntegerCase{"Word", "COM1", std::nullopt}, IntegerCase{"TrailingJunk", "12a", std::nullopt},
                      IntegerCase{"HexDigitsWithoutPrefix", "1F", std::nullopt},
                      IntegerCase{"InnerBlank", "1 2", std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

struct LookupCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    // No value means the key was not found; an empty string means it was found with nothing after
    // the equals sign.
    std::optional<std::string> expected;
};

class IniLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookupTest, FindsValuesByTheReadingRules) {
    const auto doc = IniDocument::Parse(GetParam().text);
    EXPECT_EQ(doc.Find(GetParam().section, GetParam().key), GetParam().expected);
}

// Only the first equals sign splits a line, so "FileName=a=b" gives "a=b". A section name runs to
// the last bracket, so "[a]b]" names "a]b", and only blanks or a comment may follow it. "[Common]
// x" is therefore no header, and the PortIndex below it belongs to no section and is not found.
// Parts of a repeated section are searched as one, whatever the case of their names: B is found in
// the second [common]. Among equal keys the first wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLookupTest,
    ::testing::Values(
        LookupCase{"Plain", "[Common]\nPortIndex=2\n", "Common", "PortIndex", "2"},
        LookupCase{"BlanksTrimmed", "  [ Common ]  \r\n\t PortIndex  =  2 \r\n", "Common", "PortIndex", "2"},
        LookupCase{"NamesIgnoreCase", "[COMMON]\nportindex=2\n", "common", "PORTINDEX", "2"},
        LookupCase{"SplitAtFirstEquals", "[Common]\nFileName=a=b\n", "Common", "FileName", "a=b"},
        LookupCase{"EmptyValue", "[Common]\nFileName=\n", "Common", "FileName", ""},
        LookupCase{"FirstKeyWins", "[Common]\nPortIndex=1\nPortIndex=2\n", "Common", "PortIndex", "1"},
        LookupCase{"CommentSkipped", "[Common]\n;PortIndex=1\n", "Common", "PortIndex", std::nullopt},
        LookupCase{"CommentAfterBlanks", "[Common]\n   ; PortIndex=1\n", "Common", "PortIndex", std::nullopt},
        LookupCase{"BeforeFirstSectionIgnored", "PortIndex=1\n[Common]\n", "Common", "PortIndex", std::nullopt},
        LookupCase{"LineWithoutEqualsIsNoKey", "[Common]\nPortIndex\n", "Common", "PortIndex", std::nullopt},
        LookupCase{"OtherSection", "[Other]\nPortIndex=1\n", "Common", "PortIndex", std::nullopt},
        LookupCase{"RepeatedSectionJoined", "[Common]\nA=1\n[X]\n[common]\nB=2", "Common", "B", "2"},
        LookupCase{"CommentAfterSectionName", "[Common] ; note\nPortIndex=2\n", "Common", "PortIndex", "2"},
        LookupCase{"CommentAfterSectionNameNoBlank", "[Common];note\nPortIndex=2\n", "Common", "PortIndex", "2"},
        LookupCase{"BracketInsideSectionName", "[a]b]\nPortIndex=2\n", "a]b", "PortIndex", "2"},
        LookupCase{"TextAfterSectionNameIsNoSection", "[Common] x\nPortIndex=2\n", "Common", "PortIndex",
                   std::nullopt},
        LookupCase{"NoFinalLineFeed", "[Common]\nFileName=/x.bsk", "Common", "FileName", "/x.bsk"},
        LookupCase{"Utf8Value", "[Common]\nFileName=/домой/файл.bsk\n", "Common", "FileName",
                   "/домой/файл.bsk"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(IniDocumentTest, WritesBackEverythingItDoesNotUse) {
    auto doc = IniDocument::Parse(
        "; written by hand\n"
        "stray=before any section\n"
        "[Window]\n"
        "  Left = 10 \n"
        "free text line\n"
        "\n"
        "[common]\n"
        "Extra=kept\n"
        "portindex=3\n");
    // The key is found regardless of case and its line is replaced where it stands, keeping the
    // file's own spelling: "portindex=3" becomes "portindex=-1".
    doc.WriteInteger("Common", "PortIndex", -1);
    // [COMMON] matches the existing [common], so the missing key is added at the end of that
    // section and no second header appears.
    doc.WriteString("COMMON", "FileName", "/data/new.bsk");
    // A section that does not exist yet goes to the end of the text, with an empty line before and
    // after it.
    doc.WriteString("Added", "Key", "v");

    EXPECT_EQ(doc.Text(),
              "; written by hand\n"
              "stray=before any section\n"
              "[Window]\n"
              "  Left = 10 \n"
              "free text line\n"
              "\n"
              "[common]\n"
              "Extra=kept\n"
              "portindex=-1\n"
              "FileName=/data/new.bsk\n"
              "\n"
              "[Added]\n"
              "Key=v\n"
              "\n");
    // Parsing the output and writing it again must change nothing, so repeated saves do not pile
    // up empty lines.
    EXPECT_EQ(IniDocument::Parse(doc.Text()).Text(), doc.Text());
}

// What the tool does not write comes back byte for byte: another program's
// file, or one an engineer edited by hand, loses nothing at the window's close.
struct KeptCase {
    const char* name;
    std::string text;
    std::string written;  // after PortIndex=5 and FileName=x in [Common]
};

class IniKeepsLines : public ::testing::TestWithParam<KeptCase> {};

// Checks the untouched round trip first, then makes both edits on a fresh document. PortIndex is
// written before FileName, which fixes their order in the expected text when both are new.
TEST_P(IniKeepsLines, ExceptTheKeysWritten) {
    const KeptCase& c = GetParam();
    EXPECT_EQ(IniDocument::Parse(c.text).Text(), c.text) << "read and written unchanged";
    auto doc = IniDocument::Parse(c.text);
    doc.WriteInteger("Common", "PortIndex", 5);
    doc.WriteString("Common", "FileName", "x");
    EXPECT_EQ(doc.Text(), c.written);
    // Reads from the written text rather than from doc, so the edits must survive parsing. The
    // fallbacks 0 and "" differ from the written values, so a lost key cannot pass unnoticed.
    const auto reread = IniDocument::Parse(doc.Text());
    EXPECT_EQ(reread.ReadInteger("Common", "PortIndex", 0), 5);
    EXPECT_EQ(reread.ReadString("Common", "FileName", ""), "x");
}

// A written key's line is rebuilt without its blanks, so "  portindex = 1 " becomes "portindex=5",
// while the line of Theirs keeps its spacing. In a CRLF file the added line ends in CRLF too, and
// a last line without a break gets one before anything follows it. With a repeated section an
// existing key is changed where it is found, here FileName in the second part, but a new key goes
// to the end of the first part. A new section is preceded by an empty line only when there is text
// before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniKeepsLines,
    ::testing::Values(
        KeptCase{"CommentsAndBlankLinesInPlace",
                 "; settings\n\n[Common]\n; the port\nPortIndex=1\n\n; the file\nFileName=old\n\n[Other]\nA=1\n",
                 "; settings\n\n[Common]\n; the port\nPortIndex=5\n\n; the file\nFileName=x\n\n[Other]\nA=1\n"},
        KeptCase{"LinesBeforeTheFirstSection", "version 2\r\nkey=before\n[Common]\nPortIndex=1\n",
                 "version 2\r\nkey=before\n[Common]\nPortIndex=5\nFileName=x\n"},
        KeptCase{"WindowsLineEndings", "[Common]\r\nPortIndex=1\r\nOther=kept\r\n",
                 "[Common]\r\nPortIndex=5\r\nOther=kept\r\nFileName=x\r\n"},
        KeptCase{"ByteOrderMarkReadThrough", "\xEF\xBB\xBF[Common]\nPortIndex=1\nTheirs=kept\n",
                 "\xEF\xBB\xBF[Common]\nPortIndex=5\nTheirs=kept\nFileName=x\n"},
        KeptCase{"SpacingOfOtherKeysKept", "[Common]\n  Theirs = a b  \n  portindex = 1 \n",
                 "[Common]\n  Theirs = a b  \nportindex=5\nFileName=x\n"},
        KeptCase{"NoFinalLineBreak", "[Common]\r\nPortIndex=1", "[Common]\r\nPortIndex=5\r\nFileName=x\r\n"},
        KeptCase{"SectionAddedAfterOthers", "[Other]\nA=1", "[Other]\nA=1\n\n[Common]\nPortIndex=5\nFileName=x\n\n"},
        KeptCase{"RepeatedSectionWrittenInItsFirstPart", "[Common]\nA=1\n[X]\n[common]\nFileName=old\n",
                 "[Common]\nA=1\nPortIndex=5\n[X]\n[common]\nFileName=x\n"},
        KeptCase{"Empty", "", "[Common]\nPortIndex=5\nFileName=x\n\n"},
        KeptCase{"SectionWithACommentIsTheSection", "[Common] ; saved by the tool\nPortIndex=1\n",
                 "[Common] ; saved by the tool\nPortIndex=5\nFileName=x\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// A document begun from nothing ends its lines as it is told, with or
// without a byte order mark; a read one keeps its own.
TEST(IniDocumentTest, NewDocumentTakesTheStyleItIsGiven) {
    struct Case {
        const char* name;
        bool crLf;
        // Whether the text begins with the UTF-8 byte order mark, the bytes EF BB BF.
        bool mark;
        const char* written;
    };
    // The empty line that closes the new section follows the chosen line ending as well.
    const Case cases[] = {
        {"Posix", false, false, "[Common]\nFileName=x\n\n"},
        {"Windows", true, true, "\xEF\xBB\xBF[Common]\r\nFileName=x\r\n\r\n"},
    };
    for (const Case& c : cases) {
        IniDocument doc = IniDocument::Empty(c.crLf, c.mark);
        doc.WriteString("Common", "FileName", "x");
        EXPECT_EQ(doc.Text(), c.written) << c.name;
        // Reading back must find [Common] even when the mark stands directly before its bracket.
        EXPECT_EQ(IniDocument::Parse(doc.Text()).ReadString("Common", "FileName", ""), "x") << c.name;
    }
}

TEST(IniDocumentTest, ValuesThatDoNotReadBackAsWrittenDoNotFit) {
    // Blanks inside a value survive, and so do "=" and ";", because a line is split at its first
    // equals sign and a semicolon there does not start a comment. Bytes that are not valid UTF-8
    // are accepted as they are.
    for (const char* fits : {"", "/x/a.bsk", "C:\\a b\\c.bsk", "a=b;c", "upd\xff\xfe.bsk"}) {
        EXPECT_TRUE(IniDocument::FitsOnOneLine(fits)) << fits;
    }
    // A line break would end the value early: the rest of "a\nPortIndex=3" would be read as a key
    // of its own. Blanks at either end are trimmed on reading, so " lead" would come back as
    // "lead".
    for (const char* breaks : {"a\nPortIndex=3", "a\r", "\n", " lead", "trail\t", "end "}) {
        EXPECT_FALSE(IniDocument::FitsOnOneLine(breaks)) << breaks;
    }
}

// The fallback 7 differs from the stored 10, so the first check shows that 0x0A was really read.
// Text that is no number and a key that is missing give the same fallback.
TEST(IniDocumentTest, ReadIntegerFallsBackWhenMissingOrNotANumber) {
    const auto doc = IniDocument::Parse("[Common]\nA=0x0A\nB=ten\n");
    EXPECT_EQ(doc.ReadInteger("Common", "A", 7), 10);
    EXPECT_EQ(doc.ReadInteger("Common", "B", 7), 7);
    EXPECT_EQ(doc.ReadInteger("Common", "C", 7), 7);
    EXPECT_EQ(IniDocument{}.Text(), "");
}

}  // namespace
}  // namespace tkr
