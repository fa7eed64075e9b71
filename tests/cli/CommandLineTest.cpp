/*
 * Feeds argument lists, without the program name, to ParseCommandLine and checks the
 * ParsedCommandLine that comes back. A list that can be run yields Options. Otherwise Options
 * stays empty and Status holds the exit status, with the text in Error for a refusal or in Output
 * for help and version. Refusals are rows of tables matched against part of the message, while
 * accepted lists are checked field by field, defaults included.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

namespace tkr::cli {
namespace {

// One argument list that must be refused. The name becomes the suffix of the test's name, so
// GoogleTest needs it unique and made of letters, digits or underscores.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;             // exit status when parsing ends the program
    const char* errorPart;  // expected in the usage error; empty: none
};

class CommandLineRefuses : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CommandLineRefuses, WithUsageStatusAndMessage) {
    const auto& c = GetParam();
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    ASSERT_FALSE(parsed.Options);
    EXPECT_EQ(parsed.Status, c.status);
    // A substring match, so a row can pin just the option that must be named or, where the wording
    // matters, the whole sentence with its limits.
    EXPECT_NE(parsed.Error.find(c.errorPart), std::string::npos) << parsed.Error;
    // A refusal must leave Output empty: that field carries the text of --help and --version,
    // which end with kExitDone.
    EXPECT_TRUE(parsed.Output.empty());
}

// From NegativeTimeout on, the rows hold a port and a file, so the refusal comes from what is
// added to them. CountZero also passes --repeat, because --count without it is refused for that
// reason alone. TraceTwiceOneJoined shows that --trace=a and --trace b count as the same option.
// LogIsTheUpdateFile spells one path as ./no-such.bsk and no-such.bsk: they must be recognised as
// one file although the texts differ and nothing exists on disk.
INSTANTIATE_TEST_SUITE_P(
    Usage, CommandLineRefuses,
    ::testing::Values(
        UsageCase{"Nothing", {}, kExitUsage, "--port and --file"},
        UsageCase{"PortOnly", {"--port", "/dev/ttyS0"}, kExitUsage, "--port and --file"},
        UsageCase{"FileOnly", {"--file", "a.bsk"}, kExitUsage, "--port and --file"},
        UsageCase{"InspectWithPort", {"--inspect", "a.bsk", "--port", "p"}, kExitUsage, "excludes"},
        UsageCase{"ListWithYes", {"--list-ports", "--yes"}, kExitUsage, "excludes"},
        UsageCase{"InspectAndList", {"--inspect", "a.bsk", "--list-ports"}, kExitUsage, "excludes"},
        UsageCase{"NegativeTimeout", {"--port", "p", "--file", "f", "--open-timeout", "-1"}, kExitUsage, "--open-timeout"},
        UsageCase{"TimeoutNotNumber", {"--port", "p", "--file", "f", "--open-timeout", "soon"}, kExitUsage, "--open-timeout"},
        UsageCase{"UnknownOption", {"--port", "p", "--file", "f", "--force"}, kExitUsage, "--force"},
        UsageCase{"StrayArgument", {"--port", "p", "--file", "f", "extra"}, kExitUsage, "extra"},
        // Empty names would quietly switch the log or the trace off.
        UsageCase{"EmptyLog", {"--port", "p", "--file", "f", "--log", ""}, kExitUsage, "--log: the file name is empty"},
        UsageCase{"EmptyTrace", {"--port", "p", "--file", "f", "--trace", ""}, kExitUsage,
                  "--trace: the file name is empty"},
        UsageCase{"WaitZero", {"--port", "p", "--file", "f", "--wait", "0"}, kExitUsage,
                  "--wait: expected a number of seconds above 0 up to 86400, not '0'"},
        UsageCase{"CountZero", {"--port", "p", "--file", "f", "--repeat", "--count", "0"}, kExitUsage,
                  "--count: expected a whole number of runs from 1 to 4294967295, not '0'"},
        UsageCase{"CountNotWhole", {"--port", "p", "--file", "f", "--repeat", "--count", "2.5"}, kExitUsage,
                  "not '2.5'"},
        UsageCase{"FileTwice", {"--port", "p", "--file", "a", "--file", "b"}, kExitUsage,
                  "--file: given more than once; give it once"},
        UsageCase{"TraceTwiceOneJoined", {"--port", "p", "--file", "f", "--trace=a", "--trace", "b"}, kExitUsage,
                  "--trace: given more than once"},
        // The same file, before it exists: the trace would empty the update
        // file, the log append to it.
        UsageCase{"TraceIsTheUpdateFile", {"--port", "p", "--file", "no-such.bsk", "--trace", "no-such.bsk"},
                  kExitUsage, "--trace: no-such.bsk is the file of --file; give each its own file"},
        UsageCase{"LogIsTheUpdateFile", {"--port", "p", "--file", "./no-such.bsk", "--log", "no-such.bsk"},
                  kExitUsage, "--log: no-such.bsk is the file of --file"},
        UsageCase{"TraceIsTheLog", {"--port", "p", "--file", "f", "--log", "runs.log", "--trace", "./runs.log"},
                  kExitUsage, "--trace: ./runs.log is the file of --log"}),
    [](const auto& test) { return std::string(test.param.name); });

// Unlike --file or --trace, whose second value would contradict the first, a repeated switch says
// nothing new and is accepted.
TEST(CommandLine, FlagsMayBeRepeated) {
    const ParsedCommandLine parsed = ParseCommandLine({"--port", "p", "--file", "f", "--yes", "--yes", "--json", "--json"});
    ASSERT_TRUE(parsed.Options) << parsed.Error;
    EXPECT_TRUE(parsed.Options->Yes && parsed.Options->Json);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
    // Each flag stands alone, so the demand for --port and --file must not apply to it.
    for (const char* flag : {"--help", "-h", "--version"}) {
        const ParsedCommandLine parsed = ParseCommandLine({flag});
        // Empty Options does not by itself mean an error; only Status and Error tell help from a
        // refusal.
        EXPECT_FALSE(parsed.Options) << flag;
        EXPECT_EQ(parsed.Status, kExitDone) << flag;
        EXPECT_TRUE(parsed.Error.empty()) << flag;
        EXPECT_NE(parsed.Output.find("tkr417-flash"), std::string::npos) << flag;
    }
    EXPECT_NE(ParseCommandLine({"--help"}).Output.find("--no-software-check"), std::string::npos);
}

TEST(CommandLine, UpdateTakesEveryOption) {
    const ParsedCommandLine parsed =
        ParseCommandLine({"--port", "/dev/ttyUSB0", "--file", "new.bsk", "--yes", "--no-hardware-check",
                          "--no-software-check", "--open-timeout", "2.5", "--wait", "30", "--json", "--trace", "t.txt"});
    // Must be an ASSERT: the next line dereferences Options, which is empty after a refusal.
    ASSERT_TRUE(parsed.Options) << parsed.Error;
    const FlashOptions& o = *parsed.Options;
    // No argument asks for Update; it is the mode when neither --inspect nor --list-ports is
    // given.
    EXPECT_EQ(o.Action, Mode::Update);
    EXPECT_EQ(o.Port, "/dev/ttyUSB0");
    EXPECT_EQ(o.File, "new.bsk");
    EXPECT_TRUE(o.Yes && o.NoHardwareCheck && o.NoSoftwareCheck && o.Json);
    EXPECT_DOUBLE_EQ(o.OpenTimeoutSeconds, 2.5);
    EXPECT_EQ(o.WaitSeconds, 30.0);
    EXPECT_EQ(o.TraceFile, "t.txt");
}

TEST(CommandLine, DefaultsAskAndCheckEverythingWithTenSecondsToOpen) {
    // Uses the joined --name=value form, with the file before the port, so neither the spelling
    // nor the order may matter.
    const ParsedCommandLine parsed = ParseCommandLine({"--file=new.bsk", "--port=COM3"});
    ASSERT_TRUE(parsed.Options) << parsed.Error;
    EXPECT_FALSE(parsed.Options->Yes || parsed.Options->NoHardwareCheck || parsed.Options->NoSoftwareCheck ||
                 parsed.Options->Json);
    EXPECT_DOUBLE_EQ(parsed.Options->OpenTimeoutSeconds, 10);
    // Without --wait the field tests false. This cannot be mistaken for a wait of zero, since
    // --wait 0 is refused.
    EXPECT_FALSE(parsed.Options->WaitSeconds);
    EXPECT_TRUE(parsed.Options->TraceFile.empty());
}

// The name after --inspect lands in File, the field --file fills for an update. Both modes accept
// --json, though --port or --yes beside them is refused.
TEST(CommandLine, InspectAndListPortsTakeJson) {
    const ParsedCommandLine inspect = ParseCommandLine({"--inspect", "a.bsk", "--json"});
    ASSERT_TRUE(inspect.Options);
    EXPECT_EQ(inspect.Options->Action, Mode::Inspect);
    EXPECT_EQ(inspect.Options->File, "a.bsk");
    EXPECT_TRUE(inspect.Options->Json);

    const ParsedCommandLine list = ParseCommandLine({"--list-ports", "--json"});
    ASSERT_TRUE(list.Options);
    EXPECT_EQ(list.Options->Action, Mode::ListPorts);
    EXPECT_TRUE(list.Options->Json);
}

}  // namespace
}  // namespace tkr::cli

namespace tkr::cli {
namespace {

TEST(CommandLine, ProductionLineOptions) {
    const ParsedCommandLine parsed = ParseCommandLine(
        {"--port", "/dev/ttyUSB0", "--file", "new.bsk", "--port", "/dev/ttyUSB1", "--repeat", "--count", "3", "--log",
         "runs.log"});
    ASSERT_TRUE(parsed.Options) << parsed.Error;
    const FlashOptions& o = *parsed.Options;
    // --port is the value option that may be repeated, and the order given is kept. Port holds the
    // first entry, so with ttyUSB0 and ttyUSB1 it is ttyUSB0.
    EXPECT_EQ(o.Ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(o.Port, "/dev/ttyUSB0");
    EXPECT_TRUE(o.Repeat);
    EXPECT_EQ(o.Count, 3u);
    EXPECT_EQ(o.LogFile, "runs.log");

    const ParsedCommandLine plain = ParseCommandLine({"--port", "COM3", "--file", "new.bsk"});
    ASSERT_TRUE(plain.Options);
    EXPECT_FALSE(plain.Options->Repeat);
    // Zero stands for no count given; --count accepts 1 and up, so the two cannot be confused.
    EXPECT_EQ(plain.Options->Count, 0u);
    EXPECT_TRUE(plain.Options->LogFile.empty());
}

#ifdef _WIN32
// Windows opens a reserved device name in any folder and with any
// extension: such an output would go to the port, not to a file.
TEST(CommandLine, WindowsDeviceNamesAreNoOutputs) {
    const struct {
        const char* output;
        bool refused;
    } cases[] = {
        {"COM3", true},      {"com1.txt", true},  {"logs\\LPT2.log", true}, {"\\\\.\\COM10", true},
        {"AUX", true},       {"NUL", false},      {"CON", false},
        {"trace.txt", false}, {"\\\\?\\C:\\t\\trace.txt", false},
    };
    for (const auto& c : cases) {
        // The port is COM4, which no row uses as its output, so a refusal cannot come from the two
        // being equal.
        const ParsedCommandLine parsed = ParseCommandLine({"--port", "COM4", "--file", "f.bsk", "--trace", c.output});
        // Compares both ways: an accepted device name fails the test, and so does a refused
        // ordinary file.
        EXPECT_EQ(!parsed.Options, c.refused) << c.output << ": " << parsed.Error;
        if (c.refused) {
            EXPECT_NE(parsed.Error.find("is a device"), std::string::npos) << parsed.Error;
        }
    }
}
#endif

TEST(CommandLine, ProductionLineMisuseIsRefused) {
    // The row with COM3 COM4 shows that --port takes one value: a second port needs its own
    // --port, otherwise it is a stray argument.
    const struct {
        std::vector<std::string> args;
        const char* errorPart;
    } cases[] = {
        {{"--port", "COM3", "--port", "COM3", "--file", "f"}, "COM3 is given twice"},
        {{"--port", "COM3", "--port", "COM4", "--file", "f", "--trace", "t"}, "single port"},
        {{"--port", "COM3", "--file", "f", "--count", "2"}, "--repeat"},
        {{"--port", "COM3", "--file", "f", "--repeat", "--count", "0"}, "--count"},
        {{"--port", "COM3", "COM4", "--file", "f"}, "COM4"},
        {{"--inspect", "f", "--log", "l"}, "--log"},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = ParseCommandLine(c.args);
        // EXPECT rather than ASSERT lets the remaining rows run after a failure; nothing below
        // dereferences Options.
        EXPECT_FALSE(parsed.Options) << c.errorPart;
        EXPECT_EQ(parsed.Status, kExitUsage) << c.errorPart;
        EXPECT_NE(parsed.Error.find(c.errorPart), std::string::npos) << parsed.Error;
    }
    // The help says what becomes of the version questions with several ports.
    EXPECT_NE(ParseCommandLine({"--help"}).Output.find("answered No"), std::string::npos);
}

}  // namespace
}  // namespace tkr::cli
