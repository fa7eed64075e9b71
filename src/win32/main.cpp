// tkr417-update.exe: loads new software into a ТКР-417 device over a serial
// line. Takes no arguments; the port and the update file are chosen in the
// window and remembered in the settings file (beside the executable, or in
// %APPDATA%\tkr417 where that folder cannot be written).

#include <windows.h>

#include "win32/Boot.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return tkr::win32::RunProgram({}); }
