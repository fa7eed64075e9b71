#include "platform/File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkr::platform {

namespace {
std::string ErrnoText(int code) { return std::strerror(code); }
}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const std::string& path, std::string& systemMessage) {
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        systemMessage = ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        systemMessage = ErrnoText(EISDIR);
        return false;
    }
    handle_ = fd;
    return true;
}

void ReadOnlyFile::Close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

bool ReadOnlyFile::IsOpen() const { return handle_ >= 0; }

std::int64_t ReadOnlyFile::Size() const {
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool ReadOnlyFile::Read(void* buffer, std::size_t count, std::size_t& got, std::string& systemMessage) {
    got = 0;
    auto* out = static_cast<char*>(buffer);
    while (got < count) {
        const ssize_t n = ::read(static_cast<int>(handle_), out + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            systemMessage = ErrnoText(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadOnlyFile::ReadAt(std::int64_t offset, void* buffer, std::size_t count, std::size_t& got,
                          std::string& systemMessage) const {
    got = 0;
    auto* out = static_cast<char*>(buffer);
    while (got < count) {
        const ssize_t n = ::pread(static_cast<int>(handle_), out + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            systemMessage = ErrnoText(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tkr::platform
