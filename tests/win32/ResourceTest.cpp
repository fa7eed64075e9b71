// What Explorer, a shortcut and Task Manager read from the two programs: the
// version block read back through the system's own calls, the icon and the
// manifest. The programs are the built ones beside this test.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "win32/Screen.h"

namespace {

using tkr::win32::Utf8;
using tkr::win32::Wide;

// Reads resources back from two built executables and compares them with what they should hold.
// VersionBlock copies a program's version data into memory and queries that copy, while Resources
// maps the file as data and hands out raw resources, their languages and the icon sizes. Both
// constructors record a failure instead of reporting it, so a test asks Present() or Loaded()
// before it trusts an answer. The tests run once per row of kPrograms, and a row's file name is
// resolved against the directory of the running test.
std::filesystem::path BesideThisTest(const char* name) {
    std::wstring self(MAX_PATH, L'\0');
    // The call returns the number of characters copied, without the final null, so the resize cuts
    // off the unused padding. On failure that is 0, and the name is then taken relative to the
    // current directory.
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return std::filesystem::path(self).parent_path() / name;
}

// Owns a copy of the version data. VerQueryValueW hands back pointers into data_, so the methods
// copy what they find before returning and nothing they return depends on the block's lifetime.
class VersionBlock {
public:
    explicit VersionBlock(const std::filesystem::path& program) {
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
        // A size of 0 covers both a file that cannot be read and one without a version resource;
        // data_ stays empty and Present() is false.
        if (size == 0) return;
        data_.resize(size);
        // A failed read must not leave the zero-filled buffer behind, or Present() would report a
        // block that was never read.
        if (!::GetFileVersionInfoW(program.c_str(), 0, size, data_.data())) data_.clear();
    }

    bool Present() const { return !data_.empty(); }

    // The language and code page pairs of VarFileInfo\Translation.
    std::vector<std::pair<WORD, WORD>> Translations() const {
        std::vector<std::pair<WORD, WORD>> pairs;
        void* value = nullptr;
        UINT length = 0;
        if (!::VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length)) return pairs;
        const auto* words = static_cast<const WORD*>(value);
        // The length is in bytes: one pair is 4 bytes, so 4 / 2 = 2 words and a single pass with i
        // = 0. Testing i + 1 keeps an odd last word from being read as half a pair.
        for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) pairs.emplace_back(words[i], words[i + 1]);
        return pairs;
    }

    // A text of the StringFileInfo block 041904B0; "(none)" when missing.
    std::string Text(const char* name) const {
        void* value = nullptr;
        UINT length = 0;
        // The block's name is the translation pair in hexadecimal: language 0419, then 04B0, which
        // is the 1200 the test expects from Translations().
        const std::wstring path = L"\\StringFileInfo\\041904B0\\" + Wide(name);
        if (!::VerQueryValueW(data_.data(), path.c_str(), &value, &length) || value == nullptr) return "(none)";
        return Utf8(static_cast<const wchar_t*>(value));
    }

    VS_FIXEDFILEINFO Fixed() const {
        void* value = nullptr;
        UINT length = 0;
        VS_FIXEDFILEINFO fixed{};
        // A missing or short root value leaves the structure zeroed, so the caller's signature
        // check fails instead of stray bytes being read.
        if (::VerQueryValueW(data_.data(), L"\\", &value, &length) && length >= sizeof(fixed)) {
            fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
        }
        return fixed;
    }

private:
    std::vector<BYTE> data_;
};

// The program's resources, as data: nothing of it runs.
class Resources {
public:
    explicit Resources(const std::filesystem::path& program)
        : module_(::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Resources() {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }
    // The destructor frees the module, so a copy would free it a second time.
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    bool Loaded() const { return module_ != nullptr; }

    // Returns a copy of the resource, which may contain null bytes, or an empty string when it is
    // not found. The type comes first here but second in FindResourceW. The locked memory belongs
    // to the module and needs no unlocking.
    std::string Bytes(LPCWSTR type, LPCWSTR name) const {
        const HRSRC found = ::FindResourceW(module_, name, type);
        if (found == nullptr) return {};
        const HGLOBAL loaded = ::LoadResource(module_, found);
        const auto* bytes = static_cast<const char*>(::LockResource(loaded));
        return bytes == nullptr ? std::string() : std::string(bytes, ::SizeofResource(module_, found));
    }

    std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
        std::vector<WORD> languages;
        ::EnumResourceLanguagesW(
            module_, type, name,
            [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) -> BOOL {
                // The callback captures nothing, as a plain function pointer requires, so the
                // vector's address travels through the LONG_PTR argument.
                reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }

    // The sizes of the images in the first icon group, in pixels (0 stands for 256).
    std::vector<int> IconSizes() const {
        std::vector<int> sizes;
        LPWSTR first = nullptr;
        ::EnumResourceNamesW(
            module_, RT_GROUP_ICON,
            [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
                *reinterpret_cast<LPWSTR*>(found) = name;
                // Stops the enumeration at the first group. The outer call then reports failure as
                // well, so `first` is tested rather than its result.
                return FALSE;
            },
            reinterpret_cast<LONG_PTR>(&first));
        if (first == nullptr) return sizes;
        const std::string group = Bytes(RT_GROUP_ICON, first);
        // GRPICONDIR: three words, then 14-byte entries whose first byte is the width.
        if (group.size() < 6) return sizes;
        // The count is the third header word, low byte first: bytes 06 00 give 6. Without the
        // unsigned casts a byte of 0x80 or more would turn negative.
        const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
        // The second condition stops at an entry the data does not fully hold: 20 bytes have room
        // for one entry (6 + 14), and a second would need 34.
        for (int i = 0; i < count && 6 + 14 * (i + 1) <= static_cast<int>(group.size()); ++i) {
            const int width = static_cast<unsigned char>(group[static_cast<std::size_t>(6 + 14 * i)]);
            sizes.push_back(width == 0 ? 256 : width);
        }
        return sizes;
    }

private:
    HMODULE module_;
};

// One program and what its resources must say. ManifestHolds lists pieces of text to be found
// anywhere in the manifest.
struct ProgramCase {
    const char* Program;
    const char* Description;
    std::vector<const char*> ManifestHolds;
};
// GoogleTest finds this by its name and prints the program's file name for a failing row.
void PrintTo(const ProgramCase& row, std::ostream* out) { *out << row.Program; }

// The order matters: the suite's name generator calls row 0 "Window" and any other row "Terminal".
const std::vector<ProgramCase> kPrograms{
    {.Program = "tkr417-update.exe",
     .Description = "Обновление программного обеспечения ТКР-417",
     .ManifestHolds = {"Microsoft.Windows.Common-Controls", "PerMonitorV2", "asInvoker", "longPathAware"}},
    {.Program = "tkr417-flash.exe",
     .Description = "Обновление программного обеспечения ТКР-417 (командная строка)",
     .ManifestHolds = {"<activeCodePage", ">UTF-8<", "longPathAware", "asInvoker"}},
};

class ProgramResources : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramResources, VersionBlockReadsBackInRussianAsTheResourceIsMarked) {
    const ProgramCase& c = GetParam();
    const std::filesystem::path program = BesideThisTest(c.Program);
    const VersionBlock block(program);
    ASSERT_TRUE(block.Present()) << c.Program << " has no version block";

    // One translation, and the block's language is the resource's own.
    EXPECT_EQ(block.Translations(), (std::vector<std::pair<WORD, WORD>>{{0x0419, 1200}}));
    const Resources resources(program);
    ASSERT_TRUE(resources.Loaded());
    // Comparing the whole list also fails on a second copy of the block in another language, which
    // Windows could pick instead.
    EXPECT_EQ(resources.Languages(RT_VERSION, MAKEINTRESOURCEW(1)), std::vector<WORD>{0x0419});

    // The stem drops the extension: "tkr417-update.exe" gives "tkr417-update".
    const std::string name = std::filesystem::path(c.Program).stem().string();
    EXPECT_EQ(block.Text("FileDescription"), c.Description);
    EXPECT_EQ(block.Text("ProductName"), "Обновление программного обеспечения ТКР-417");
    EXPECT_EQ(block.Text("InternalName"), name);
    EXPECT_EQ(block.Text("OriginalFilename"), c.Program);
    EXPECT_EQ(block.Text("FileVersion"), TKR417_VERSION);
    EXPECT_EQ(block.Text("ProductVersion"), TKR417_VERSION);
    EXPECT_EQ(block.Text("CompanyName"), TKR_OWNER);
    const std::string copyright = block.Text("LegalCopyright");
    // With a start position of 0, rfind can match only at the beginning, so this is a "starts
    // with" test.
    EXPECT_EQ(copyright.rfind("© ", 0), 0u) << copyright;
    EXPECT_NE(copyright.find(TKR_OWNER), std::string::npos) << copyright;

    const VS_FIXEDFILEINFO fixed = block.Fixed();
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    // The mask says which flag bits are meaningful; bits outside it are ignored.
    EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u) << "marked as a debug or pre-release build";
    // Each DWORD packs two numbers, the higher part first: 0x00010002 and 0x00030000 give "1.2.3".
    // The fourth number is not compared.
    const std::string numbers = std::to_string(HIWORD(fixed.dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed.dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed.dwFileVersionLS));
    EXPECT_EQ(numbers, TKR417_VERSION);
}

TEST_P(ProgramResources, IconFromSmallestToLargest) {
    const Resources resources(BesideThisTest(GetParam().Program));
    ASSERT_TRUE(resources.Loaded());
    const std::vector<int> sizes = resources.IconSizes();
    // Looks for each size anywhere in the group, so neither the order of the images nor additional
    // sizes matter.
    for (const int wanted : {16, 32, 48, 256}) {
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), wanted), sizes.end()) << wanted << " px missing";
    }
}

TEST_P(ProgramResources, ManifestSaysWhatTheProgramNeeds) {
    const ProgramCase& c = GetParam();
    const Resources resources(BesideThisTest(c.Program));
    ASSERT_TRUE(resources.Loaded());
    // Resource type 24 is RT_MANIFEST, and 1 is the name under which an executable's own manifest
    // is stored.
    const std::string manifest = resources.Bytes(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty()) << c.Program << " has no manifest";
    // A plain text search: "<activeCodePage" is left unclosed so that it matches with or without
    // attributes in the tag.
    for (const char* part : c.ManifestHolds) EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramResources, ::testing::ValuesIn(kPrograms),
                         [](const auto& row) { return std::string(row.index == 0 ? "Window" : "Terminal"); });

}  // namespace
