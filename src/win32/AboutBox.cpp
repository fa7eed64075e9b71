/*
 * Adds an entry for the About box to a window's system menu and builds and shows the box itself.
 * Choosing the entry sends the window WM_SYSCOMMAND with kAboutCommand, and its window procedure
 * has to call ShowAboutBox.
 */
#include "win32/AboutBox.h"

#include <cstdio>
#include <cstring>

#include "protocol/UpdateRun.h"
#include "win32/Boxes.h"
#include "win32/Screen.h"

namespace tkr::win32 {

namespace {

// __DATE__ ("Dec 18 2026") as the engineer reads a date: 18.12.2026.
std::string BuildDate() {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* date = __DATE__;
    int month = 0;
    while (month < 12 && std::strncmp(date, kMonths[month], 3) != 0) ++month;
    // The compiler pads a one-digit day with a blank, so "Dec  8 2026" needs the zero to become
    // 08.12.2026.
    std::string day(date + 4, 2);
    if (day[0] == ' ') day[0] = '0';
    char text[16];
    std::snprintf(text, sizeof(text), "%s.%02d.%s", day.c_str(), month + 1, date + 7);
    return text;
}

}  // namespace

void AddAboutToSystemMenu(HWND window) {
    // FALSE gives this window's own copy of the menu to change; TRUE would reset it.
    const HMENU menu = ::GetSystemMenu(window, FALSE);
    if (menu == nullptr) return;
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kAboutCommand, Wide(kAboutEntry).c_str());
}

std::string AboutText(const std::string& settingsPath) {
    // The version macro must be a string literal, as it is joined to its neighbours at compile
    // time.
    return std::string(kApplicationTitle) + "\n\nВерсия " TKR417_VERSION "\nСборка от " + BuildDate() +
           "\n\nФайл настроек:\n" + settingsPath;
}

void ShowAboutBox(HWND owner, const std::string& settingsPath) {
    ShowBox(owner, BoxKind::Information, kAboutCaption, AboutText(settingsPath));
}

}  // namespace tkr::win32
