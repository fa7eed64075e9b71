/*
 * Reads files through POSIX descriptors and answers simple questions about paths. Open stores the
 * descriptor in handle_, where -1 means closed, and Size, Read and ReadAt use it until Close or
 * the destructor gives it back. Both reading methods hand a small lambda to one shared loop, which
 * deals with interruptions, short reads and the end of the file.
 */
#include "platform/File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkr::platform {

namespace {
std::string ErrnoText(int code) { return std::strerror(code); }

// Reads until `count` bytes are in or the file ends, through interruptions
// and short reads; `readSome(done)` reads the rest after the first `done`
// bytes and returns as read(2) does.
template <typename ReadSome>
bool ReadFully(std::size_t count, std::size_t& got, std::string& systemMessage, ReadSome readSome) {
    got = 0;
    while (got < count) {
        const ssize_t n = readSome(got);
        if (n < 0) {
            if (errno == EINTR) continue;
            systemMessage = ErrnoText(errno);
            return false;
        }
        // Zero bytes means the end of the file, not an error: asking for 100 with 30 left returns
        // true with got at 30, so callers must compare got with count.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const std::string& path, std::string& systemMessage) {
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        systemMessage = ErrnoText(errno);
        return false;
    }
    // open(2) accepts a directory for reading and only a later read would fail, so a directory is
    // refused here.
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
    auto* out = static_cast<char*>(buffer);
    const int fd = static_cast<int>(handle_);
    return ReadFully(count, got, systemMessage, [&](std::size_t done) { return ::read(fd, out + done, count - done); });
}

bool ReadOnlyFile::ReadAt(std::int64_t offset, void* buffer, std::size_t count, std::size_t& got,
                          std::string& systemMessage) const {
    auto* out = static_cast<char*>(buffer);
    const int fd = static_cast<int>(handle_);
    return ReadFully(count, got, systemMessage, [&](std::size_t done) {
        // pread leaves the descriptor's own position alone, so `done` must move the offset: from
        // 1000, with 300 bytes in, the next call reads at 1300.
        return ::pread(fd, out + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The same text Open reports when the system answers ENOENT.
std::string MissingFileText() { return ErrnoText(ENOENT); }

}  // namespace tkr::platform
