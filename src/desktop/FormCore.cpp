#include "desktop/FormCore.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/File.h"
#include "session/UpdateSession.h"

namespace tkr::desktop {

std::string PortToolTip(const platform::PortInfo& port) {
    std::vector<std::string> lines;
    if (!port.Description.empty()) lines.push_back(port.Description);
    if (!port.UsbId.empty()) lines.push_back("USB " + port.UsbId);
    if (!port.SerialNumber.empty()) lines.push_back("Серийный номер: " + port.SerialNumber);
    if (!port.StableName.empty()) lines.push_back("Постоянное имя: " + port.StableName);
    std::string tip;
    for (const auto& line : lines) tip += (tip.empty() ? "" : "\n") + line;
    return tip;
}

int EntryNamed(const std::vector<PortEntry>& entries, const std::string& name) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const PortEntry& e) { return e.Name == name; });
    return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

void ProgressRange::SetMaximum(int maximum) {
    maximum_ = maximum;
    position_ = std::clamp(position_, 0, std::max(maximum_, 0));
}

void ProgressRange::SetPosition(int position) { position_ = std::clamp(position, 0, std::max(maximum_, 0)); }

FormCore::FormCore(TWindowOps& window, platform::MainThreadDispatcher& dispatcher, FormOptions options,
                   ErrorBox errorBox)
    : options_(std::move(options)),
      errorBox_(std::move(errorBox)),
      session_(options_.OpenPort ? std::make_unique<TUpdateSession>(window, dispatcher, options_.OpenPort)
                                 : std::make_unique<TUpdateSession>(window, dispatcher)) {}

FormCore::~FormCore() = default;

TUpdateRun& FormCore::Run() { return session_->Run(); }

void FormCore::Construct(const std::function<void()>& steps) {
    try {
        steps();
    } catch (...) {
        session_->Shutdown();
        throw;
    }
}

std::vector<PortEntry> FormCore::PortEntries() const {
    std::vector<platform::PortInfo> ports = options_.ListPorts ? options_.ListPorts() : platform::DescribeSerialPorts();
    for (const auto& extra : options_.ExtraPorts) {
        platform::PortInfo port;
        port.Name = extra;
        ports.push_back(std::move(port));
    }
    std::vector<PortEntry> entries;
    for (const auto& port : ports) entries.push_back({port.Name, platform::FileNameOf(port.Name), PortToolTip(port)});
    return entries;
}

SavedChoice FormCore::ReadSettings(const std::string& executablePath, int portEntries) {
    const std::string path =
        options_.SettingsPath.empty() ? SettingsPathOnThisSystem(executablePath) : options_.SettingsPath;
    settings_ = std::make_unique<SettingsFile>(path);
    const ToolSettings saved = settings_->Read();
    Run().SetOpenDialogFileName(saved.FileName);
    return {PortEntryForIndex(saved.PortIndex, portEntries), saved.FileName};
}

std::string FormCore::SettingsPath() const { return settings_ ? settings_->Path() : std::string(); }

bool FormCore::StopEnabled() const { return !destroyed_ && session_->Run().ActionStopUpdate(); }

void FormCore::ActionOpenExecute() {
    Guarded(errorBox_, [this] { Run().ActionOpenExecute(); });
}

void FormCore::ActionProgramExecute() {
    Guarded(errorBox_, [this] { Run().ActionProgramExecute(); });
}

void FormCore::ActionProgramStop() {
    Guarded(errorBox_, [this] {
        if (StopEnabled()) Run().ActionProgramStop();
    });
}

void FormCore::FormDestroy(const std::function<ToolSettings()>& chosen) {
    if (destroyed_) return;
    destroyed_ = true;
    session_->Shutdown();
    if (!settings_) return;
    std::string notSaved;
    for (const std::string& sentence : settings_->Write(chosen())) notSaved += (notSaved.empty() ? "" : " ") + sentence;
    // Said in the error box, as a write that failed is.
    if (!notSaved.empty()) throw Exception(notSaved);
}

}  // namespace tkr::desktop
