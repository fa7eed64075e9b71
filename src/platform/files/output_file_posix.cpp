#include "files/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/PosixError.h"

namespace tkr::platform {

OutputFile::~OutputFile() { Close(); }

SysResult OutputFile::Open(const std::string& path, Start start) {
    Close();
    // Without O_NONBLOCK, opening a named pipe waits for a reader that may never come.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (start == Start::AtEnd ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int code = errno;
        struct stat st {};
        const bool pipe = code == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        return pipe ? SysResult::Failure(code, "it is a pipe that nobody reads") : ErrnoResult(code, "");
    }
    // From here on a write waits as for any file: a pipe's reader is there.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    return {};
}

void OutputFile::Close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

bool OutputFile::IsOpen() const { return handle_ >= 0; }

SysResult OutputFile::Write(std::string_view data) {
    if (handle_ < 0) return ErrnoResult(EBADF, "");
    while (!data.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoResult(errno, "");
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::optional<std::string> DeviceOutputReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // made as a file, or its open says why not
    if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return std::nullopt;
    // Sinks that reach nothing: /dev/full fails every write, as a full disk
    // does, which is how that is tried.
    for (const char* sink : {"/dev/null", "/dev/full"}) {
        struct stat known {};
        if (S_ISCHR(st.st_mode) && ::stat(sink, &known) == 0 && st.st_rdev == known.st_rdev) return std::nullopt;
    }
    // The program's own output or error: what it writes there is the engineer's to see.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat own {};
        if (::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) return std::nullopt;
    }
    return std::string(S_ISBLK(st.st_mode) ? "is a block device" : "is a character device (a terminal or a port)");
}

}  // namespace tkr::platform
