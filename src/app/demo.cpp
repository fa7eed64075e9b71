// tkr417-demo: a whole update to watch without a device. Starts the device
// simulator (tkr417-devsim, beside this program) on a new pseudo-terminal with
// a sample update file it writes itself, and opens the main window with that
// port and file chosen. Press "Старт", answer "Да", and the simulated device
// asks for every page. Arguments are handed to the simulator, for example
// `tkr417-demo --fail-at 20` or `tkr417-demo --noise 0.1`.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sys/prctl.h>
#include <unistd.h>

#include "app/Boot.h"
#include "app/Dialogs.h"
#include "app/QtTexts.h"

namespace {

constexpr int kSimulatorStartMs = 10000;

int Fail(const QString& text) {
    std::cerr << "tkr417-demo: " << text.toStdString() << "\n";
    return 2;
}

// The simulator prints the pseudo-terminal's path as its first line.
QString ReadPortPath(QProcess& simulator) {
    while (!simulator.canReadLine()) {
        if (!simulator.waitForReadyRead(kSimulatorStartMs)) return {};
    }
    return QString::fromLocal8Bit(simulator.readLine()).trimmed();
}

// Runs in the simulator's process between fork and exec: the system ends
// the simulator when the demo's process goes, however it goes (killed, its
// display lost), so no simulator is left holding a pseudo-terminal.
void EndWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The demo may have gone before the line above took effect.
    if (::getppid() != parent) ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    tkr::UseRussianQtTexts();
    QStringList passOn = QCoreApplication::arguments().mid(1);

    const QString simulatorPath = QDir(QCoreApplication::applicationDirPath()).filePath("tkr417-devsim");
    if (!QFileInfo(simulatorPath).isExecutable()) return Fail("no simulator at " + simulatorPath);
    QTemporaryDir folder;
    if (!folder.isValid()) return Fail("cannot create a temporary folder: " + folder.errorString());

    const QString sample = folder.filePath("sample.bsk");
    if (QProcess::execute(simulatorPath, {"--make-sample", sample, "--pages", "160", "--words", "64", "--quiet"}) != 0) {
        return Fail("the simulator could not write " + sample);
    }

    QProcess simulator;
    // Its notes go straight to our error output; its run summaries to ours.
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.setChildProcessModifier([parent = ::getpid()] { EndWithParent(parent); });
    simulator.start(simulatorPath, QStringList{"--file", sample, "--page-delay", "40", "--runs", "0"} + passOn);
    if (!simulator.waitForStarted(kSimulatorStartMs)) return Fail("cannot start " + simulatorPath);
    const QString port = ReadPortPath(simulator);
    if (port.isEmpty()) {
        simulator.kill();
        simulator.waitForFinished();
        return Fail("the simulator named no port");
    }
    QObject::connect(&simulator, &QProcess::readyReadStandardOutput, [&simulator] {
        std::cout << simulator.readAllStandardOutput().toStdString() << std::flush;
    });

    // The demo's own settings, so the real tool's choice of port and file stays as it was.
    const QString settings = folder.filePath("tkr417-demo.ini");
    std::ofstream(settings.toStdString()) << "[Common]\nPortIndex=0\nFileName=" << sample.toStdString() << "\n";

    tkr::FormOptions options;
    options.SettingsPath = settings.toStdString();
    options.ListPorts = [] { return std::vector<tkr::platform::PortInfo>{}; };
    options.ExtraPorts = {port.toStdString()};
    tkr::QtDialogs dialogs;
    const int result = tkr::RunProgram(dialogs, options);

    simulator.terminate();
    if (!simulator.waitForFinished(3000)) {
        simulator.kill();
        simulator.waitForFinished();
    }
    return result;
}
