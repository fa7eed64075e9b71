// Update runs from the main window through the real worker threads: against
// the device simulator on a pseudo-terminal, and against a port that never
// opens.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ScriptedDialogs.h"
#include "app/FormParts.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"
#include "protocol/UpdateRun.h"
#include "session/UpdateSession.h"
#include "support/BskBuilder.h"

using tkr::test::BoxKind;
using tkr::test::ScriptedDialogs;

namespace {
constexpr int kGenerousMs = 20000;
}

class RunTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<tkr::test::TempDir> dir_;
    ScriptedDialogs dialogs_;

    std::unique_ptr<tkr::TFormProgFrm> MakeWindow(const std::string& port, const std::string& updateFile) {
        const auto settings = *dir_ / "tool.ini";
        std::ofstream(settings) << "[Common]\nPortIndex=0\nFileName=" << updateFile << "\n";
        tkr::FormOptions options;
        options.SettingsPath = settings.string();
        options.ListPorts = [] { return std::vector<std::string>{}; };
        options.ExtraPorts = {port};
        auto window = std::make_unique<tkr::TFormProgFrm>(dialogs_, options);
        window->show();
        return window;
    }

private slots:
    void init() {
        dir_ = std::make_unique<tkr::test::TempDir>();
        dialogs_ = ScriptedDialogs{};
    }
    void cleanup() { dir_.reset(); }

    void stopWhileOpeningKeepsThePortListRed() {
        const auto update = *dir_ / "update.bsk";
        tkr::test::BskBuilder{}.WithPages(4, 4).WriteTo(update);
        auto window = MakeWindow((*dir_ / "no-such-tty").string(), update.string());
        dialogs_.Answers = {true};

        QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
        QCOMPARE(window->BitBtn1->text(), QString("Стоп"));
        QTRY_COMPARE_WITH_TIMEOUT(window->ComboBox1->palette().color(QPalette::Button),
                                  tkr::TFormProgFrm::PortFailureColor(), kGenerousMs);

        QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
        QCOMPARE(window->BitBtn1->text(), QString("Старт"));
        QCOMPARE(window->BitBtn1->Action(), window->ActionStart);
        QCOMPARE(window->Session().Supervisor()->PortName(), std::string());
        QCOMPARE(dialogs_.TextsOf(BoxKind::Information),
                 std::vector<QString>{QString::fromUtf8(tkr::kIncompleteRunText)});
        QCOMPARE(window->ComboBox1->palette().color(QPalette::Button), tkr::TFormProgFrm::PortFailureColor());
        QVERIFY(tkr::ShowMsgFrm == nullptr || !tkr::ShowMsgFrm->isVisible());
    }
};

QTEST_MAIN(RunTest)
#include "RunTest.moc"
