#include "files/File.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/PosixError.h"

namespace tkr::platform {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

// Reads until `count` bytes are in or the file ends, through interruptions
// and short reads; `readSome(done)` reads the rest after the first `done`
// bytes and returns as read(2) does.
template <typename ReadSome>
SysResult ReadFully(std::size_t count, std::size_t& got, ReadSome readSome) {
    got = 0;
    while (got < count) {
        const ssize_t n = readSome(got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoResult(errno, "");
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return {};
}
}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

SysResult ReadOnlyFile::Open(const std::string& path) {
    Close();
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return ErrnoResult(errno, "");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const SysResult failed = ErrnoResult(errno, "");
        ::close(fd);
        return failed;
    }
    if (!S_ISREG(st.st_mode)) {
        // A pipe or device has no length to check and cannot be read twice,
        // and both readers need that.
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return ErrnoResult(EISDIR, "");
        return SysResult::Failure(EINVAL, NotRegularFileText(KindOf(st.st_mode)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    return {};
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

SysResult ReadOnlyFile::Read(void* buffer, std::size_t count, std::size_t& got) {
    auto* out = static_cast<char*>(buffer);
    const int fd = static_cast<int>(handle_);
    return ReadFully(count, got, [&](std::size_t done) { return ::read(fd, out + done, count - done); });
}

SysResult ReadOnlyFile::ReadAt(std::int64_t offset, void* buffer, std::size_t count, std::size_t& got) const {
    auto* out = static_cast<char*>(buffer);
    const int fd = static_cast<int>(handle_);
    return ReadFully(count, got, [&](std::size_t done) {
        return ::pread(fd, out + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The file a path ends in after its symbolic links, also when the last one
// points at nothing yet: writing through a dangling link creates its target,
// as editors do.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) break;
        const std::string next(target, static_cast<std::size_t>(n));
        const auto slash = path.find_last_of('/');
        path = (next.front() == '/' || slash == std::string::npos) ? next : path.substr(0, slash + 1) + next;
    }
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    return path;
}

SysResult WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return ErrnoResult(errno, "");
        }
    }
    return {};
}

// A file with other names keeps them: its content is replaced where it
// is. The room is taken first, so a full disk fails before a byte changes.
SysResult RewriteInPlace(const std::string& target, const std::string& data) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return ErrnoResult(errno, "");
    SysResult result;
    if (!data.empty()) {
        const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(data.size()));
        // Some file systems cannot reserve; the write then finds out.
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) result = ErrnoResult(reserved, "");
    }
    if (result.Ok()) result = WriteAll(fd, data);
    if (result.Ok() && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) result = ErrnoResult(errno, "");
    if (result.Ok() && ::fsync(fd) != 0) result = ErrnoResult(errno, "");
    if (::close(fd) != 0 && result.Ok()) result = ErrnoResult(errno, "");
    return result;
}

}  // namespace

SysResult ReplaceFile(const std::string& path, const std::string& data) {
    const std::string target = FollowLinks(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // Renaming over a file takes no notice of its permissions; its owner's
    // "read-only" must hold all the same.
    if (exists && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
        return SysResult::Failure(EACCES, ReadOnlyFileText());
    }
    if (exists && S_ISREG(old.st_mode) && old.st_nlink > 1) return RewriteInPlace(target, data);

    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return ErrnoResult(errno, "");
    // The new file keeps the old one's permissions; a new one gets the usual ones.
    const mode_t umaskNow = ::umask(0);
    ::umask(umaskNow);
    ::fchmod(fd, exists ? (old.st_mode & 07777) : (0666 & ~umaskNow));
    int failure = 0;
    if (const SysResult written = WriteAll(fd, data); !written.Ok()) failure = written.Code();
    // Without the sync a crash soon after the rename could leave an empty file.
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return ErrnoResult(failure, "");
    }
    return {};
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string MissingFileText() { return ErrnoText(ENOENT); }
std::string MissingFolderText() { return ErrnoText(ENOENT); }

}  // namespace tkr::platform
