#pragma once
// The tool's end of a pseudo-terminal on a thread of its own: opens the
// slave, sets it up like the tool's serial layer (raw, 115200 8N2), answers
// through a ToolResponder and closes the line when the responder's run ends.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ToolResponder.h"

namespace tkr::sim::test {

struct PtyToolOptions {
    bool SetRaw = true;
    std::function<void(termios&)> Adjust;  // after the usual setup, e.g. a wrong speed
    int ClosesAfterQuietMs = 0;  // > 0: gives up after this long without a byte (the engineer's Stop)
    std::function<void(const ToolResponder&)> AfterEachRead;  // on the tool's thread
};

class PtyTool {
public:
    PtyTool(std::string slavePath, TUpdateImage image, ToolFaults faults = {}, PtyToolOptions options = {})
        : path_(std::move(slavePath)), responder_(std::move(image), faults), options_(std::move(options)) {
        thread_ = std::thread([this] { Serve(); });
    }
    // Serves an open descriptor instead, e.g. a pty master whose slave the device has.
    PtyTool(int fd, TUpdateImage image, ToolFaults faults = {}, PtyToolOptions options = {})
        : fd_(fd), responder_(std::move(image), faults), options_(std::move(options)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~PtyTool() { Stop(); }
    PtyTool(const PtyTool&) = delete;
    PtyTool& operator=(const PtyTool&) = delete;

    // Ends the tool's thread; afterwards Responder() may be read.
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    const ToolResponder& Responder() const { return responder_; }
    std::string Error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // Waits until the tool holds the line (or failed to).
    bool WaitOpened(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return opened_cv_.wait_for(lock, limit, [this] { return opened_ || !error_.empty(); }) && opened_;
    }

    // Waits until the tool's thread has ended by itself (its run finished or
    // the line went away).
    bool WaitDone(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return opened_cv_.wait_for(lock, limit, [this] { return done_; });
    }

private:
    void Serve() {
        ServeLine();
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        opened_cv_.notify_all();
    }

    void ServeLine() {
        const int fd = fd_ >= 0 ? fd_ : open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            Fail("cannot open " + path_);
            return;
        }
        if (options_.SetRaw) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            cfsetispeed(&t, B115200);
            cfsetospeed(&t, B115200);
            t.c_cflag |= CSTOPB | CLOCAL | CREAD;
            if (options_.Adjust) options_.Adjust(t);
            tcsetattr(fd, TCSANOW, &t);
        }
        {
            std::lock_guard lock(mutex_);
            opened_ = true;
        }
        opened_cv_.notify_all();
        auto lastByte = std::chrono::steady_clock::now();
        while (!stop_.load() && !responder_.Finished()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                std::uint8_t buffer[512];
                const ssize_t count = read(fd, buffer, sizeof buffer);
                if (count > 0) {
                    lastByte = std::chrono::steady_clock::now();
                    const ByteSequence reply = responder_.Feed(buffer, static_cast<std::size_t>(count));
                    if (!reply.empty() && write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
                        Fail("short write");
                    }
                    if (options_.AfterEachRead) options_.AfterEachRead(responder_);
                }
            } else if (p.revents & (POLLHUP | POLLERR)) {
                break;  // the device pulled the cable
            }
            if (options_.ClosesAfterQuietMs > 0 &&
                std::chrono::steady_clock::now() - lastByte > std::chrono::milliseconds(options_.ClosesAfterQuietMs)) {
                break;
            }
        }
        close(fd);
    }

    void Fail(std::string text) {
        {
            std::lock_guard lock(mutex_);
            error_ = std::move(text);
        }
        opened_cv_.notify_all();
    }

    std::string path_;
    int fd_ = -1;
    ToolResponder responder_;
    PtyToolOptions options_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable opened_cv_;
    bool opened_ = false;
    bool done_ = false;
    std::string error_;
    std::thread thread_;
};

}  // namespace tkr::sim::test
