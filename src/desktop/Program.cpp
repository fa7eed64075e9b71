/*
 * Runs a window program from the steps its toolkit supplies, and turns escaped errors into error
 * box text. The title is one process-wide value; until it is set, the executable's name stands in.
 */
#include "desktop/Program.h"

#include <optional>

#include "os/ErrorText.h"

namespace tkr::desktop {

namespace {
std::optional<std::string> g_title;
}  // namespace

std::string ExecutableBaseName(const std::string& executablePath) {
    const auto slash = executablePath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // Only the last extension goes: "/opt/tool.v2.exe" gives "tool.v2", while ".tool" gives an
    // empty name.
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string ApplicationTitle(const std::string& executablePath) {
    return g_title ? *g_title : ExecutableBaseName(executablePath);
}

void SetApplicationTitle(const std::string& title) { g_title = title; }

std::string ErrorBoxText(const std::exception_ptr& error) { return WithFullStop(ErrorMessageOf(error)); }

void HandleException(const std::exception_ptr& error, const ErrorBox& show) {
    if (IsAbort(error)) return;
    show(ErrorBoxText(error));
}

bool CreateWindows(const ProgramSteps& steps) {
    // Guarded swallows the exception, so this flag, set after both steps, is what tells success
    // from failure.
    bool created = false;
    Guarded(steps.ShowError, [&] {
        steps.CreateMainWindow();
        steps.CreatePrompt();
        created = true;
    });
    // Either step may have failed, so DestroyWindows must cope with windows that were never made.
    if (!created) steps.DestroyWindows();
    return created;
}

int RunProgram(const ProgramSteps& steps) {
    if (!CreateWindows(steps)) return 0;
    steps.RunLoop();
    steps.DestroyWindows();
    return 0;
}

}  // namespace tkr::desktop
