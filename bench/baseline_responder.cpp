// The baseline for turnaround: the least a responder can do on a
// pseudo-terminal. Blocking reads of 12 bytes, and for each page request a
// write of a reply built before the run. Runs until the line closes.
//
//   baseline_responder TTY FILE

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/UpdateFile.h"
#include "protocol/Frames.h"

namespace {

bool ReadExactly(int fd, std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, out + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: baseline_responder TTY FILE\n");
        return 2;
    }
    tkr::TUpdateImage image;
    if (const auto result = tkr::ReadUpdateFile(argv[2], image); !result) {
        std::fprintf(stderr, "%s: %s\n", argv[2], result.Message.c_str());
        return 2;
    }
    // One reply per page and flag value, so answering is only a look-up.
    std::vector<tkr::ByteSequence> replies;
    for (const auto& [number, page] : image.Pages) {
        for (std::uint8_t flags = 0; flags < 16; ++flags) {
            replies.push_back(tkr::BuildPageReply(tkr::MakePageWord(static_cast<std::uint16_t>(number), flags), page));
        }
    }

    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 3;
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CSTOPB | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);

    std::uint8_t message[tkr::kDeviceMessageSize];
    while (ReadExactly(fd, message, sizeof message)) {
        if (message[1] != tkr::MessageCode::PageRequest) continue;
        const auto request = tkr::DecodeDeviceMessage(message);
        const std::size_t index = request.PageNumber() * 16u + request.PageFlags();
        if (index < replies.size() && !WriteAll(fd, replies[index].data(), replies[index].size())) break;
    }
    ::close(fd);
    return 0;
}
