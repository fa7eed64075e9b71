// The queue that keeps a writer from waiting on its reader, with a sink the
// test holds shut (a reader that stopped reading) and opens again.

#include "files/OutputQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tkr::platform {
namespace {

using namespace std::chrono_literals;

// A reader that takes text only while open; each write waits until then.
class Reader {
public:
    // The queue's writer may outlive the queue while it waits in a write:
    // the reader stays until every write it began has returned.
    ~Reader() {
        std::unique_lock lock(lock_);
        open_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ == 0; });
    }
    OutputQueue::Sink Sink() {
        return [this](std::string_view text) {
            std::unique_lock lock(lock_);
            ++writes_;
            ++inside_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            --inside_;
            changed_.notify_all();
            if (failWith_) return SysResult::Failure(*failWith_, "reader gone");
            taken_.append(text);
            return SysResult{};
        };
    }
    void Open(std::optional<int> failWith = std::nullopt) {
        std::lock_guard lock(lock_);
        open_ = true;
        failWith_ = failWith;
        changed_.notify_all();
    }
    // Waits until a write has come to the reader.
    bool WriteBegun(int timeoutMs) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return writes_ > 0; });
    }
    std::string Taken() {
        std::lock_guard lock(lock_);
        return taken_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    std::optional<int> failWith_;
    int writes_ = 0;
    int inside_ = 0;  // writes not yet returned
    std::string taken_;
};

constexpr int kLongMs = 10000;

TEST(OutputQueue, PutNeverWaitsAndTheTextComesWholeInOrderOnceTheReaderReads) {
    Reader reader;
    OutputQueue queue(reader.Sink(), 1 << 20);
    ASSERT_TRUE(queue.Put("one\n"));
    ASSERT_TRUE(reader.WriteBegun(kLongMs));
    // The sink is held: these only queue.
    for (const char* line : {"two\n", "three\n"}) EXPECT_TRUE(queue.Put(line));
    EXPECT_FALSE(queue.WaitWritten(0));
    EXPECT_TRUE(queue.Stalled(0ms));
    EXPECT_FALSE(queue.Stalled(1h));

    reader.Open();
    EXPECT_TRUE(queue.WaitWritten(kLongMs));
    EXPECT_EQ(reader.Taken(), "one\ntwo\nthree\n");
    EXPECT_FALSE(queue.Stalled(0ms));
    EXPECT_FALSE(queue.Failure());
}

struct FailureCase {
    const char* name;
    std::size_t limit;
    std::size_t put;               // bytes put while the first write waits
    std::optional<int> sinkFails;  // the reader's failure code; none: it never reads
};

class OutputQueueFails : public ::testing::TestWithParam<FailureCase> {};

// After a failure nothing more is written or kept, and every later Put says so.
TEST_P(OutputQueueFails, AndTakesNothingMore) {
    const FailureCase& c = GetParam();
    Reader reader;
    OutputQueue queue(reader.Sink(), c.limit);
    ASSERT_TRUE(queue.Put("first\n"));
    ASSERT_TRUE(reader.WriteBegun(kLongMs));
    const bool overLimit = !queue.Put(std::string(c.put, 'x'));
    EXPECT_EQ(overLimit, !c.sinkFails);
    if (c.sinkFails) reader.Open(c.sinkFails);
    EXPECT_TRUE(queue.WaitWritten(kLongMs));
    ASSERT_TRUE(queue.Failure());
    if (c.sinkFails) {
        EXPECT_EQ(queue.Failure()->Code(), *c.sinkFails);
    }
    EXPECT_FALSE(queue.Put("later\n"));
    if (!c.sinkFails) reader.Open();
    EXPECT_EQ(reader.Taken().find("later"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Readers, OutputQueueFails,
                         ::testing::Values(FailureCase{"ReaderGone", 1 << 20, 100, 32},
                                           FailureCase{"HeldBeyondTheLimit", 16, 17, std::nullopt}),
                         [](const auto& test) { return std::string(test.param.name); });

// Letting go of the queue does not wait for a reader that never reads.
TEST(OutputQueue, IsLetGoOfWhileItsReaderSleeps) {
    auto reader = std::make_shared<Reader>();
    {
        OutputQueue queue([reader](std::string_view text) { return reader->Sink()(text); }, 1 << 20);
        ASSERT_TRUE(queue.Put("held\n"));
        ASSERT_TRUE(reader->WriteBegun(kLongMs));
    }
    reader->Open();  // the queue's thread finishes its write and ends by itself
}

}  // namespace
}  // namespace tkr::platform
