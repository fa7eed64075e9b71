// The run log's records, built from recorded notices, and the file they go to.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/RunLog.h"
#include "files/File.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"

namespace tkr::cli {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct DigestCase {
    std::string input;
    const char* digest;
};

// The standard's examples and the lengths where the padding changes shape.
const DigestCase kDigests[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(RunLog, FileDigestIsTheStandardSha256) {
    for (const DigestCase& c : kDigests) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
        EXPECT_EQ(Sha256Hex(bytes), c.digest) << c.input.size() << " bytes";
    }
}

// A recorder on fixed clocks: the wall clock starts at 2026-12-16 09:00:00 UTC.
// Its digest is the rig's, asked for as each run starts.
struct RecorderRig {
    std::chrono::system_clock::time_point wall =
        std::chrono::system_clock::time_point{} + std::chrono::sys_days{std::chrono::year{2026} / 12 / 16}.time_since_epoch() + 9h;
    std::chrono::steady_clock::time_point steady{};
    std::vector<RunRecord> finished;
    std::optional<std::string> digest;
    int digestsAsked = 0;
    RunRecorder recorder;

    explicit RecorderRig(const std::string& file, bool withDigest = true)
        : recorder("/dev/ttyUSB0", file, withDigest ? RunRecorder::FileDigest([this] { ++digestsAsked; return digest; })
                                                    : RunRecorder::FileDigest(),
                   [this](const RunRecord& r) { finished.push_back(r); }, [this] { return wall; },
                   [this] { return steady; }) {}

    void Pass(std::chrono::milliseconds span) {
        wall += span;
        steady += span;
    }
};

TEST(RunLog, RecordFromNoticesOfACompleteRun) {
    const std::string file = "/srv/x.bsk";
    RecorderRig rig(file);
    rig.digest = kDigests[1].digest;

    rig.recorder.RunStarted("/dev/ttyUSB0", 2);
    EXPECT_EQ(rig.digestsAsked, 1);
    rig.digest = "changed after the start";
    rig.Pass(1500ms);
    RunOutcome outcome;
    outcome.Ended = true;
    outcome.Result = RunResult::Complete;
    outcome.EndText = kCompleteRunText;
    outcome.PagesAnswered = 2;
    outcome.BytesSent = 44;
    outcome.PageCount = 2;
    outcome.Device = DeviceVersions{2, 300, 7, 0x1A2B, false};
    rig.recorder.RunEnded(outcome);

    ASSERT_EQ(rig.finished.size(), 1u);
    const nlohmann::json json = RecordJson(rig.finished[0]);
    EXPECT_EQ(json["start"], "2026-12-16T09:00:00.000Z");
    EXPECT_EQ(json["end"], "2026-12-16T09:00:01.500Z");
    EXPECT_EQ(json["port"], "/dev/ttyUSB0");
    EXPECT_EQ(json["file"], file);
    EXPECT_EQ(json["file_sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(json["page_count"], 2);
    EXPECT_EQ(json["hardware_version"], "2.300.7");
    EXPECT_EQ(json["software_version"], "1.10.2.11");
    EXPECT_EQ(json["loading_mode"], false);
    EXPECT_EQ(json["pages_sent"], 2);
    EXPECT_EQ(json["bytes_sent"], 44);
    EXPECT_EQ(json["result"], "complete");
    EXPECT_EQ(json["message"], kCompleteRunText);
    EXPECT_TRUE(json["failure"].is_null());
    EXPECT_DOUBLE_EQ(json["seconds"].get<double>(), 1.5);
    EXPECT_FALSE(json.contains("port_error"));
}

// A port that never opened, a device that never spoke, no digest asked for
// (no log).
TEST(RunLog, RecordOfARunWithoutADevice) {
    RecorderRig rig("/srv/x.bsk", false);
    rig.recorder.RunStarted("/dev/ttyUSB0", 5);
    rig.recorder.SetPortError("No such file or directory");
    RunOutcome outcome;
    outcome.Ended = true;
    outcome.EndText = kIncompleteRunText;
    outcome.PageCount = 5;
    rig.recorder.RunEnded(outcome);

    // The next run starts clean.
    rig.recorder.RunStarted("/dev/ttyUSB0", 5);
    rig.recorder.RunEnded(outcome);

    ASSERT_EQ(rig.finished.size(), 2u);
    const nlohmann::json first = RecordJson(rig.finished[0]);
    EXPECT_TRUE(first["hardware_version"].is_null());
    EXPECT_TRUE(first["software_version"].is_null());
    EXPECT_TRUE(first["loading_mode"].is_null());
    EXPECT_TRUE(first["file_sha256"].is_null());
    EXPECT_EQ(first["result"], "incomplete");
    EXPECT_EQ(first["port_error"], "No such file or directory");
    EXPECT_FALSE(RecordJson(rig.finished[1]).contains("port_error"));
}

// Generous: written on the log's own thread, on a loaded machine.
constexpr int kWrittenMs = 10000;

TEST(RunLog, AppendsWholeLinesAndKeepsEarlierRecords) {
    test::TempDir dir;
    const std::string path = (dir / "runs.log").string();
    // An earlier record, and one torn by a crash.
    std::ofstream(path, std::ios::binary) << "{\"run\":1}\n{\"run\":";
    {
        RunLog log;
        std::string reason;
        ASSERT_TRUE(log.Open(path, reason)) << reason;
        EXPECT_TRUE(log.Append({{"run", 2}}, reason)) << reason;
        // Read while the log is still open: once written, every record is on disk.
        ASSERT_TRUE(log.Written(kWrittenMs));
        EXPECT_EQ(Lines(path), (std::vector<std::string>{"{\"run\":1}", "{\"run\":", "{\"run\":2}"}));
        EXPECT_TRUE(log.Append({{"run", 3}, {"text", "Обновление"}}, reason)) << reason;
        ASSERT_TRUE(log.Written(kWrittenMs));
    }
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(lines[3])["text"], "Обновление");
}

// Refused at once with the system's reason, never waited on: a named pipe
// nobody reads would otherwise hold the program in open() before it can
// take a signal.
TEST(RunLog, UnwritableLogIsRefusedAtOnceWithTheReason) {
    test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> cases{
        {(dir / "no-such-folder" / "runs.log").string(), platform::MissingFolderText()},
    };
#ifndef _WIN32
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.emplace_back(fifo, "it is a pipe that nobody reads");
    cases.emplace_back(dir.path().string(), std::strerror(EISDIR));
#endif
    for (const auto& [path, expected] : cases) {
        RunLog log;
        std::string reason;
        EXPECT_FALSE(log.Open(path, reason)) << path;
        EXPECT_EQ(reason, expected) << path;
        EXPECT_FALSE(log.IsOpen()) << path;
    }
}

#ifndef _WIN32
// The line is written behind the caller's back: its failure is there once it
// has been tried, and every later append is refused with it.
TEST(RunLog, AFullDiskGivesItsReasonOnceTheLineIsTried) {
    RunLog log;
    std::string reason;
    ASSERT_TRUE(log.Open("/dev/full", reason)) << reason;
    EXPECT_TRUE(log.Append({{"run", 1}}, reason));
    ASSERT_TRUE(log.Written(kWrittenMs));
    EXPECT_EQ(log.Failure(), std::strerror(ENOSPC));
    EXPECT_FALSE(log.Append({{"run", 2}}, reason));
    EXPECT_EQ(reason, std::strerror(ENOSPC));
}
#endif

}  // namespace
}  // namespace tkr::cli
