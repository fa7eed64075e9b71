// tkr417-demo: a whole update to watch without a device. Starts the device
// simulator (tkr417-devsim, beside this program) on a new pseudo-terminal with
// a sample update file it writes itself, and opens the main window with that
// port and file chosen. Press "Старт", answer "Да", and the simulated device
// asks for every page. Arguments are handed to the simulator, for example
// `tkr417-demo --fail-at 20` or `tkr417-demo --noise 0.1`; the demo's own
// choices of its options yield to them.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Boot.h"
#include "app/Dialogs.h"
#include "app/QtTexts.h"

extern char** environ;

namespace {

constexpr int kSimulatorStartMs = 10000;

// What the demo gives the simulator unless the arguments say otherwise.
constexpr std::pair<const char*, const char*> kSimulatorDefaults[] = {{"--page-delay", "40"}, {"--runs", "0"}};

bool Given(const QStringList& arguments, const QString& option) {
    for (const QString& argument : arguments) {
        if (argument == option || argument.startsWith(option + "=")) return true;
    }
    return false;
}

// The usage, then the simulator's own options, without a window: the
// arguments are the simulator's.
int ShowHelp(const char* simulatorPath) {
    std::cout << "Usage: tkr417-demo [SIMULATOR OPTION]...\n"
                 "A whole update to watch without a device: the update window, with a simulated ТКР-417 on a\n"
                 "pseudo-terminal and a sample update file chosen. Every argument goes to the simulator,\n"
                 "tkr417-devsim; the demo gives it --file (its sample), and --page-delay 40 and --runs 0 unless\n"
                 "they are given. The simulator's options:\n\n"
              << std::flush;
    const char* arguments[] = {simulatorPath, "--help", nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, simulatorPath, nullptr, nullptr, const_cast<char**>(arguments), environ) != 0) {
        std::cerr << "tkr417-demo: cannot start " << simulatorPath << "\n";
        return 2;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

int Fail(const QString& text) {
    std::cerr << "tkr417-demo: " << text.toStdString() << "\n";
    return 2;
}

// The simulator prints the pseudo-terminal's path as its first line;
// anything else (its version, say) names no port.
QString ReadPortPath(QProcess& simulator) {
    while (!simulator.canReadLine()) {
        if (!simulator.waitForReadyRead(kSimulatorStartMs)) return {};
    }
    const QString line = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    return line.startsWith('/') ? line : QString();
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
    // Before the application: the help needs no display.
    for (int k = 1; k < argc; ++k) {
        const std::string_view argument = argv[k];
        if (argument != "--help" && argument != "-h") continue;
        const auto simulator = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tkr417-devsim";
        return ShowHelp(simulator.c_str());
    }
    QApplication application(argc, argv);
    tkr::UseRussianQtTexts();
    QStringList passOn = QCoreApplication::arguments().mid(1);
    // The window loads the demo's own sample; a second file would only
    // make the simulator refuse every reply.
    if (Given(passOn, "--file")) return Fail("--file is the demo's own: the window loads the sample it writes");
    for (const auto& [option, value] : kSimulatorDefaults) {
        if (!Given(passOn, option)) passOn << option << value;
    }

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
    simulator.start(simulatorPath, QStringList{"--file", sample} + passOn);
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
