#include <gtest/gtest.h>

#include <string>

#include "files/Console.h"

namespace tkr::platform {
namespace {

struct Utf8Case {
    const char* name;
    std::string text;
    std::size_t complete;
};

// "Д" is D0 94, "€" E2 82 AC, "𝄞" F0 9D 84 9E.
const Utf8Case kUtf8Cases[] = {
    {"Empty", "", 0},
    {"Ascii", "page 3", 6},
    {"WholeTwoByte", "\xD0\x94", 2},
    {"LeadOfTwoByte", "a\xD0", 1},
    {"WholeThreeByte", "\xE2\x82\xAC", 3},
    {"ThreeByteMissingOne", "a\xE2\x82", 1},
    {"ThreeByteMissingTwo", "a\xE2", 1},
    {"WholeFourByte", "\xF0\x9D\x84\x9E", 4},
    {"FourByteMissingOne", "ab\xF0\x9D\x84", 2},
    {"FourByteMissingThree", "ab\xF0", 2},
    {"WholeAfterHalf", "\xD0\x94\xD0", 2},
    // Broken text is passed on for the converter to mark, never held forever.
    {"StrayContinuations", "a\x82\x82\x82\x82", 5},
    {"LoneLeadThenAscii", "\xD0z", 2},
};

class CompleteUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(CompleteUtf8, StopsBeforeAnUnfinishedCharacterOnly) {
    const auto& c = GetParam();
    EXPECT_EQ(CompleteUtf8Length(c.text), c.complete);
}

INSTANTIATE_TEST_SUITE_P(Texts, CompleteUtf8, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tkr::platform
