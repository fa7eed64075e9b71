// The far end of a serial line for the port contract table (Linux). Holds
// either a new pseudo-terminal, whose slave it links at a path (a Wine COM
// port can be mapped to that path), or a device (the host end of a virtual
// machine's serial line), and takes one line of text per command over TCP,
// so that a table running elsewhere (under Wine, in a guest) can drive it:
//   send HEX      -> ok                 bytes onto the line
//   recv N MS     -> got HEX            up to N bytes, within MS milliseconds
//   drain         -> ok                 forget what has come
//   dsr 0|1       -> ok | cannot        the far end's DTR, wired to the port's DSR
//   dtr           -> dtr 0|1 | cannot   the port's DTR, as the far end's DSR or DCD sees it
//   hangup        -> ok | cannot        the far end goes away
//   quit                                this table is done; the next may connect
//   line_peer (--pty LINK | --device PATH) [--listen PORT]
// Prints "ready PORT" once it listens (PORT 0: the system chooses).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what) {
    std::cerr << "line_peer: " << what << ": " << std::strerror(errno) << "\n";
    return 2;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::vector<unsigned char> Unhex(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class Line {
public:
    int fd = -1;
    bool pty = false;

    std::string Send(const std::vector<unsigned char>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 5000) <= 0) return "error";
            } else {
                return "error";
            }
        }
        return "ok";
    }

    std::string Receive(std::size_t count, int ms) {
        std::vector<unsigned char> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            unsigned char buffer[512];
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return "got " + Hex(got);
    }

    std::string Drain() {
        unsigned char buffer[512];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        return "ok";
    }

    std::string SetDtr(bool raised) {
        if (pty) return "cannot";
        int bits = TIOCM_DTR;
        return ::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? "ok" : "cannot";
    }

    std::string ReadDtr() {
        int bits = 0;
        if (pty || ::ioctl(fd, TIOCMGET, &bits) != 0) return "cannot";
        return (bits & (TIOCM_DSR | TIOCM_CD)) != 0 ? "dtr 1" : "dtr 0";
    }

    std::string Hangup() {
        if (!pty) return "cannot";
        ::close(fd);
        fd = -1;
        return "ok";
    }
};

void Serve(int client, Line& line);

}  // namespace

int main(int argc, char** argv) {
    std::string ptyLink, device;
    int listenPort = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--pty") ptyLink = argv[i + 1];
        else if (flag == "--device") device = argv[i + 1];
        else if (flag == "--listen") listenPort = std::atoi(argv[i + 1]);
    }
    if (ptyLink.empty() == device.empty()) {
        std::cerr << "usage: line_peer (--pty LINK | --device PATH) [--listen PORT]\n";
        return 2;
    }

    Line line;
    if (!ptyLink.empty()) {
        line.pty = true;
        line.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        if (line.fd < 0 || ::grantpt(line.fd) != 0 || ::unlockpt(line.fd) != 0 || ::ptsname_r(line.fd, name, sizeof name) != 0) {
            return Fail("no pseudo-terminal");
        }
        ::unlink(ptyLink.c_str());
        if (::symlink(name, ptyLink.c_str()) != 0) return Fail("cannot link " + ptyLink);
    } else {
        line.fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line.fd < 0) return Fail("cannot open " + device);
        termios settings{};
        ::tcgetattr(line.fd, &settings);
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD | CSTOPB;
        settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        ::cfsetspeed(&settings, B115200);
        ::tcsetattr(line.fd, TCSANOW, &settings);
    }

    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 1) != 0) {
        return Fail("cannot listen");
    }
    socklen_t size = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size);
    std::printf("ready %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    // One table at a time; the line stays as it is between them.
    for (;;) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0) return Fail("accept");
        Serve(client, line);
        ::close(client);
    }
}

namespace {

void Serve(int client, Line& line) {
    std::string pending;
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::istringstream command(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string verb, argument;
            command >> verb >> argument;
            std::string answer;
            if (verb == "quit") return;
            if (line.fd < 0 && verb != "hangup") answer = "error";
            else if (verb == "send") answer = line.Send(Unhex(argument));
            else if (verb == "recv") {
                int ms = 0;
                command >> ms;
                answer = line.Receive(std::stoul(argument), ms);
            } else if (verb == "drain") answer = line.Drain();
            else if (verb == "dsr") answer = line.SetDtr(argument == "1");
            else if (verb == "dtr") answer = line.ReadDtr();
            else if (verb == "hangup") answer = line.fd < 0 ? "ok" : line.Hangup();
            else answer = "error";
            answer += '\n';
            if (::write(client, answer.data(), answer.size()) < 0) return;
        }
    }
}

}  // namespace
