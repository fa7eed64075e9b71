#pragma once
// "О программе…" in the main window's system menu (the layout has no menu
// bar): a box with the version, the build date and where the settings file is.
//
// Thread rules: main thread only.

#include <windows.h>

#include <string>

namespace tkr::win32 {

// The entry's command in WM_SYSCOMMAND; below the system's own (0xF000 on),
// a multiple of 16 as the system asks.
inline constexpr UINT kAboutCommand = 0x0110;
inline constexpr const char* kAboutEntry = "О программе…";
inline constexpr const char* kAboutCaption = "О программе";

// Adds a separator and the entry at the end of `window`'s system menu.
void AddAboutToSystemMenu(HWND window);

// For WM_SYSCOMMAND: whether its wParam is the entry.
inline bool IsAboutCommand(WPARAM command) { return (command & 0xFFF0) == kAboutCommand; }

// "Обновление программного обеспечения ТКР-417", "Версия …", "Сборка от …",
// "Файл настроек: …", one a line.
std::string AboutText(const std::string& settingsPath);

// The box, modal over `owner`, until the engineer closes it.
void ShowAboutBox(HWND owner, const std::string& settingsPath);

}  // namespace tkr::win32
