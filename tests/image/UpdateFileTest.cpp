/*
 * Builds update files with BskBuilder, writes them to a temporary directory, loads them with
 * LoadUpdateFile and compares the image, the recorded view and the returned result with what went
 * into the builder. A table of cases probes the length and field limits of the format, one fresh
 * image for each case. The remaining tests share a fixture whose image and view live through a
 * whole test, so that a second load meets what the first one left. Results are read after the load
 * returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/BskBuilder.h"
#include "support/RecordingFileView.h"
#include "image/UpdateFile.h"
#include "files/File.h"

namespace tkr {
namespace {

using test::BskBuilder;
using test::RecordingFileView;
using test::TempDir;

// Every load gets this as the base of the caption, which then reads title, dash and the quoted
// file name without its directory.
const std::string kTitle = "Обновление программного обеспечения ТКР-417";

// `shape` edits a builder that already holds the valid file, and `name` becomes part of the test's
// name, so it has to be unique and made of letters and digits only.
struct FormatCase {
    const char* name;
    std::function<void(BskBuilder&)> shape;
    bool loads;
};

// Every case starts from a valid file with two pages of four words and no
// spare bytes, so the length bound of each test is reached exactly.
class FileFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FileFormat, AcceptsOrRefuses) {
    TempDir dir;
    BskBuilder file;
    file.WithPages(2, 4);
    // The shape runs after WithPages, so a case can replace the pages or derive TotalSize from the
    // finished content.
    GetParam().shape(file);
    file.WriteTo(dir / "u.bsk");

    TUpdateImage image;
    RecordingFileView view;
    const LoadResult result = LoadUpdateFile(image, view, (dir / "u.bsk").string(), kTitle);
    EXPECT_EQ(result.Ok, GetParam().loads) << result.Message;
    // Each refusal in the table gives the same message, so the case's name is what tells which
    // limit was meant.
    if (!GetParam().loads) {
        EXPECT_EQ(result.Message, "Bad file format.");
        EXPECT_FALSE(image.IsLoaded());
    }
}

// Pads a file with zero bytes (or cuts it) to exactly `size` bytes.
std::function<void(BskBuilder&)> SizeIs(std::size_t size) {
    // The size is captured by value because the function runs long after SizeIs has returned.
    return [size](BskBuilder& f) { f.TotalSize = size; };
}
// H = 3, no software entries, no pages: 34 bytes of content, so only the
// historical 282 + H bound decides.
std::function<void(BskBuilder&)> ThreeHardwareEntriesIn(std::size_t size) {
    // With H = 3 the bound is 282 + 3 = 285, so 285 bytes load and 284 do not.
    return [size](BskBuilder& f) {
        f.Hardware = {1, 2, 3};
        f.Software.clear();
        f.Pages.clear();
        f.TotalSize = size;
    };
}

// Most limits come as a pair or sit right at the edge. Twenty hardware entries load at 282 + 20 =
// 302 bytes, while twenty-one fail even with 400. A record size of 7 cannot hold the 8-byte page
// header. Two hundred software entries need 400 bytes, more than the 300 the file has. Where
// TotalSize is Bytes().size() - 1, the full length is worked out first and then cut by one. The
// 400-byte cases are long enough for the 282 + H bound, so another check must refuse them. The
// lower-case magic is given its length, 10, to keep the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFormat,
    ::testing::Values(
        FormatCase{"TwentyFiveBytesWithMagic", SizeIs(25), false},
        FormatCase{"TwentySixBytesIsStillBelowTest4", SizeIs(26), false},
        FormatCase{"MagicFollowedBySpace", [](BskBuilder& f) { f.Magic = "BOOT_FILE "; f.TotalSize = 400; }, false},
        FormatCase{"MagicOfOtherCase", [](BskBuilder& f) { f.Magic = std::string("boot_file\0", 10); f.TotalSize = 400; }, false},
        FormatCase{"TwentyHardwareEntries", [](BskBuilder& f) { f.Hardware.assign(20, 1); f.TotalSize = 302; }, true},
        FormatCase{"TwentyOneHardwareEntries", [](BskBuilder& f) { f.Hardware.assign(21, 1); f.TotalSize = 400; }, false},
        FormatCase{"HardwareCountFieldAboveTwenty", [](BskBuilder& f) { f.HardwareCountField = 0xFFFF; f.TotalSize = 400; }, false},
        FormatCase{"ThreeEntries285Bytes", ThreeHardwareEntriesIn(285), true},
        FormatCase{"ThreeEntries284Bytes", ThreeHardwareEntriesIn(284), false},
        FormatCase{"RecordSizeBelowEight", [](BskBuilder& f) { f.RecordSize = 7; f.TotalSize = 400; }, false},
        FormatCase{"RecordSizeZero", [](BskBuilder& f) { f.RecordSize = 0; f.TotalSize = 400; }, false},
        FormatCase{"EndsOneByteIntoTheLastRecord",
                   [](BskBuilder& f) { f.WithPages(100, 4); f.TotalSize = f.Bytes().size() - 1; }, false},
        FormatCase{"EndsExactlyAfterTheLastRecord", [](BskBuilder& f) { f.WithPages(100, 4); }, true},
        FormatCase{"EndsInsideTheSoftwareList",
                   [](BskBuilder& f) { f.Pages.clear(); f.Software.assign(200, 5); f.TotalSize = 300; }, false},
        FormatCase{"LargePagesEndOneByteShort",
                   [](BskBuilder& f) { f.WithPages(3, 9000); f.TotalSize = f.Bytes().size() - 1; }, false},
        FormatCase{"PageCountFieldBeyondTheRecords", [](BskBuilder& f) { f.WithPages(120, 4); f.PageCountField = 500; }, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Image and view start empty for each test but carry over between Load calls inside one, which the
// tests of failed and repeated loads depend on.
class UpdateFileLoad : public ::testing::Test {
protected:
    // Writing the same name again replaces the earlier file; the string returned is what the view
    // is expected to show as the file name.
    std::string Write(const BskBuilder& file, const std::string& name) {
        const auto path = dir / name;
        file.WriteTo(path);
        return path.string();
    }
    LoadResult Load(const std::string& path) { return LoadUpdateFile(image, view, path, kTitle); }

    TempDir dir;
    TUpdateImage image;
    RecordingFileView view;
};

TEST_F(UpdateFileLoad, FillsImageAndDisplay) {
    BskBuilder file;
    file.HardwareMajor = 3;
    file.HardwareMinor = 1000;
    file.Hardware = {7, 300, 2};
    file.Software = {0x1A2B, 0x0001};
    file.WithPages(3, 5);
    const auto path = Write(file, "new.bsk");
    // A position other than zero, so that the reset to 0 by the load can be seen.
    view.SetProgressPosition(42);

    ASSERT_TRUE(Load(path));

    EXPECT_EQ(view.Caption, kTitle + " - 'new.bsk'");
    EXPECT_EQ(view.FileNameText, path);
    // The view's lines come in text order, not in number or file order: "300" stands before "7"
    // because '3' sorts before '7'. The image itself keeps the order of the file, as the checks on
    // HardwareVersions and SoftwareVersions show.
    EXPECT_EQ(view.HardwareLines, (std::vector<std::string>{"3.1000.2", "3.1000.300", "3.1000.7"}));
    EXPECT_EQ(view.SoftwareLines, (std::vector<std::string>{"0.0.0.1", "1.10.2.11"}));
    EXPECT_EQ(view.ProgressMaximum, 3);
    EXPECT_EQ(view.ProgressPos, 0);

    EXPECT_TRUE(image.IsLoaded());
    // A record is the 8-byte header plus 5 words of 2 bytes: 8 + 10 = 18.
    EXPECT_EQ(image.PageRecordSize, 18u);
    EXPECT_EQ(image.HardwareVersionMajor, 3);
    EXPECT_EQ(image.HardwareVersionMinor, 1000);
    EXPECT_EQ(image.HardwareVersions, file.Hardware);
    EXPECT_EQ(image.SoftwareVersions, file.Software);
    ASSERT_EQ(image.Pages.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(image.Pages.at(k).Header, file.Pages[k].Header) << k;
        EXPECT_EQ(image.Pages.at(k).Words, file.Pages[k].Words) << k;
    }
}

// Several MiB of pages of the largest kind, each marked at its end: every
// page arrives whole and in its place.
TEST_F(UpdateFileLoad, LargePagesArriveWhole) {
    BskBuilder file;
    file.Software = {1, 2, 3};
    file.WithPages(300, 16383);  // some 9.4 MiB
    // The mark differs from page to page, 0xB000 up to 0xB000 + 299, and still fits 16 bits. A
    // page that was cut short or put in another's place ends in the wrong value.
    for (std::size_t k = 0; k < file.Pages.size(); ++k) file.Pages[k].Words.back() = static_cast<std::uint16_t>(0xB000 + k);
    ASSERT_TRUE(Load(Write(file, "large.bsk")));

    ASSERT_EQ(image.Pages.size(), file.Pages.size());
    for (std::size_t k = 0; k < file.Pages.size(); ++k) {
        const auto& page = image.Pages.at(static_cast<std::int32_t>(k));
        EXPECT_EQ(page.Header, file.Pages[k].Header) << k;
        // Compared inside ASSERT_TRUE, so a mismatch reports the page number without printing
        // 16383 words.
        ASSERT_TRUE(page.Words == file.Pages[k].Words) << k;
    }
    EXPECT_EQ(image.SoftwareVersions, file.Software);
}

// The image keeps the file's bytes up to its last page record, or up to the
// shortest length the format allows when that is further (the run log's
// digest is taken of them), and only counts what follows: a file padded far
// beyond its pages must cost no more than its pages.
TEST_F(UpdateFileLoad, ReadsOnlyWhatTheHeaderDescribes) {
    struct Case {
        const char* Name;
        int Pages;
        int Words;
        std::uint64_t Spare;  // bytes after what the builder writes
    };
    // Three pages of 5 words take 3 * 18 = 54 bytes, so padding up to the shortest length decides
    // the size. Two pages of 200 words take 2 * 408 = 816 bytes, which is past that length by
    // themselves, so the last record marks the end.
    const Case cases[] = {
        {"PaddedToTheShortestLength", 3, 5, 0},
        {"OddSpareAfterThePadding", 3, 5, 7},
        {"NothingAfterLargePages", 2, 200, 0},
        {"OneByteAfterLargePages", 2, 200, 1},
        // Sparse where the file system allows: a gigabyte that takes no room.
        {"GigabyteAfterTheLastPage", 2, 200, std::uint64_t{1} << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BskBuilder file;
        file.WithPages(c.Pages, c.Words);
        const auto bytes = file.Bytes();
        const auto path = dir / "spare.bsk";
        BskBuilder::WriteBytes(path, bytes);
        // Growing the file this way appends zero bytes without writing them from here, which keeps
        // the gigabyte case quick.
        std::filesystem::resize_file(path, bytes.size() + c.Spare);

        ASSERT_TRUE(Load(path.string()));
        ASSERT_NE(image.File, nullptr);
        const auto read = image.File->Bytes();
        // With both end iterators given, std::equal also compares the lengths, so one spare byte
        // kept in the image would fail here.
        EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin(), bytes.end()));
        EXPECT_EQ(image.File->UnreadBytes, c.Spare);
        EXPECT_EQ(image.Pages.size(), static_cast<std::size_t>(c.Pages));
    }
    // An image that was never loaded has no file behind it, so code that uses File has to allow
    // for null.
    EXPECT_EQ(TUpdateImage{}.File, nullptr);
}

TEST_F(UpdateFileLoad, WordsAreLittleEndianInFileOrder) {
    BskBuilder file;
    file.WithPages(1, 2);
    file.Pages[0].Words = {0x1234, 0xABCD};
    auto bytes = file.Bytes();
    const std::uint8_t expected[] = {0x34, 0x12, 0xCD, 0xAB};
    // Skips the 28-byte fixed header, two bytes for each hardware and software entry, and the
    // 8-byte header of page 0.
    const std::size_t wordsAt = 28 + 2 * file.Hardware.size() + 2 * file.Software.size() + 8;
    // The builder's own bytes are checked first. Otherwise a builder and a loader that both
    // swapped the bytes would agree with each other and pass.
    ASSERT_EQ(std::memcmp(bytes.data() + wordsAt, expected, 4), 0);
    BskBuilder::WriteBytes(dir / "le.bsk", bytes);

    ASSERT_TRUE(Load((dir / "le.bsk").string()));
    EXPECT_EQ(image.Pages.at(0).Words, (std::vector<std::uint16_t>{0x1234, 0xABCD}));
}

TEST_F(UpdateFileLoad, OddRecordSizeDropsTheSpareByte) {
    // Size 8 leaves no words, and size 9 leaves one byte, half a word, which is dropped: (9 - 8) /
    // 2 = 0 words.
    for (std::uint16_t recordSize : {8, 9}) {
        BskBuilder file;
        file.WithPages(2, 0);
        file.RecordSize = recordSize;
        ASSERT_TRUE(Load(Write(file, "r.bsk"))) << recordSize;
        ASSERT_EQ(image.Pages.size(), 2u);
        EXPECT_TRUE(image.Pages.at(1).Words.empty());
        // Records are 8 bytes long in both cases, so page 1's header is intact.
        EXPECT_EQ(image.Pages.at(1).Header, file.Pages[1].Header) << recordSize;
    }
}

TEST_F(UpdateFileLoad, NoPagesNoSoftwareStillLoads) {
    BskBuilder file;
    file.Software.clear();
    file.Hardware = {0x0105};
    // One hardware entry makes the bound 282 + 1 = 283, so 300 bytes are enough.
    file.TotalSize = 300;
    ASSERT_TRUE(Load(Write(file, "empty.bsk")));
    EXPECT_TRUE(image.Pages.empty());
    EXPECT_TRUE(image.IsLoaded());
    EXPECT_EQ(view.ProgressMaximum, 0);
    EXPECT_TRUE(view.SoftwareLines.empty());
    // The entry 0x0105 is shown whole as 261, not split into bytes; 2 and 300 are the builder's
    // own major and minor numbers.
    EXPECT_EQ(view.HardwareLines, (std::vector<std::string>{"2.300.261"}));
}

TEST_F(UpdateFileLoad, FailedLoadChangesOnlyTheCaption) {
    BskBuilder first;
    first.WithPages(4, 2);
    const auto firstPath = Write(first, "first.bsk");
    ASSERT_TRUE(Load(firstPath));
    // Adds a fifth page that the file does not have, so clearing the image or reading the first
    // file again would show up in the checks below.
    image.PageFor(9);
    view.SetProgressPosition(2);
    const auto imageBefore = image.Pages;
    const auto hardwareBefore = view.HardwareLines;

    BskBuilder bad;
    bad.Magic = "NOT_A_FILE";
    bad.TotalSize = 400;
    const LoadResult result = Load(Write(bad, "second.bsk"));

    EXPECT_FALSE(result);
    EXPECT_EQ(result.Message, "Bad file format.");
    // The caption already names the refused file while the file name field still shows the loaded
    // one: the caption changes whether or not the load succeeds, the rest only on success.
    EXPECT_EQ(view.Caption, kTitle + " - 'second.bsk'");
    EXPECT_EQ(view.FileNameText, firstPath);
    EXPECT_EQ(view.HardwareLines, hardwareBefore);
    EXPECT_EQ(view.ProgressMaximum, 4);
    EXPECT_EQ(view.ProgressPos, 2);
    EXPECT_EQ(image.Pages.size(), imageBefore.size());
    EXPECT_TRUE(image.Pages.count(9));
}

TEST_F(UpdateFileLoad, MissingFileFailsWithTheSystemMessage) {
    const LoadResult result = Load((dir / "absent.bsk").string());
    EXPECT_FALSE(result);
    // The text comes from the platform helper because the system's wording for a missing file is
    // not the same everywhere.
    EXPECT_EQ(result.Message, platform::MissingFileText());
    EXPECT_EQ(view.Caption, kTitle + " - 'absent.bsk'");
    EXPECT_FALSE(image.IsLoaded());
}

TEST_F(UpdateFileLoad, SecondLoadReplacesEverything) {
    BskBuilder first;
    first.Hardware = {1, 2};
    first.Software = {3};
    first.WithPages(5, 3);
    ASSERT_TRUE(Load(Write(first, "a.bsk")));
    // The first file fills pages 0 to 4, so 5 is a new key, and it must be gone after the next
    // load.
    image.PageFor(5);  // an empty page added during a run

    BskBuilder second;
    second.HardwareMajor = 9;
    second.Hardware = {4};
    second.Software = {5, 6};
    second.WithPages(2, 1);
    const auto secondPath = Write(second, "b.bsk");
    ASSERT_TRUE(Load(secondPath));
    // Loading the same file twice must replace and not append: two software lines stay two, and do
    // not become four.
    ASSERT_TRUE(Load(secondPath));

    EXPECT_EQ(image.Pages.size(), 2u);
    EXPECT_EQ(image.HardwareVersions, (std::vector<std::uint16_t>{4}));
    EXPECT_EQ(image.SoftwareVersions, (std::vector<std::uint16_t>{5, 6}));
    EXPECT_EQ(image.HardwareVersionMajor, 9);
    // One word to a page: 8 + 2 = 10.
    EXPECT_EQ(image.PageRecordSize, 10u);
    EXPECT_EQ(view.HardwareLines, (std::vector<std::string>{"9.300.4"}));
    EXPECT_EQ(view.SoftwareLines.size(), 2u);
}

}  // namespace
}  // namespace tkr
