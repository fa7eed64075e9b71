#include "cli/Prompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cli/FakeTerminal.h"
#include "files/Console.h"
#include "threads/EventLoop.h"

#ifndef _WIN32
#include <csignal>

#include "support/DefaultRequestSignals.h"
#endif

namespace tkr::cli {
namespace {

struct AnswerCase {
    const char* name;
    std::vector<std::string> typed;
    bool closeAfter;
    bool answer;
    int askedAgain;
};

class AskOnTerminalReads : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AskOnTerminalReads, TheFirstAnswerThatIsOne) {
    const auto& c = GetParam();
    test::FakeTerminal terminal;
    platform::EventLoopDispatcher dispatcher;
    terminal.Answer(c.typed);
    if (c.closeAfter) terminal.CloseInput();

    EXPECT_EQ(AskOnTerminal(terminal, terminal.out, dispatcher, "Отключить?", [] { return false; }), c.answer);
    const std::string shown = terminal.out.str();
    EXPECT_EQ(shown.rfind("Отключить?\n[y/n] ", 0), 0u) << shown;
    int again = 0;
    for (auto at = shown.find("Please answer"); at != std::string::npos; at = shown.find("Please answer", at + 1)) ++again;
    EXPECT_EQ(again, c.askedAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AskOnTerminalReads,
    ::testing::Values(AnswerCase{"Y", {"y"}, false, true, 0}, AnswerCase{"YesPadded", {"  YES "}, false, true, 0},
                      AnswerCase{"Da", {"Да"}, false, true, 0}, AnswerCase{"N", {"N"}, false, false, 0},
                      AnswerCase{"Net", {"нет"}, false, false, 0},
                      AnswerCase{"AskedAgainAfterOthers", {"", "maybe", "y"}, false, true, 2},
                      AnswerCase{"InputEnds", {}, true, false, 0},
                      AnswerCase{"InputEndsAfterOthers", {"?"}, true, false, 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AskOnTerminal, NoTerminalMeansNoWithoutReading) {
    test::FakeTerminal terminal;
    platform::EventLoopDispatcher dispatcher;
    terminal.inputIsTerminal = false;
    terminal.Type("y");  // a pipe's content is never taken for an answer

    EXPECT_FALSE(AskOnTerminal(terminal, terminal.out, dispatcher, "Q?", [] { return false; }));
    EXPECT_NE(terminal.out.str().find("not a terminal"), std::string::npos);
}

// "y" typed three times for the first question must not answer the next
// ones, which the engineer has not read yet.
TEST(AskOnTerminal, LinesTypedBeforeAQuestionDoNotAnswerIt) {
    test::FakeTerminal terminal;
    platform::EventLoopDispatcher dispatcher;
    terminal.Answer({"y", "y", "y"});
    terminal.Answer({"n"});
    terminal.Answer({"n"});
    EXPECT_TRUE(AskOnTerminal(terminal, terminal.out, dispatcher, "Q1?", [] { return false; }));
    EXPECT_FALSE(AskOnTerminal(terminal, terminal.out, dispatcher, "Q2?", [] { return false; }));
    EXPECT_FALSE(AskOnTerminal(terminal, terminal.out, dispatcher, "Q3?", [] { return false; }));
    EXPECT_EQ(terminal.discarded, 2u);
}

TEST(AskOnTerminal, ServesTheWorkersWhileWaiting) {
    test::FakeTerminal terminal;
    platform::EventLoopDispatcher dispatcher;
    // The answer is typed only from inside a synchronous call: a prompt that
    // blocked the main thread would never get it.
    std::thread worker([&] { dispatcher.Synchronize([&] { terminal.Type("y"); }); });
    EXPECT_TRUE(AskOnTerminal(terminal, terminal.out, dispatcher, "Q?", [] { return false; }));
    worker.join();
}

// An interrupt as Windows delivers it: the console handler's thread wakes
// the question.
TEST(AskOnTerminal, AnInterruptAnswersNo) {
    test::FakeTerminal terminal;
    platform::EventLoopDispatcher dispatcher;
    std::atomic<bool> interrupted{false};
    std::thread interrupter([&] {
        interrupted = true;
        dispatcher.WakeWaiter();
    });
    EXPECT_FALSE(AskOnTerminal(terminal, terminal.out, dispatcher, "Q?", [&] { return interrupted.load(); }));
    interrupter.join();
}

#ifndef _WIN32
// As POSIX delivers it: a signal whose watch no thread of its own reads; the
// question's wait must notice it.
TEST(AskOnTerminal, ASignalAnswersNo) {
    test::DefaultRequestSignals defaults;
    test::FakeTerminal terminal;
    platform::EventLoopDispatcher dispatcher;
    std::atomic<bool> interrupted{false};
    platform::InterruptWatch watch(dispatcher, [&] {
        interrupted = true;
        dispatcher.WakeWaiter();
    });
    // Raised from inside a synchronous call, so while the question is up.
    std::thread worker([&] { dispatcher.Synchronize([] { ::raise(SIGINT); }); });
    EXPECT_FALSE(AskOnTerminal(terminal, terminal.out, dispatcher, "Q?", [&] { return interrupted.load(); }));
    worker.join();
}
#endif

}  // namespace
}  // namespace tkr::cli
