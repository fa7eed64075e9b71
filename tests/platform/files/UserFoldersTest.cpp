/*
 * Checks two answers about a user's folders: whether files can be created in a folder, and which
 * folder holds the configuration. For the first, each case builds a path under a temporary folder,
 * and the answer is compared with a real attempt to create a file, so the expected value follows
 * the rights of whoever runs the test. For the second, the environment is set for one test and put
 * back when it ends. That change is seen by the whole process, so no other thread may use the
 * environment meanwhile.
 */
#include "files/UserFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace tkr::platform {
namespace {

// Whether a file can really be made there, the question CanCreateFilesIn answers.
bool TrialCreate(const std::filesystem::path& folder) {
    const auto trial = folder / "trial";
    // O_EXCL makes an existing "trial" count as a failure, so success proves that a new entry was
    // made. The file is removed below so that the folder can be tried again.
    const int fd = ::open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
    std::filesystem::remove(trial);
    return true;
}

struct FolderCase {
    const char* name;
    // Builds the case inside a fresh temporary folder and returns the path to ask about.
    std::string (*make)(const std::filesystem::path& base);
};

class CanCreateFilesTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(CanCreateFilesTest, AgreesWithCreatingAFile) {
    test::TempDir dir;
    const std::string folder = GetParam().make(dir.path());
    const bool answer = CanCreateFilesIn(folder);
    const bool isFolder = std::filesystem::is_directory(folder);
    // The folder test must come first: for the empty path, TrialCreate would open plain "trial" in
    // the working directory and could succeed there.
    EXPECT_EQ(answer, isFolder && TrialCreate(folder));
    std::error_code ignored;  // so the folder can be removed
    // Only the ReadOnly and NoSearch cases make "locked", the one name restored here. For the
    // others the path is missing, and the error_code overload keeps that from throwing.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CanCreateFilesTest,
    ::testing::Values(
        FolderCase{"Writable", [](const std::filesystem::path& base) { return base.string(); }},
        FolderCase{"WithTrailingSlash", [](const std::filesystem::path& base) { return base.string() + "/"; }},
        FolderCase{"Missing", [](const std::filesystem::path& base) { return (base / "absent").string(); }},
        FolderCase{"Empty", [](const std::filesystem::path&) { return std::string(); }},
        FolderCase{"AFile",
                   [](const std::filesystem::path& base) {
                       std::ofstream(base / "file") << "x";
                       return (base / "file").string();
                   }},
        // No write bit: refused to a user, still writable for root (the
        // package check runs the installed window as a user).
        FolderCase{"ReadOnly",
                   [](const std::filesystem::path& base) {
                       std::filesystem::create_directory(base / "locked");
                       std::filesystem::permissions(base / "locked", std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::owner_exec);
                       return (base / "locked").string();
                   }},
        // Write without search: no name in it can be opened.
        FolderCase{"NoSearch",
                   [](const std::filesystem::path& base) {
                       std::filesystem::create_directory(base / "locked");
                       std::filesystem::permissions(base / "locked", std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::owner_write);
                       return (base / "locked").string();
                   }}),
    [](const auto& test) { return std::string(test.param.name); });

// Sets or unsets an environment variable for one test and restores it after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // Copied into a string before the change below, because setenv or unsetenv may invalidate
        // the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        // An empty optional means the variable was unset, which differs from set to an empty
        // string, so each is restored as it was.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

struct ConfigCase {
    const char* name;
    const char* configHome;  // nullptr: unset
    const char* home;        // nullptr: unset
    const char* expected;    // nullptr: the home folder of the user database, with "/.config"
};

class UserConfigFolderTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(UserConfigFolderTest, FollowsTheEnvironment) {
    ScopedVariable configHome("XDG_CONFIG_HOME", GetParam().configHome);
    ScopedVariable home("HOME", GetParam().home);
    const std::string folder = UserConfigFolder();
    if (GetParam().expected != nullptr) {
        EXPECT_EQ(folder, GetParam().expected);
    } else {
        // The account's home folder differs between machines, so only the shape of the path is
        // checked. The assertion stops an empty string before front(), which would be undefined on
        // it.
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder.front(), '/');
        EXPECT_TRUE(folder.ends_with("/.config")) << folder;
    }
}

// A relative or empty XDG_CONFIG_HOME falls through to HOME, and "/home/u/" gives
// "/home/u/.config" without a doubled slash. A relative HOME yields an empty result, unlike a
// missing one, which turns to the user database.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserConfigFolderTest,
    ::testing::Values(ConfigCase{"ConfigHome", "/data/conf", "/home/u", "/data/conf"},
                      ConfigCase{"RelativeConfigHomeIsIgnored", "conf", "/home/u", "/home/u/.config"},
                      ConfigCase{"EmptyConfigHome", "", "/home/u", "/home/u/.config"},
                      ConfigCase{"HomeOnly", nullptr, "/home/u", "/home/u/.config"},
                      ConfigCase{"HomeWithSlash", nullptr, "/home/u/", "/home/u/.config"},
                      ConfigCase{"RelativeHome", nullptr, "home/u", ""},
                      ConfigCase{"NoHomeVariable", nullptr, nullptr, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tkr::platform
