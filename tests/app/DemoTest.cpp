// The demo's simulator never outlives the demo, however the demo ends.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

namespace {

constexpr int kGenerousMs = 20000;

struct ProcessInfo {
    char State = '?';
    qint64 Parent = 0;
    QByteArray CommandLine;
};

std::optional<ProcessInfo> Inspect(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty()) return std::nullopt;
    ProcessInfo info;
    info.State = fields[0][0];
    info.Parent = fields[1].toLongLong();
    QFile command(QString("/proc/%1/cmdline").arg(pid));
    if (command.open(QIODevice::ReadOnly)) info.CommandLine = command.readAll();
    return info;
}

// The simulator the demo runs for its window (not the one writing the sample).
std::optional<qint64> SimulatorOf(qint64 demo) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        const auto info = Inspect(pid);
        if (info && info->Parent == demo && info->CommandLine.contains("tkr417-devsim") &&
            info->CommandLine.contains("--runs")) {
            return pid;
        }
    }
    return std::nullopt;
}

// Gone, or a zombie that only waits for whoever adopted it to reap it.
bool Ended(qint64 pid) {
    const auto info = Inspect(pid);
    return !info || info->State == 'Z' || info->State == 'X';
}

}  // namespace

// How often `option` stands in a process's command line.
int Occurrences(const QByteArray& commandLine, const QByteArray& option) {
    return static_cast<int>(commandLine.split('\0').count(option));
}

class DemoTest : public QObject {
    Q_OBJECT

    QProcessEnvironment Offscreen(const QTemporaryDir& temporary) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporary.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }

private slots:
    // The simulator's own help, and no window with it as the port's name.
    void helpSaysWhatItTakesWithoutAWindow() {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        QProcess demo;
        demo.setProcessEnvironment(Offscreen(temporary));
        demo.start(TKR_DEMO_PROGRAM, {"--help"});
        QVERIFY(demo.waitForFinished(kGenerousMs));
        QCOMPARE(demo.exitCode(), 0);
        const QByteArray out = demo.readAllStandardOutput();
        QVERIFY2(out.startsWith("Usage: tkr417-demo"), out.constData());
        QVERIFY2(out.contains("--fail-at"), out.constData());
    }

    // An option the demo gives the simulator itself is given once, the user's way.
    void optionsItGivesYieldToTheUsers() {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        QProcess demo;
        demo.setProcessEnvironment(Offscreen(temporary));
        demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        demo.start(TKR_DEMO_PROGRAM, {"--page-delay", "100", "--runs=2"});
        QVERIFY(demo.waitForStarted(kGenerousMs));
        std::optional<qint64> simulator;
        QTRY_VERIFY_WITH_TIMEOUT((simulator = SimulatorOf(demo.processId())).has_value(), kGenerousMs);
        const auto info = Inspect(*simulator);
        QVERIFY(info.has_value());
        QCOMPARE(Occurrences(info->CommandLine, "--page-delay"), 1);
        QVERIFY(info->CommandLine.contains(QByteArray("--page-delay\0" "100", 16)));
        QCOMPARE(Occurrences(info->CommandLine, "--runs"), 0);
        QCOMPARE(Occurrences(info->CommandLine, "--runs=2"), 1);
        demo.terminate();
        QVERIFY(demo.waitForFinished(kGenerousMs));
        QTRY_VERIFY_WITH_TIMEOUT(Ended(*simulator), kGenerousMs);
    }

    void simulatorEndsWhenTheDemoIsKilled() {
        // A killed demo leaves its temporary folder behind; this one goes with the test.
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporary.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        demo.start(TKR_DEMO_PROGRAM, {});
        QVERIFY(demo.waitForStarted(kGenerousMs));
        std::optional<qint64> simulator;
        QTRY_VERIFY_WITH_TIMEOUT((simulator = SimulatorOf(demo.processId())).has_value(), kGenerousMs);

        ::kill(static_cast<pid_t>(demo.processId()), SIGKILL);
        QVERIFY(demo.waitForFinished(kGenerousMs));
        QTRY_VERIFY_WITH_TIMEOUT(Ended(*simulator), kGenerousMs);
    }
};

QTEST_GUILESS_MAIN(DemoTest)
#include "DemoTest.moc"
