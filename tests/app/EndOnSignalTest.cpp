// The desktop program ends the orderly way when the system asks, also with a
// box open: a child process runs it against a pseudo-terminal, shows the
// end-of-run box from inside the transfer thread's call, and gets the signal.

#include <QProcess>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>

#include "support/PtyPair.h"
#include "protocol/Frames.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"

namespace {

constexpr int kGenerousMs = 20000;

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The child's output lines, read as they come.
class ChildLines {
public:
    explicit ChildLines(QProcess& child) : child_(child) {}

    // Waits for a line that starts with `prefix`; all lines read so far stay in Lines.
    bool WaitFor(const QString& prefix) {
        QDeadlineTimer deadline(kGenerousMs);
        for (;;) {
            while (child_.canReadLine()) {
                Lines << QString::fromUtf8(child_.readLine()).trimmed();
                if (Lines.last().startsWith(prefix)) return true;
            }
            if (deadline.hasExpired() || !child_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
                return false;
            }
        }
    }

    void ReadRest() {
        for (const QByteArray& line : child_.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty()) Lines << QString::fromUtf8(line).trimmed();
        }
    }

    QStringList Lines;

private:
    QProcess& child_;
};

bool MasterSeesHangUp(int master) {
    pollfd fd{master, 0, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0;
}

}  // namespace

class EndOnSignalTest : public QObject {
    Q_OBJECT

private slots:
    void endsWithBoxOpen_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGQUIT") << SIGQUIT;
    }

    void endsWithBoxOpen() {
        QFETCH(int, signal);
        tkr::test::TempDir dir;
        const auto update = dir / "update.bsk";
        tkr::test::BskBuilder{}.WithPages(4, 4).WriteTo(update);
        const auto settings = dir / "tool.ini";
        // Written back in decimal only by the program's shutdown.
        std::ofstream(settings) << "[Common]\nPortIndex=0x0\nFileName=" << update.string() << "\n";
        tkr::test::PtyPair pty;

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(TKR_END_ON_SIGNAL_CHILD, {QString::fromStdString(settings.string()),
                                              QString::fromStdString(pty.SlaveName())});
        QVERIFY(child.waitForStarted(kGenerousMs));
        ChildLines output(child);
        QVERIFY2(output.WaitFor("dtr 1"), qPrintable(output.Lines.join('|')));

        tkr::DeviceMessage failure;
        failure.Code = tkr::DeviceFailure;
        const auto frame = tkr::EncodeDeviceMessage(failure);
        pty.WriteFromDevice({frame.begin(), frame.end()});
        QVERIFY2(output.WaitFor("box "), qPrintable(output.Lines.join('|')));
        QCOMPARE(output.Lines.last(), "box " + QString::fromUtf8(tkr::kIncompleteRunText).replace("\n", "\\n"));
        // The box holds the port open with DTR raised.
        QVERIFY(!output.Lines.contains("dtr 0"));
        QVERIFY(!MasterSeesHangUp(pty.MasterFd()));

        ::kill(static_cast<pid_t>(child.processId()), signal);
        QVERIFY2(child.waitForFinished(kGenerousMs), "the program went on after the request");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        output.ReadRest();
        const QString said = output.Lines.join('|');
        const qsizetype dtrDropped = output.Lines.indexOf("dtr 0");
        QVERIFY2(dtrDropped >= 0, qPrintable(said));
        QVERIFY2(output.Lines.indexOf("close") > dtrDropped, qPrintable(said));
        QCOMPARE(output.Lines.last(), QString("ended"));
        QVERIFY(MasterSeesHangUp(pty.MasterFd()));
        // The failure box that would have followed was not shown; its text went to the error output.
        QVERIFY(QString::fromUtf8(child.readAllStandardError()).contains(QString::fromUtf8(tkr::kDeviceFailureText)));
        QCOMPARE(Slurp(settings), "[Common]\nPortIndex=0\nFileName=" + update.string() + "\n");
    }
};

QTEST_GUILESS_MAIN(EndOnSignalTest)
#include "EndOnSignalTest.moc"
