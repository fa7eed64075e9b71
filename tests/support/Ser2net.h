#pragma once
// ser2net serving devices on loopback ports (ser2net-serve.sh): the real
// server a network port is tested against. Linux only. A missing ser2net
// fails the test with the script's reason rather than skipping it.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ChildProcess.h"

namespace tkr::test {

class Ser2net {
public:
    // `kind` "rfc2217" or "socket"; one port per device, in order.
    Ser2net(std::string kind, const std::vector<std::string>& devices) : kind_(std::move(kind)) {
        std::vector<std::string> args{TKR_SER2NET_SERVE, kind_};
        args.insert(args.end(), devices.begin(), devices.end());
        script_ = std::make_unique<ChildProcess>(args);
        if (!script_->WaitForOutput("\n", 10000)) {
            ADD_FAILURE() << "ser2net did not start: " << script_->Err();
            return;
        }
        std::istringstream ready(script_->Out());
        std::string word;
        ready >> word >> serverPid_;
        for (int port = 0; ready >> port;) ports_.push_back(port);
        EXPECT_EQ(word, "ready") << script_->Out() << script_->Err();
        EXPECT_EQ(ports_.size(), devices.size()) << script_->Out();
    }
    ~Ser2net() {
        // Through the script, whose end ends ser2net too.
        script_->Signal(SIGTERM);
        script_->Wait(10000);
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    int Port(std::size_t k = 0) const { return k < ports_.size() ? ports_[k] : 0; }
    std::string Url(std::size_t k = 0) const { return kind_ + "://127.0.0.1:" + std::to_string(Port(k)); }

    // The server dies as a device server loses power: no goodbye on the wire
    // beyond what the system sends for it.
    void KillServer() const {
        if (serverPid_ > 0) ::kill(serverPid_, SIGKILL);
    }

private:
    std::string kind_;
    std::unique_ptr<ChildProcess> script_;
    pid_t serverPid_ = 0;
    std::vector<int> ports_;
};

}  // namespace tkr::test
