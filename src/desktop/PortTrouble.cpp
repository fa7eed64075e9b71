/*
 * Builds a two-line text for a lost line or a failed port open, a fixed Russian reason and then
 * the system's own words; with neither, the text is empty.
 */
#include "desktop/PortTrouble.h"

#include "ports/SerialPort.h"

namespace tkr::desktop {

namespace {

const char* Reason(platform::OpenFailure kind) {
    switch (kind) {
        case platform::OpenFailure::Missing: return "Порт не открылся: такого порта нет";
        case platform::OpenFailure::Busy: return "Порт не открылся: он занят другой программой";
        case platform::OpenFailure::Denied: return "Порт не открылся: нет прав на доступ к нему";
        // Falls through to the general sentence below, which also covers a value outside the
        // listed ones.
        case platform::OpenFailure::Other: break;
    }
    return "Порт не открылся";
}

}  // namespace

std::string PortTroubleText(const platform::SysResult& lastOpenError, const std::optional<std::string>& lostLine) {
    if (lostLine) return "Связь с портом потеряна\n" + *lostLine;
    if (lastOpenError.Ok()) return {};
    return std::string(Reason(platform::KindOfOpenFailure(lastOpenError))) + "\n" + lastOpenError.Text();
}

}  // namespace tkr::desktop
