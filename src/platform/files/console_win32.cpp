#include "files/Console.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <iostream>
#include <string_view>

#include "files/queued_stream.h"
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

// Writes UTF-8 text to a console as UTF-16. A character cut between two
// writes waits in `held` for the rest of its bytes; only the queue's thread
// calls it.
OutputQueue::Sink ConsoleSink(HANDLE console) {
    return [console, held = std::string()](std::string_view text) mutable {
        held.append(text);
        const std::size_t ready = CompleteUtf8Length(held);
        const std::wstring wide = Utf8ToWide(held.substr(0, ready));
        held.erase(0, ready);
        std::size_t done = 0;
        while (done < wide.size()) {
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 4096));
            DWORD written = 0;
            if (!::WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0) {
                return SysResult::Failure(static_cast<int>(::GetLastError()), "cannot write to the console");
            }
            done += written;
        }
        return SysResult{};
    };
}

// A pipe or file gets the UTF-8 bytes as they are.
OutputQueue::Sink HandleSink(HANDLE handle) {
    return [handle](std::string_view text) {
        while (!text.empty()) {
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
            DWORD written = 0;
            if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) {
                return SysResult::Failure(static_cast<int>(::GetLastError()), "cannot write");
            }
            text.remove_prefix(written);
        }
        return SysResult{};
    };
}

struct QueuedStandardStream {
    explicit QueuedStandardStream(OutputQueue::Sink sink) : buffer(std::move(sink)), stream(&buffer) {}
    QueuedBuffer buffer;
    std::ostream stream;
};

// Made on first use and kept for the life of the process, so that writes
// during exit still have somewhere to go. A process started without the
// handle keeps the C++ stream, which fails as for a closed one.
QueuedStandardStream* QueuedFor(DWORD which, std::ostream& unqueued) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    unqueued.flush();
    DWORD mode = 0;
    return new QueuedStandardStream(::GetConsoleMode(handle, &mode) ? ConsoleSink(handle) : HandleSink(handle));
}

QueuedStandardStream* Standard(StandardStream stream) {
    static QueuedStandardStream* out = QueuedFor(STD_OUTPUT_HANDLE, std::cout);
    static QueuedStandardStream* err = QueuedFor(STD_ERROR_HANDLE, std::cerr);
    return stream == StandardStream::Error ? err : out;
}

}  // namespace

std::ostream& TextStream(StandardStream stream) {
    if (QueuedStandardStream* queued = Standard(stream)) return queued->stream;
    return stream == StandardStream::Error ? std::cerr : std::cout;
}

QueuedBuffer* QueuedStreamOf(StandardStream stream) {
    QueuedStandardStream* queued = Standard(stream);
    return queued ? &queued->buffer : nullptr;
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

void StandardInput::DiscardSystemQueue() {
    // Key events not yet read, and the console's line editor with them.
    (void)::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
}

}  // namespace tkr::platform
