// Update runs from the main window through the real worker threads: against
// the device simulator on a pseudo-terminal, and against a port that never
// opens.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "ScriptedDialogs.h"
#include "app/FormParts.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"
#include "protocol/UpdateRun.h"
#include "session/UpdateSession.h"
#include "sim/BskFile.h"
#include "sim/DeviceSimulator.h"
#include "sim/PosixLine.h"
#include "support/BskBuilder.h"

using tkr::test::BoxKind;
using tkr::test::ScriptedDialogs;

namespace {

constexpr int kGenerousMs = 20000;

// Records what the run showed, on top of showing it.
class WatchedWindow : public tkr::TFormProgFrm {
public:
    using TFormProgFrm::TFormProgFrm;

    // Fulfilled at the first prompt; the tests use its future to switch the device on or to learn
    // that the port is open.
    std::promise<void> PromptShown;
    bool PromptWasVisible = false;
    QString PromptCaption;
    std::vector<int> Positions;

    void ShowPowerOnPrompt(const std::string& caption) override {
        TFormProgFrm::ShowPowerOnPrompt(caption);
        // A promise accepts one value and throws on a second, so later prompts must skip this
        // block once the first was seen visible.
        if (!PromptWasVisible) {
            PromptWasVisible = tkr::ShowMsgFrm != nullptr && tkr::ShowMsgFrm->isVisible();
            PromptCaption = tkr::ShowMsgFrm != nullptr ? tkr::ShowMsgFrm->windowTitle() : QString();
            PromptShown.set_value();
        }
    }
    void SetProgressPosition(int position) override {
        TFormProgFrm::SetProgressPosition(position);
        // Stores what the bar reports after the change, not the position that was asked for.
        Positions.push_back(ProgressPosition());
    }
};

// The device on its own thread, at the master end of a new pseudo-terminal.
// It is switched on once `go` is ready, as the engineer does after the prompt.
class SimulatorThread {
public:
    // The pseudo-terminal exists once construction ends, so Port() can be given to the window
    // before the device thread starts.
    explicit SimulatorThread(const tkr::sim::SimConfig& config)
        : line_(&interrupter_), clock_(&interrupter_), simulator_(config, line_, clock_) {}
    ~SimulatorThread() {
        // A failed check leaves the test before Finish, with the thread still joinable, and
        // destroying it like that would end the process. The trigger comes before the join so that
        // a simulator waiting on the line or the clock is interrupted. After Finish, or if the
        // device was never switched on, there is nothing to do.
        if (thread_.joinable()) {
            interrupter_.Trigger();
            thread_.join();
        }
    }

    const std::string& Port() const { return line_.SlavePath(); }

    void SwitchOnWhen(std::future<void> go) {
        thread_ = std::thread([this, go = std::move(go)] {
            // A prompt that never comes ends the wait after kGenerousMs, and summary_ then keeps
            // its initial value. A promise destroyed unfulfilled also makes the future ready, so
            // the thread does not hang when the window goes first.
            if (go.wait_for(std::chrono::milliseconds(kGenerousMs)) == std::future_status::ready) {
                summary_ = simulator_.Run();
            }
        });
    }

    // The join comes before the read, so the thread's write to summary_ is complete. Call it once,
    // after SwitchOnWhen: joining a thread that is not running throws.
    tkr::sim::RunSummary Finish() {
        thread_.join();
        return summary_;
    }

private:
    // Declared first because line_ and clock_ are constructed with its address and must not
    // outlive it.
    tkr::sim::Interrupter interrupter_;
    tkr::sim::PtyLine line_;
    tkr::sim::SteadyClock clock_;
    tkr::sim::DeviceSimulator simulator_;
    std::thread thread_;
    tkr::sim::RunSummary summary_;
};

}  // namespace

class RunTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<tkr::test::TempDir> dir_;
    ScriptedDialogs dialogs_;

    // The port list is empty and the given port is the one extra, so PortIndex=0 in the settings
    // selects it.
    std::unique_ptr<WatchedWindow> MakeWindow(const std::string& port, const std::string& updateFile) {
        const auto settings = *dir_ / "tool.ini";
        // The stream is a temporary that closes at the end of this statement, so the settings are
        // on disk before the window is built.
        std::ofstream(settings) << "[Common]\nPortIndex=0\nFileName=" << updateFile << "\n";
        tkr::FormOptions options;
        options.SettingsPath = settings.string();
        options.ListPorts = [] { return std::vector<tkr::platform::PortInfo>{}; };
        options.ExtraPorts = {port};
        auto window = std::make_unique<WatchedWindow>(dialogs_, options);
        window->show();
        return window;
    }

private slots:
    void init() {
        dir_ = std::make_unique<tkr::test::TempDir>();
        // The test object is shared by all slots, so answers and recorded boxes of the previous
        // one are dropped here.
        dialogs_ = ScriptedDialogs{};
    }
    void cleanup() { dir_.reset(); }

    void wholeRunAgainstTheSimulator() {
        tkr::sim::SampleShape shape;
        shape.Pages = 24;
        shape.Words = 32;
        const tkr::sim::BskContent content = tkr::sim::MakeSample(shape);
        const auto update = *dir_ / "update.bsk";
        tkr::sim::WriteBsk(update.string(), content);
        tkr::sim::SimConfig config;
        config.Expected = content;
        config.PageCount = content.Pages.size();
        config.AttachTimeout = std::chrono::milliseconds(kGenerousMs);

        // Declared before the window, so on an early exit the window is destroyed first, while the
        // device's end of the terminal still exists.
        SimulatorThread device(config);
        auto window = MakeWindow(device.Port(), update.string());
        // The future is handed over before the click, so the device comes on only after the prompt
        // has been shown.
        device.SwitchOnWhen(window->PromptShown.get_future());
        // One answer is enough: the start confirmation is the one question in this run.
        dialogs_.Answers = {true};

        QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
        QCOMPARE(window->BitBtn1->text(), QString("Стоп"));
        // Waits by running the event loop, which the worker threads need for their calls to the
        // main thread. A blocking wait here would stall the run.
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs_.TextsOf(BoxKind::Information).empty(), kGenerousMs);
        // The port has to be released before Finish, whose join blocks the main thread and so
        // stops serving the workers.
        QTRY_VERIFY_WITH_TIMEOUT(window->Session().Supervisor()->PortHandle() == nullptr, kGenerousMs);
        const tkr::sim::RunSummary summary = device.Finish();

        QCOMPARE(summary.Result, tkr::sim::Outcome::Complete);
        QCOMPARE(summary.PagesDone, content.Pages.size());
        // Exactly two boxes: the confirmation, then the report of a complete run. A third would
        // mean an unexpected message.
        QCOMPARE(dialogs_.Boxes.size(), size_t{2});
        QCOMPARE(dialogs_.Boxes[0].Kind, BoxKind::YesNo);
        QCOMPARE(dialogs_.Boxes[0].Text, QString::fromUtf8(tkr::kStartConfirmationText));
        QCOMPARE(dialogs_.Boxes[0].Caption, QString::fromUtf8(tkr::kApplicationTitle));
        QCOMPARE(dialogs_.Boxes[1].Kind, BoxKind::Information);
        QCOMPARE(dialogs_.Boxes[1].Text, QString::fromUtf8(tkr::kCompleteRunText));

        // The prompt came up with the title, not the caption naming the file.
        QVERIFY(window->PromptWasVisible);
        QCOMPARE(window->PromptCaption, QString::fromUtf8(tkr::kApplicationTitle));
        QVERIFY(window->windowTitle().contains("update.bsk"));
        QVERIFY(!tkr::ShowMsgFrm->isVisible());

        QCOMPARE(window->PageCount(), 24);
        // Positions count from 0, so 24 pages end at 23.
        QCOMPARE(window->ProgressPosition(), 23);
        // Repeated positions are allowed; a step backwards is not.
        QVERIFY(std::is_sorted(window->Positions.begin(), window->Positions.end()));
        QCOMPARE(window->Label1->text(), QString::fromUtf8(tkr::kUpdateCaption));
        QCOMPARE(window->BitBtn1->text(), QString("Старт"));
        QCOMPARE(window->Session().Supervisor()->PortName(), std::string());
    }

    void stopWhileOpeningKeepsThePortListRed() {
        const auto update = *dir_ / "update.bsk";
        tkr::test::BskBuilder{}.WithPages(4, 4).WriteTo(update);
        // The path lies in the test's own new folder, where nothing has that name, so opening the
        // port cannot succeed.
        auto window = MakeWindow((*dir_ / "no-such-tty").string(), update.string());
        dialogs_.Answers = {true};

        QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
        QCOMPARE(window->BitBtn1->text(), QString("Стоп"));
        // The colour is set as a result of the worker's attempt to open the port, so it has to be
        // waited for.
        QTRY_COMPARE_WITH_TIMEOUT(window->ComboBox1->palette().color(QPalette::Button),
                                  tkr::TFormProgFrm::PortFailureColor(), kGenerousMs);

        // The same button now means Stop. The checks that follow do not wait, so the run must be
        // over by the time the click returns.
        QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
        QCOMPARE(window->BitBtn1->text(), QString("Старт"));
        QCOMPARE(window->BitBtn1->Action(), window->ActionStart);
        QCOMPARE(window->Session().Supervisor()->PortName(), std::string());
        QCOMPARE(dialogs_.TextsOf(BoxKind::Information),
                 std::vector<QString>{QString::fromUtf8(tkr::kIncompleteRunText)});
        QCOMPARE(window->ComboBox1->palette().color(QPalette::Button), tkr::TFormProgFrm::PortFailureColor());
        // Both are accepted: the prompt was never created, or it exists but is hidden.
        QVERIFY(tkr::ShowMsgFrm == nullptr || !tkr::ShowMsgFrm->isVisible());
        // The tool tip says why, as the system said it.
        const QStringList tip = window->ComboBox1->toolTip().split('\n');
        // value() gives an empty string for a missing line, so a tip that is too short fails the
        // comparison instead of reading past the end.
        QCOMPARE(tip.value(0), QString("Порт связи с прибором"));
        QCOMPARE(tip.value(1), QString("Порт не открылся: такого порта нет"));
        QVERIFY2(tip.value(2).endsWith("(code 2)"), qPrintable(tip.value(2)));
    }

    // The pages sent are the file's as it is on disk when Start is pressed,
    // also when it changed after the window read it and between two runs.
    void startRereadsTheFileChangedOnDisk() {
        const auto update = *dir_ / "update.bsk";
        tkr::test::BskBuilder{}.WithPages(4, 4).WriteTo(update);
        auto window = MakeWindow((*dir_ / "no-such-tty").string(), update.string());
        // The window first read 4 pages. 5 and 7 differ from that and from each other, so pages
        // kept from an earlier read would show up as a wrong count.
        for (const int pages : {5, 7}) {
            tkr::test::BskBuilder{}.WithPages(pages, 4).WriteTo(update);
            // Each pass presses Start once and needs a fresh yes for its confirmation.
            dialogs_.Answers = {true};
            QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
            QCOMPARE(window->BitBtn1->text(), QString("Стоп"));
            QCOMPARE(window->PageCount(), pages);
            QCOMPARE(window->Run().UpdateImage().Pages.size(), static_cast<std::size_t>(pages));
            // Stops the run, so that the next pass finds the button back at Start.
            QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
            QCOMPARE(window->BitBtn1->text(), QString("Старт"));
        }
    }

    // The run is over once the window goes: the supervisor closing the port
    // on its way out must not call back into the run, which waits for a
    // transfer thread that shutdown has already released.
    void destructionUnhooksPortClosedBeforeStoppingTheSupervisor() {
        const auto update = *dir_ / "update.bsk";
        tkr::test::BskBuilder{}.WithPages(4, 4).WriteTo(update);
        tkr::sim::SimConfig config;
        SimulatorThread device(config);  // never switched on: the port just stays open
        auto window = MakeWindow(device.Port(), update.string());
        auto shown = window->PromptShown.get_future();
        dialogs_.Answers = {true};
        QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
        // The zero wait only polls the future; the event loop runs between polls and lets the
        // prompt appear.
        QTRY_VERIFY_WITH_TIMEOUT(shown.wait_for(std::chrono::seconds(0)) == std::future_status::ready, kGenerousMs);

        tkr::TComConnector* supervisor = window->Session().Supervisor();
        QVERIFY(supervisor->PortHandle() != nullptr);
        // The wrapper below calls this handler, and calling an empty std::function would throw. It
        // also shows that the hook was in place before the window goes.
        QVERIFY(supervisor->OnPortClosed != nullptr);
        int closedCalls = 0;
        // The capture copies the old handler before the assignment replaces it, so a call is
        // counted and still reaches the run.
        supervisor->OnPortClosed = [&closedCalls, hooked = supervisor->OnPortClosed](tkr::TComConnector& sender) {
            ++closedCalls;
            hooked(sender);
        };
        window.reset();
        // The port was open until the reset, so a handler still attached while the supervisor
        // closes it would have raised the count.
        QCOMPARE(closedCalls, 0);
    }
};

QTEST_MAIN(RunTest)
#include "RunTest.moc"
