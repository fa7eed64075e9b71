// Keeps Wine's desktop up while the window tests run. The desktop's process
// starts with the first window and inherits the output of whoever made it;
// started here, with the output going nowhere, it is not a test's, which
// ctest would otherwise count as running until the desktop ends.
//   win32_desktop_keeper READY_FILE   writes READY_FILE once the desktop
//                                     stands; ends when killed, or after
//                                     half an hour

#include <windows.h>

#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Never shown: creating it is what brings the desktop up.
    if (::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                          nullptr) == nullptr) {
        return 1;
    }
    std::ofstream(argv[1]) << "ready\n";
    ::Sleep(30 * 60 * 1000);
    return 0;
}
