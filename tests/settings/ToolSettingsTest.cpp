/*
 * Checks where the settings file is placed and how it is read and written. Table-driven cases feed
 * the path and port-selection functions plain values, while the remaining tests work on real files
 * in temporary folders. A typical file test puts bytes on disk, builds a SettingsFile on that
 * path, writes new settings, and compares the raw bytes or reads them back through a second
 * SettingsFile. Building the object and writing are separate moments, and several tests change the
 * file between them on purpose. Tests that need symbolic links, pipes, permission bits or resource
 * limits are compiled for non-Windows systems.
 */
#include "settings/ToolSettings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "os/Exception.h"
#include "files/File.h"
#include "support/TempDir.h"

namespace tkr {
namespace {

// Bytes as they are on disk, line ends included.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // An empty or missing file gives an empty string: inserting no characters merely sets the fail
    // bit on the stream, and str() still returns its content.
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line of a test can read it. Binary mode keeps "\n" as one byte on Windows too, which the
// byte comparisons depend on.
void Put(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The name becomes part of the test's name, so within a table it must be unique and use just
// letters, digits and underscores, or GoogleTest rejects it.
struct PathCase {
    const char* name;
    const char* executable;
    const char* expected;
};

class SettingsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPathTest, ReplacesTheExtensionOfTheFileName) {
    EXPECT_EQ(SettingsPathFor(GetParam().executable), GetParam().expected);
}

// A dot counts as the start of an extension when it comes after the last separator: in
// "/opt/tkr-1.0/tool" the last dot belongs to the folder, so ".ini" is appended instead of cutting
// the path at "/opt/tkr-1". The Windows row runs on Linux as well, so backslashes have to be
// recognised as separators whatever the platform.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPathTest,
    ::testing::Values(PathCase{"NoExtension", "/opt/tkr/bin/tkr417-update", "/opt/tkr/bin/tkr417-update.ini"},
                      PathCase{"DotInFolder", "/opt/tkr-1.0/tool", "/opt/tkr-1.0/tool.ini"},
                      PathCase{"Extension", "/opt/tkr/tool.bin", "/opt/tkr/tool.ini"},
                      PathCase{"WindowsPath", "C:\\Tools.d\\TKR417.exe", "C:\\Tools.d\\TKR417.ini"}),
    [](const auto& test) { return std::string(test.param.name); });

// The three middle fields fill a SettingsPlace in the same order, so the decision is tested
// without touching the disk or needing root.
struct PlaceCase {
    const char* name;
    const char* executable;
    bool writable;
    bool installed;
    const char* userFolder;
    const char* expected;
};

class SettingsPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

// The file stays beside the program when its folder is writable and the program is not installed.
// Otherwise it goes into a tkr417 folder under the user's settings folder, and if there is no such
// folder it falls back to the place beside the program.
TEST_P(SettingsPlaceTest, KeepsThePortableCopysFileBesideIt) {
    const auto& c = GetParam();
    EXPECT_EQ(ChooseSettingsPath(c.executable, SettingsPlace{c.writable, c.installed, c.userFolder}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPlaceTest,
    ::testing::Values(
        PlaceCase{"PortableInWritableFolder", "/home/u/tkr/tkr417-update", true, false, "/home/u/.config",
                  "/home/u/tkr/tkr417-update.ini"},
        PlaceCase{"ReadOnlyFolder", "/mnt/cd/tkr417-update", false, false, "/home/u/.config",
                  "/home/u/.config/tkr417/tkr417-update.ini"},
        PlaceCase{"InstalledForAUser", "/usr/bin/tkr417-update", false, true, "/home/u/.config",
                  "/home/u/.config/tkr417/tkr417-update.ini"},
        // Root could write beside it, but the file would be left among the system's programs.
        PlaceCase{"InstalledForRoot", "/usr/bin/tkr417-update", true, true, "/root/.config",
                  "/root/.config/tkr417/tkr417-update.ini"},
        PlaceCase{"FolderEndsInSeparator", "/usr/bin/tkr417-update", false, true, "/cfg/", "/cfg/tkr417/tkr417-update.ini"},
        PlaceCase{"NoUserFolder", "/usr/bin/tkr417-update", false, true, "", "/usr/bin/tkr417-update.ini"},
        PlaceCase{"WindowsPortable", "D:\\Tools\\tkr417-update.exe", true, false, "C:\\Users\\u\\AppData\\Roaming",
                  "D:\\Tools\\tkr417-update.ini"},
        PlaceCase{"WindowsProgramFiles", "C:\\Program Files\\tkr417\\tkr417-update.exe", false, false,
                  "C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming\\tkr417\\tkr417-update.ini"}),
    [](const auto& test) { return std::string(test.param.name); });

#ifndef _WIN32  // the XDG folders are the Linux user's
// Sets XDG_CONFIG_HOME for one test and restores it after.
class ConfigHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // once setenv has changed the variable.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    }
    void TearDown() override {
        // An empty optional means the variable was not set at all. It is then removed instead of
        // being set to an empty value, so later tests see the environment as it was.
        if (old_) {
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // Stands for the user's settings folder, apart from programs_, so a test can tell which of the
    // two places was chosen.
    test::TempDir config_;
    test::TempDir programs_;
    std::optional<std::string> old_;
};

TEST_F(ConfigHomeTest, AWritableFolderKeepsTheFileBesideTheProgram) {
    const auto program = programs_ / "tkr417-update";
    EXPECT_EQ(SettingsPathOnThisSystem(program.string()), (programs_ / "tkr417-update.ini").string());
    // Choosing the place beside the program must leave the user's settings folder untouched.
    EXPECT_FALSE(std::filesystem::exists(config_ / "tkr417"));
}

TEST_F(ConfigHomeTest, AnUnwritableFolderGetsAWritableFolderOfTheUsers) {
    // A folder that does not exist cannot be written, whoever runs the test.
    const auto program = programs_ / "absent" / "tkr417-update";
    // The call does more than compute a path: it also creates the tkr417 folder, which the
    // directory check below relies on.
    const std::string path = SettingsPathOnThisSystem(program.string());
    EXPECT_EQ(path, (config_ / "tkr417" / "tkr417-update.ini").string());
    ASSERT_TRUE(std::filesystem::is_directory(config_ / "tkr417"));

    SettingsFile file(path);
    file.Write(ToolSettings{2, "/x/a.bsk"});
    // A new SettingsFile is built so the value has to come from the disk and not from what the
    // writing object remembers.
    EXPECT_EQ(SettingsFile(path).Read().PortIndex, 2);
}
#endif

// In both saved and expected, -1 stands for no selection.
struct SelectCase {
    const char* name;
    int saved;
    int entries;
    int expected;
};

class PortEntryTest : public ::testing::TestWithParam<SelectCase> {};

// Two limits apply: the saved index must be below the number of entries and below a fixed bound.
// Index 3 of 6 passes both, 3 of 3 fails the first, and 5 of 6 fails the second although a sixth
// entry exists.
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

// Each case gets its own temporary folder, so the MissingFile row cannot find a file left by
// another row.
class SettingsReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReadTest, ReadsTheCommonSection) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    // A null content leaves the path without a file, while an empty string creates a file of zero
    // bytes. Both must read as defaults without an error.
    if (GetParam().content != nullptr) Put(path, GetParam().content);

    const auto settings = SettingsFile(path.string()).Read();
    EXPECT_EQ(settings.PortIndex, GetParam().portIndex);
    EXPECT_EQ(settings.FileName, GetParam().fileName);
}

// Section and key names match whatever their case, 0x3 is read as hexadecimal, and -1 is kept as a
// real value. Text that is no number, such as COM2, gives 0, the same as a missing file.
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
    // Building the object must not create the file, so a run that saves nothing leaves nothing
    // behind.
    EXPECT_FALSE(std::filesystem::exists(path));

    file.Write(ToolSettings{1, "/x/a.bsk"});
#ifdef _WIN32
    // As Windows programs write text: a byte order mark says it is UTF-8.
    EXPECT_EQ(Slurp(path), "\xEF\xBB\xBF[Common]\r\nPortIndex=1\r\nFileName=/x/a.bsk\r\n\r\n");
#else
    // A section the write has to add is followed by an empty line. Where [Common] is already
    // there, as in the tests below, no such line is added.
    EXPECT_EQ(Slurp(path), "[Common]\nPortIndex=1\nFileName=/x/a.bsk\n\n");
#endif
}

// Between the window's start and its close another program, or a second
// window, may change the file: the close changes only its own two keys in
// the file as it is then.
TEST(SettingsFileTest, WriteKeepsEditsMadeSinceTheStart) {
    // The three texts are the file when the object is built, the file just before the write, and
    // the file expected after it.
    struct Case {
        const char* name;
        std::string atStart;
        std::string meanwhile;  // empty: the file is removed
        std::string written;    // after PortIndex=1, FileName=/a.bsk
    };
    // A key that is present has its value replaced where it stands, and a missing one is added at
    // the end of its section: with "PortIndex=0, Theirs=2" the new FileName line comes after
    // Theirs. Comment lines stay, and an added line takes the line ends the file has at the write,
    // here "\r\n".
    const Case cases[] = {
        {"AnotherSectionChanged", "[Other]\nKeep=1\n[Common]\nPortIndex=0\n",
         "[Other]\nKeep=0\n[Common]\nPortIndex=0\n", "[Other]\nKeep=0\n[Common]\nPortIndex=1\nFileName=/a.bsk\n"},
        {"KeyAddedToOurSection", "[Common]\nPortIndex=0\n", "[Common]\nPortIndex=0\nTheirs=2\n",
         "[Common]\nPortIndex=1\nTheirs=2\nFileName=/a.bsk\n"},
        {"OurKeysChangedByAnotherWindow", "[Common]\nPortIndex=0\nFileName=/old.bsk\n; end\n",
         "[Common]\nPortIndex=3\nFileName=/theirs.bsk\n; end\n", "[Common]\nPortIndex=1\nFileName=/a.bsk\n; end\n"},
        {"LineEndsChangedToWindows", "[Common]\nPortIndex=0\n", "[Common]\r\nPortIndex=0\r\nX=1\r\n",
         "[Common]\r\nPortIndex=1\r\nX=1\r\nFileName=/a.bsk\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir / "tool.ini";
        Put(path, c.atStart);
        SettingsFile file(path.string());
        // This happens after the object has read the file, so a write based on its first reading
        // would bring the old text back and fail the comparison.
        Put(path, c.meanwhile);
        // Write returns one message for a value it had to leave out, so an empty result means both
        // values were saved.
        EXPECT_TRUE(file.Write(ToolSettings{1, "/a.bsk"}).empty());
        EXPECT_EQ(Slurp(path), c.written);
    }
}

// Both objects are built before the third edit, so neither has seen B=2 when it was loaded. The
// later close wins for the two shared keys, and the line that neither window owns survives both
// writes.
TEST(SettingsFileTest, TwoWindowsClosingOneAfterTheOtherKeepEachOthersLines) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    Put(path, "[Common]\nPortIndex=0\n[Other]\nA=1\n");
    SettingsFile first(path.string());
    SettingsFile second(path.string());
    // The text ends inside [Other], so the appended line belongs to that section and must stay
    // there.
    Put(path, Slurp(path) + "B=2\n");  // a third program's edit

    second.Write(ToolSettings{2, "/second.bsk"});
    // The second window has already added a FileName line. This write has to find and replace it,
    // or the file would end up with two.
    first.Write(ToolSettings{1, "/first.bsk"});
    EXPECT_EQ(Slurp(path), "[Common]\nPortIndex=1\nFileName=/first.bsk\n[Other]\nA=1\nB=2\n");
}

// A path the file cannot hold as one line, as it is, is not written: the one
// saved before stays and the engineer is told why. Any other bytes are kept.
TEST(SettingsFileTest, APathThatCannotBeWrittenBackKeepsTheSavedOne) {
    struct Case {
        const char* name;
        std::string path;
        const char* why;  // nullptr: written
    };
    // Written as it is, the first path would break into further lines, among them an [Other]
    // heading and a Keep=0. The "=" and ";" of the fifth path are harmless because the value runs
    // to the end of the line. The bytes 0xFF and 0xFE cannot occur in UTF-8, so that row shows
    // that the text is not converted or rejected.
    const Case cases[] = {
        {"LineFeed", "/x/upd\n[Other]\nKeep=0\nPortIndex=3", "line break"},
        {"CarriageReturn", "/x/upd\r.bsk", "line break"},
        {"TrailingBlank", "/x/upd.bsk ", "blank"},
        {"LeadingBlank", " /x/upd.bsk", "blank"},
        {"SemicolonAndEquals", "/x/a=b;c.bsk", nullptr},
#ifndef _WIN32
        {"NotUtf8", "/x/upd\xff\xfe.bsk", nullptr},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "tool.ini";
        const std::string before = "[Common]\nPortIndex=0\nFileName=/x/saved.bsk\n[Other]\nKeep=1\n";
        Put(file, before);
        // A refused path does not stop the rest: PortIndex still becomes 2 and the refusal comes
        // back as a message, not as an exception.
        const auto notSaved = SettingsFile(file.string()).Write(ToolSettings{2, c.path});
        const ToolSettings read = SettingsFile(file.string()).Read();
        EXPECT_EQ(read.PortIndex, 2);
        // Guards against the first row's line breaks reaching the file, where its Keep=0 could
        // change a setting of another section.
        EXPECT_EQ(SettingsFile(file.string()).Document().ReadString("Other", "Keep", ""), "1");
        if (c.why) {
            EXPECT_EQ(read.FileName, "/x/saved.bsk");
            // An ASSERT is needed here because the next lines index the first element, which an
            // empty list does not have.
            ASSERT_EQ(notSaved.size(), 1u);
            EXPECT_NE(notSaved[0].find(c.why), std::string::npos) << notSaved[0];
            EXPECT_NE(notSaved[0].find("was not saved"), std::string::npos) << notSaved[0];
        } else {
            EXPECT_EQ(read.FileName, c.path);
            EXPECT_TRUE(notSaved.empty());
        }
    }
}

TEST(SettingsFileTest, WriteKeepsWhatOthersPutThere) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    Put(path, "[Other]\nKey=v\n[Common]\nPortIndex=$2\nMore=1\n");

    SettingsFile file(path.string());
    // Both values have to be written out, -1 as a number and the name as a key with nothing after
    // the equals sign. FileName lands after More=1, at the end of its section.
    file.Write(ToolSettings{-1, ""});
    EXPECT_EQ(Slurp(path), "[Other]\nKey=v\n[Common]\nPortIndex=-1\nMore=1\nFileName=\n");
    EXPECT_EQ(SettingsFile(path.string()).Read().PortIndex, -1);
}

TEST(SettingsFileTest, SomethingUnreadableAtThePathIsAFailure) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    // A directory is something that exists but cannot be read as a file. It must not pass for a
    // missing file, which would quietly give defaults.
    std::filesystem::create_directory(path);
    try {
        // The file is read in the constructor, so the failure has to appear here, before any
        // write.
        SettingsFile file(path.string());
        FAIL() << "read a directory as settings";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

#ifndef _WIN32
TEST(SettingsFileTest, ANamedPipeAtThePathIsRefusedWithoutWaitingForAWriter) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    // Opening a pipe for reading normally blocks until some process opens it for writing. The kind
    // of file must therefore be found out without a blocking open, or this test would hang instead
    // of failing.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    try {
        SettingsFile file(path.string());
        FAIL() << "read a named pipe as settings";
    } catch (const Exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
        EXPECT_NE(text.find("Not a regular file: it is a pipe"), std::string::npos) << text;
    }
}
#endif

#ifndef _WIN32
// A full disk, as root can be made to see it: files may not grow past a few bytes.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so keep such an object in a small scope around the
    // call under test. The signal is ignored before the limit is lowered, because the default
    // action of SIGXFSZ ends the process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        rlimit limit = saved_;
        // Lowering just the soft limit leaves the hard one alone, so an ordinary user can raise it
        // again in the destructor.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first and the handler second, so at no moment is the low limit active
    // with the old handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(SettingsFileTest, AFailedWriteLeavesTheOldFileWhole) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    const std::string old = "[Other]\nKey=a value another program keeps here\n[Common]\nPortIndex=2\n";
    Put(path, old);
    SettingsFile file(path.string());
    {
        // Both the old text and the new one are longer than 16 bytes, so a write straight over the
        // file would leave it cut short.
        FileSizeLimit full(16);
        EXPECT_THROW(file.Write(ToolSettings{1, "/x/a.bsk"}), Exception);
    }
    EXPECT_EQ(Slurp(path), old);
    // Nothing half-written is left beside it either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // The same object is used again after the failure: a failed write must not keep a later one
    // from succeeding.
    file.Write(ToolSettings{1, "/x/a.bsk"});
    EXPECT_EQ(SettingsFile(path.string()).Read().FileName, "/x/a.bsk");
}

// Links stay links: a dangling symbolic link gets its target made, as an
// editor writing through it would, and the other names of a hard-linked
// file see the new content.
TEST(SettingsFileTest, WriteGoesThroughLinks) {
    test::TempDir dir;
    const auto target = dir / "made-by-the-write.ini";
    const auto dangling = dir / "dangling.ini";
    // The link's target is relative, so it is resolved from the folder that holds the link and not
    // from the working directory.
    std::filesystem::create_symlink("made-by-the-write.ini", dangling);
    SettingsFile(dangling.string()).Write(ToolSettings{2, "/a.bsk"});
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(SettingsFile(target.string()).Read().PortIndex, 2);

    const auto name = dir / "tool.ini";
    const auto other = dir / "other-name.ini";
    Put(name, "[Common]\nPortIndex=0\n[Other]\nKeep=1\n");
    std::filesystem::create_hard_link(name, other);
    SettingsFile(name.string()).Write(ToolSettings{3, "/b.bsk"});
    // Checks that both names still lead to the same file. Putting a new file in place of tool.ini
    // would leave other-name.ini with the old content.
    EXPECT_TRUE(std::filesystem::equivalent(name, other));
    EXPECT_EQ(Slurp(other), "[Common]\nPortIndex=3\nFileName=/b.bsk\n[Other]\nKeep=1\n");
    // The four entries are the dangling link, the target it now has, and the two hard-linked
    // names, which leaves no room for a forgotten temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

// Even where the folder would let it be replaced (and for root), a
// read-only file is the owner's word: it is left, and the write says so.
TEST(SettingsFileTest, AReadOnlyFileIsLeftAsItIs) {
    test::TempDir dir;
    const auto path = dir / "tool.ini";
    const std::string old = "[Common]\nPortIndex=0\nFileName=/a.bsk\n";
    Put(path, old);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    SettingsFile file(path.string());
    try {
        file.Write(ToolSettings{2, "/b.bsk"});
        FAIL() << "replaced a read-only file";
    } catch (const Exception& e) {
        // When nothing can be saved, Write throws and says "were not saved", unlike a single
        // refused value, which it reports in its result with "was not saved".
        EXPECT_NE(std::string(e.what()).find("were not saved"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Slurp(path), old);
    // Nothing to save is nothing to complain about.
    EXPECT_NO_THROW(file.Write(ToolSettings{0, "/a.bsk"}));
}

TEST(SettingsFileTest, WriteKeepsALinkAndThePermissions) {
    test::TempDir dir;
    const auto real = dir / "real.ini";
    const auto link = dir / "tool.ini";
    Put(real, "[Common]\nPortIndex=2\n");
    // Reading and writing for the owner alone is a narrow mode, so a replacement file made with
    // usual permissions would show up in the comparison below.
    std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(real, link);

    SettingsFile(link.string()).Write(ToolSettings{3, "b.bsk"});
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(SettingsFile(real.string()).Read().PortIndex, 3);
    EXPECT_EQ(std::filesystem::status(real).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

// The folder in the user's settings folder may have gone, or never have
// been made (an unwritable XDG_CONFIG_HOME): it is made at the write, or the
// failure says why the folder could not be made.
TEST(SettingsFileTest, WriteMakesAMissingFolderOrSaysWhyItCannot) {
    test::TempDir dir;
    // Two levels are missing, gone and tkr417, so making just the last folder would not be enough.
    const auto made = dir / "gone" / "tkr417" / "tool.ini";
    SettingsFile(made.string()).Write(ToolSettings{2, "a.bsk"});
    EXPECT_EQ(SettingsFile(made.string()).Read().PortIndex, 2);

    // A plain file in the middle of the path makes the folder impossible to create, even for root,
    // whom permission bits would not stop.
    Put(dir / "not-a-folder", "");
    const auto folder = dir / "not-a-folder" / "tkr417";
    // Here the path counts as having no file, so the constructor succeeds and the failure comes at
    // the write.
    SettingsFile file((folder / "tool.ini").string());
    try {
        file.Write(ToolSettings{});
        FAIL() << "wrote into a folder that cannot be made";
    } catch (const Exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Cannot create folder \"" + folder.string() + "\". "), std::string::npos) << text;
        // The expected reason is taken from the standard library instead of being spelled out, so
        // the test does not depend on one platform's wording.
        EXPECT_NE(text.find(std::make_error_code(std::errc::not_a_directory).message()), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tkr
