// tkr417-devsim as scripts drive it: its first line, --link, --json, exit
// statuses, signals, and sample files the tool's reader accepts.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "PtyTool.h"
#include "image/UpdateFile.h"
#include "support/BskBuilder.h"

extern char** environ;

namespace tkr::sim {
namespace {

using namespace std::chrono_literals;

// The program as a child process, its stdout and stderr on pipes.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), TKR_DEVSIM_PATH);
        int out[2], err[2];
        // Close-on-exec keeps the child from inheriting the pipe ends themselves. The copies that
        // dup2 makes on 1 and 2 do not carry the flag, so they stay open in the program.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here until the
        // spawn.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write ends, or reading would not reach the end of the
        // stream when the child exits.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        // Wait sets pid_ to -1, so a child that Finish has already collected is not signalled
        // again under a number that may have been reused.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(out_);
        close(err_);
    }

    // The next stdout line, without its line feed; empty at the end or after `limit`.
    std::string ReadLine(std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // One read may bring several lines. The rest stays in pending_ for the next ReadLine
            // or for Finish.
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            // At the end or the time limit, text that has no line feed yet is handed over as it is
            // and the buffer is emptied.
            if (!ReadSome(out_, pending_, deadline)) return std::exchange(pending_, {});
        }
    }

    // Everything left on stdout and stderr, then the exit status.
    int Finish(std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (ReadSome(out_, pending_, deadline)) {
        }
        while (ReadSome(err_, Stderr, deadline)) {
        }
        // Lines that ReadLine took earlier are gone from the buffer, so Stdout holds just what
        // came after them.
        Stdout = std::exchange(pending_, {});
        return Wait();
    }

    // Call this before Finish: afterwards pid_ is -1, which kill takes to mean every process the
    // user may signal.
    void Signal(int number) { kill(pid_, number); }

    std::string Stdout;
    std::string Stderr;

private:
    // Gives false alike for a passed deadline, the end of the stream and an error. The remaining
    // time is checked before poll because a negative timeout would make it wait without limit.
    static bool ReadSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    // A child ended by a signal is reported as 128 plus its number, as shells do: SIGKILL, 9,
    // gives 137. That keeps it apart from the program's own small exit statuses.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
};

// Parses without exceptions: bad text gives a discarded value, for which is_object() is false, so
// a test can fail with the real output in its message.
nlohmann::json LastJsonLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto start = text.rfind('\n');
    return nlohmann::json::parse(start == std::string::npos ? text : text.substr(start + 1), nullptr, false);
}

TEST(ProgramTest, SampleFileThenAWholeUpdateThroughTheLink) {
    tkr::test::TempDir dir;
    const std::string file = (dir / "demo.bsk").string();
    Program maker({"--make-sample", file, "--pages", "5", "--words", "7", "--hw", "3.12.4", "--sw", "0.1.0.2", "--seed", "3"});
    ASSERT_EQ(maker.Finish(), 0) << maker.Stderr;
    TUpdateImage image;
    const LoadResult loaded = ReadUpdateFile(file, image);
    ASSERT_TRUE(loaded.Ok) << loaded.Message;
    EXPECT_EQ(image.Pages.size(), 5u);
    EXPECT_EQ(image.Pages.at(4).Words.size(), 7u);
    EXPECT_TRUE(image.HasHardwareVersion(4));
    EXPECT_TRUE(image.HasSoftwareVersion(0x0102));

    const std::string link = (dir / "tty").string();
    Program device({"--file", file, "--hw", "3.12.4", "--sw", "0.1.0.2", "--link", link, "--json"});
    const std::string slave = device.ReadLine();
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    // The link must exist by the time the first line is printed, since a script may open it as
    // soon as it has read that line.
    ASSERT_EQ(std::filesystem::read_symlink(link), slave);
    {
        test::PtyTool tool(link, image);
        EXPECT_EQ(device.Finish(), 0) << device.Stderr;
        tool.Stop();
        EXPECT_EQ(tool.Responder().EndReason(), "complete");
    }
    const nlohmann::json summary = LastJsonLine(device.Stdout);
    ASSERT_TRUE(summary.is_object()) << device.Stdout;
    EXPECT_EQ(summary["result"], "complete");
    EXPECT_EQ(summary["pages"]["done"], 5);
    // A page of 7 words arrives as 14 bytes plus 2 for each word, 28 in all, so five pages make
    // 140 bytes.
    EXPECT_EQ(summary["bytes_received"], 5 * (14 + 2 * 7));
    EXPECT_EQ(summary["turnaround_ms"]["count"], 5);
    // symlink_status looks at the link itself. A plain exists() would follow it and call a
    // leftover link to a vanished terminal missing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(ProgramTest, SignalEndsTheWaitWithASummaryAndRemovesTheLink) {
    tkr::test::TempDir dir;
    const std::string link = (dir / "tty").string();
    Program device({"--link", link, "--json"});
    // Waiting for the first line makes sure the program is up and its link made before the signal
    // is sent.
    ASSERT_FALSE(device.ReadLine().empty());
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    device.Signal(SIGTERM);
    // Status 5 shows that the program handled the signal itself. Dying from SIGTERM would have
    // given 128 + 15 = 143.
    EXPECT_EQ(device.Finish(), 5) << device.Stderr;
    const nlohmann::json summary = LastJsonLine(device.Stdout);
    EXPECT_EQ(summary["result"], "interrupted") << device.Stdout;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(ProgramTest, ExitStatusForEachOutcome) {
    tkr::test::TempDir dir;
    tkr::test::BskBuilder builder;  // hardware 2.300.7 and software 1.10.2.11, the defaults
    builder.WithPages(4, 3);
    const std::string file = (dir / "f.bsk").string();
    builder.WriteTo(file);
    TUpdateImage image;
    ASSERT_TRUE(ReadUpdateFile(file, image).Ok);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* stderrHas;
    };
    // The third row asks for hardware 2.300.8, which the file for 2.300.7 does not cover, so the
    // tool leaves. The last expects 4 words a page, 22 bytes, while the file's pages of 3 words
    // give 20, so the reply stays incomplete.
    const Case cases[] = {
        {{"--file", file}, 0, ""},
        {{"--file", file, "--fail-at", "1"}, 3, "DeviceFailure"},
        {{"--file", file, "--hw", "2.300.8"}, 4, "closed the line while page 0"},
        {{"--pages", "4", "--words", "4"}, 1, "incomplete reply"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // A short timeout and a single retry keep the rows that wait for missing bytes from taking
        // long.
        args.insert(args.end(), {"--reply-timeout", "300", "--retries", "1"});
        Program device(args);
        const std::string slave = device.ReadLine();
        test::PtyTool tool(slave, image);
        EXPECT_EQ(device.Finish(), c.status) << c.args[0] << " " << device.Stderr;
        EXPECT_NE(device.Stderr.find(c.stderrHas), std::string::npos) << device.Stderr;
    }
}

TEST(ProgramTest, RefusesBadArgumentsWithStatus2) {
    const std::vector<std::string> cases[] = {
        {"--hw", "1.2"},
        {"--sw", "1.2.3.16"},
        {"--frame", "8Q2"},
        {"--pages", "4", "--fail-at", "4"},
        {"--file", "/nonexistent/file.bsk"},
        {"--noise", "2"},
        {"--no-such-flag"},
        {"--port", "/dev/null/nothing"},
    };
    for (const auto& args : cases) {
        Program device(args);
        EXPECT_EQ(device.Finish(), 2) << args[0];
        EXPECT_FALSE(device.Stderr.empty()) << args[0];
    }
}

TEST(ProgramTest, HelpListsTheExitStatuses) {
    Program help({"--help"});
    EXPECT_EQ(help.Finish(), 0);
    for (const char* has : {"Exit status:", "--make-sample", "--link", "--fail-at", "--json", "8N2"}) {
        EXPECT_NE(help.Stdout.find(has), std::string::npos) << has;
    }
}

}  // namespace
}  // namespace tkr::sim
