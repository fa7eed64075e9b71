#include "settings/ToolSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Exception.h"
#include "support/BskBuilder.h"

namespace tkr {
namespace {

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Put(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

struct PathCase {
    const char* name;
    const char* executable;
    const char* expected;
};

class SettingsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPathTest, ReplacesTheExtensionOfTheFileName) {
    EXPECT_EQ(SettingsPathFor(GetParam().executable), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPathTest,
    ::testing::Values(PathCase{"NoExtension", "/opt/tkr/bin/tkr417-update", "/opt/tkr/bin/tkr417-update.ini"},
                      PathCase{"DotInFolder", "/opt/tkr-1.0/tool", "/opt/tkr-1.0/tool.ini"},
                      PathCase{"Extension", "/opt/tkr/tool.bin", "/opt/tkr/tool.ini"},
                      PathCase{"WindowsPath", "C:\\Tools.d\\TKR417.exe", "C:\\Tools.d\\TKR417.ini"}),
    [](const auto& test) { return std::string(test.param.name); });

struct SelectCase {
    const char* name;
    int saved;
    int entries;
    int expected;
};

class PortEntryTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(PortEntryTest, SelectsOnlyBelowTheBoundAndTheEntryCount) {
    EXPECT_EQ(PortEntryForIndex(GetParam().saved, GetParam().entries), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortEntryTest,
                         ::testing::Values(SelectCase{"First", 0, 3, 0}, SelectCase{"LastBelowBound", 3, 6, 3},
                                           SelectCase{"ThreePortsIndexThree", 3, 3, -1},
                                           SelectCase{"SixPortsIndexFive", 5, 6, -1},
                                           SelectCase{"SavedNone", -1, 6, -1}, SelectCase{"NoPorts", 0, 0, -1}),
                         [](const auto& test) { return std::string(test.param.name); });

struct ReadCase {
    const char* name;
    const char* content;  // nullptr: no file
    int portIndex;
    const char* fileName;
};

class SettingsReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReadTest, ReadsTheCommonSection) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    if (GetParam().content != nullptr) Put(path, GetParam().content);

    const auto settings = SettingsFile(path.string()).Read();
    EXPECT_EQ(settings.PortIndex, GetParam().portIndex);
    EXPECT_EQ(settings.FileName, GetParam().fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsReadTest,
    ::testing::Values(ReadCase{"MissingFile", nullptr, 0, ""}, ReadCase{"EmptyFile", "", 0, ""},
                      ReadCase{"Decimal", "[Common]\nPortIndex=2\nFileName=/x/a.bsk\n", 2, "/x/a.bsk"},
                      ReadCase{"Hex", "[common]\nportindex=0x3\n", 3, ""},
                      ReadCase{"NoneSelected", "[Common]\nPortIndex=-1\n", -1, ""},
                      ReadCase{"NotANumber", "[Common]\nPortIndex=COM2\n", 0, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SettingsFileTest, MissingFileIsCreatedOnWrite) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    SettingsFile file(path.string());
    EXPECT_FALSE(std::filesystem::exists(path));

    file.Write(ToolSettings{1, "/x/a.bsk"});
    EXPECT_EQ(Slurp(path), "[Common]\nPortIndex=1\nFileName=/x/a.bsk\n\n");
}

TEST(SettingsFileTest, WriteKeepsWhatOthersPutThere) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    Put(path, "[Other]\nKey=v\n[Common]\nPortIndex=$2\nMore=1\n");

    SettingsFile file(path.string());
    file.Write(ToolSettings{-1, ""});
    EXPECT_EQ(Slurp(path), "[Other]\nKey=v\n\n[Common]\nPortIndex=-1\nMore=1\nFileName=\n\n");
    EXPECT_EQ(SettingsFile(path.string()).Read().PortIndex, -1);
}

TEST(SettingsFileTest, SomethingUnreadableAtThePathIsAFailure) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    std::filesystem::create_directory(path);
    try {
        SettingsFile file(path.string());
        FAIL() << "read a directory as settings";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

TEST(SettingsFileTest, WriteFailureCarriesThePathAndTheReason) {
    test::TempDir dir;
    const auto path = dir / "no-such-folder" / "tool.ini";
    SettingsFile file(path.string());
    try {
        file.Write(ToolSettings{});
        FAIL() << "wrote into a missing folder";
    } catch (const Exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
        EXPECT_NE(text.find("No such file"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tkr
