#include "files/Console.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "os/Win32Text.h"

namespace tkr::platform {

bool IsTerminal(StandardStream stream) {
    DWORD which = STD_INPUT_HANDLE;
    if (stream == StandardStream::Output) which = STD_OUTPUT_HANDLE;
    if (stream == StandardStream::Error) which = STD_ERROR_HANDLE;
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

int TerminalColumns(StandardStream stream) {
    const HANDLE handle = ::GetStdHandle(stream == StandardStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void PrepareConsole() {
    // A process started without a standard handle needs nothing held in its
    // place: a file opened later gets a handle of its own and never becomes
    // standard output, and the C runtime keeps descriptors 0-2 for them.
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = ::GetStdHandle(which);
        DWORD mode = 0;
        if (::GetConsoleMode(handle, &mode)) ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

namespace {

// Holds bytes only until they form whole UTF-8 characters, then writes them
// to the console as UTF-16. There is no put area, so every write comes
// through here under the lock and writes from several threads stay whole.
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::lock_guard lock(lock_);
        pending_.append(text, static_cast<std::size_t>(count));
        return WriteWholeCharacters() ? count : 0;
    }

private:
    bool WriteWholeCharacters() {
        const std::size_t ready = CompleteUtf8Length(pending_);
        const std::wstring wide = Utf8ToWide(pending_.substr(0, ready));
        pending_.erase(0, ready);
        std::size_t done = 0;
        while (done < wide.size()) {
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 4096));
            DWORD written = 0;
            if (!::WriteConsoleW(console_, wide.data() + done, chunk, &written, nullptr) || written == 0) return false;
            done += written;
        }
        return true;
    }

    HANDLE console_;
    std::mutex lock_;
    std::string pending_;
};

// A console gets a stream of its own, kept for the life of the process so
// that writes during exit still have somewhere to go; anything else keeps
// the C++ stream and its UTF-8 bytes.
std::ostream& StreamFor(DWORD which, std::ostream& redirected) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return redirected;
    redirected.flush();
    return *new std::ostream(new ConsoleBuffer(handle));
}

}  // namespace

std::ostream& TextStream(StandardStream stream) {
    static std::ostream& out = StreamFor(STD_OUTPUT_HANDLE, std::cout);
    static std::ostream& err = StreamFor(STD_ERROR_HANDLE, std::cerr);
    return stream == StandardStream::Error ? err : out;
}

bool StandardInput::Fill(int timeoutMs) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::WaitForSingleObject(input, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return true;
    // The console handle is signalled by any input event, mouse and focus
    // included; only a pending key press means ReadFile will return soon.
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (::PeekConsoleInputW(input, records, 64, &count)) {
        bool keyDown = false;
        for (DWORD i = 0; i < count; ++i) keyDown |= records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown;
        if (!keyDown) {
            ::FlushConsoleInputBuffer(input);
            return true;
        }
    }
    char buffer[256];
    DWORD n = 0;
    if (!::ReadFile(input, buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
    pending_.append(buffer, n);
    return true;
}

}  // namespace tkr::platform
