#include "ports/network_port.h"

#include "ports/NetworkAddress.h"
#include "ports/TelnetCodec.h"
#include "ports/tcp_link.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// A network port keeps its own queues on top of the connection: the data
// decoded but not yet read, and what the system did not take of a write
// (a doubled 0xFF cut in half, a telnet reply). Every decoding happens under
// the port's lock, in ReadAvailable and in the configuration calls' waits
// for the server's answers; DSR comes from the server's modem state notices,
// so it changes while someone reads.
//
// The server answers the COM port option's commands in the order they were
// sent. A configuration call therefore ends its commands with a question
// (the data size now): once that is answered, an answer still missing is
// one the server will never send, as ser2net does for DTR on a line
// without modem lines, and the call goes on without waiting out its bound.

namespace tkr::platform {

namespace {

using namespace std::chrono_literals;
using telnet::ComPort;

constexpr auto kConnectTimeout = 5s;
// For each answer of the server, from the sending of its command.
constexpr auto kAnswerWait = 3s;
// A server that serves one client at a time ends a second one's connection
// at once; a raw connection has no negotiation that would show it.
constexpr auto kBusyLook = 100ms;
// For the server's end of the connection after ours, at close.
constexpr auto kCloseWait = 500ms;

constexpr std::size_t kReceiveChunk = 4096;
constexpr std::size_t kWriteChunk = 4096;

SysResult Closed() { return SysResult::Failure(EBADF, "the port is closed"); }

std::vector<std::uint8_t> BigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint32_t FromBigEndian(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) value = value << 8 | bytes[i];
    return value;
}

std::uint8_t ParityCode(Parity parity) {
    switch (parity) {
        case Parity::None: return 1;
        case Parity::Odd: return 2;
        case Parity::Even: return 3;
    }
    return 1;
}

const char* ParityName(std::uint8_t code) {
    switch (code) {
        case 1: return "none";
        case 2: return "odd";
        case 3: return "even";
        case 4: return "mark";
        case 5: return "space";
        default: return "unknown";
    }
}

std::string StopBitsName(std::uint8_t code) {
    switch (code) {
        case 1: return "1 stop bit";
        case 2: return "2 stop bits";
        case 3: return "1.5 stop bits";
        default: return "stop bits code " + std::to_string(code);
    }
}

// What the server sent before it ended a connection, as one line of text.
std::string Printable(const std::deque<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (byte >= 32 && byte < 127) text += static_cast<char>(byte);
        else if (!text.empty() && text.back() != ' ') text += ' ';
        if (text.size() >= 80) break;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

class NetworkSerialPort final : public SerialPort {
public:
    NetworkSerialPort(std::string name, NetworkAddress address, std::unique_ptr<TcpLink> link)
        : name_(std::move(name)), address_(std::move(address)), link_(std::move(link)) {}

    ~NetworkSerialPort() override { Close(); }

    bool Telnet() const { return address_.Protocol == NetworkProtocol::Rfc2217; }

    bool WakeReady() const { return dataWake_.Ok() && lineWake_.Ok() && answerWake_.Ok(); }

    // Right after connecting: the telnet options, or a look whether the
    // server ends the connection at once. A server that serves one client at
    // a time says so to a second one and closes; the connection may be
    // reset before its words arrive.
    SysResult Start() {
        std::lock_guard lock(lock_);
        const SysResult started = Negotiate();
        return started.IsLineLost() || (!started.Ok() && lost_) ? Busy() : started;
    }

    SysResult Negotiate() {
        if (!Telnet()) {
            const auto until = PortClock::now() + kBusyLook;
            while (!lost_ && PortClock::now() < until) {
                if (auto waited = AwaitInput(until); !waited.Ok()) return waited;
            }
            return lost_ ? *lost_ : SysResult{};
        }
        ComPortClient::AppendOpening(outbox_);
        if (auto sent = Flush(); !sent.Ok()) return sent;
        const auto until = PortClock::now() + kAnswerWait;
        while (!client_.Agreed() && !client_.Refused() && !lost_ && PortClock::now() < until) {
            if (auto waited = AwaitInput(until); !waited.Ok()) return waited;
        }
        if (lost_) return *lost_;
        if (client_.Refused()) {
            return SysResult::Failure(EPROTO, address_.HostAndPort() +
                                                  " refused the telnet COM port option or binary transfer: "
                                                  "it is no RFC 2217 server (for a raw TCP port use socket://)");
        }
        if (!client_.Agreed()) {
            return SysResult::Failure(ETIMEDOUT, address_.HostAndPort() + " did not answer the telnet negotiation within " +
                                                     std::to_string(kAnswerWait.count()) +
                                                     " s (for a raw TCP port use socket://)");
        }
        // DSR comes in modem state notices. The question after it also shows
        // a busy server, which agrees to the options before it says no.
        const std::uint8_t mask[] = {telnet::kModemDsr};
        AppendComPortCommand(ComPort::SetModemStateMask, mask, outbox_);
        bool answered = false;
        return AskAndAwait(answered);
    }

    const std::string& Name() const override { return name_; }

    bool IsOpen() const override {
        std::lock_guard lock(lock_);
        return link_ != nullptr;
    }

    void Close() override {
        std::unique_lock lock(lock_);
        if (!link_) return;
        closing_ = true;
        dataWake_.Signal();
        lineWake_.Signal();
        // Waits end at once on the wake: this is bounded.
        left_.wait(lock, [&] { return waiters_ == 0; });
        // What is still queued (DTR dropped) goes before our end, and the
        // server's end comes after it has read all: closing at once with
        // bytes unread would reset the connection instead.
        (void)Flush();
        link_->Shutdown();
        const auto until = PortClock::now() + kCloseWait;
        while (!lost_ && PortClock::now() < until) {
            if (!AwaitInput(until).Ok()) break;
        }
        link_.reset();
    }

    SysResult SetLine(const LineSettings& line) override {
        std::lock_guard lock(lock_);
        if (!link_) return Closed();
        if (!Telnet()) return {};  // the server's settings hold
        if (line.stopBits != 1 && line.stopBits != 2) return SysResult::Failure(EINVAL, "stop bits must be 1 or 2");
        const auto baudBefore = client_.AnswerTo(ComPort::SetBaudRate).Count;
        const auto parityBefore = client_.AnswerTo(ComPort::SetParity).Count;
        const auto stopBefore = client_.AnswerTo(ComPort::SetStopSize).Count;
        const auto controlBefore = client_.AnswerTo(ComPort::SetControl).Count;
        const std::uint8_t size[] = {static_cast<std::uint8_t>(line.dataBits)};
        const std::uint8_t parity[] = {ParityCode(line.parity)};
        const std::uint8_t stop[] = {static_cast<std::uint8_t>(line.stopBits)};
        const std::uint8_t flow[] = {telnet::kNoFlowControl};
        const std::uint8_t rts[] = {line.rtsRaised ? telnet::kRtsOn : telnet::kRtsOff};
        AppendComPortCommand(ComPort::SetBaudRate, BigEndian(line.baudRate), outbox_);
        AppendComPortCommand(ComPort::SetDataSize, size, outbox_);
        AppendComPortCommand(ComPort::SetParity, parity, outbox_);
        AppendComPortCommand(ComPort::SetStopSize, stop, outbox_);
        AppendComPortCommand(ComPort::SetControl, flow, outbox_);
        AppendComPortCommand(ComPort::SetControl, rts, outbox_);
        bool answered = false;
        if (auto asked = AskAndAwait(answered); !asked.Ok()) return asked;

        const auto& baud = client_.AnswerTo(ComPort::SetBaudRate);
        const auto& dataSize = client_.AnswerTo(ComPort::SetDataSize);
        const auto& parityNow = client_.AnswerTo(ComPort::SetParity);
        const auto& stopNow = client_.AnswerTo(ComPort::SetStopSize);
        const std::string server = address_.HostAndPort();
        if (baud.Count > baudBefore && FromBigEndian(baud.Last) != line.baudRate) {
            return Refusal(std::to_string(line.baudRate) + " baud", std::to_string(FromBigEndian(baud.Last)) + " baud");
        }
        // The question's answer is the data size as the server has it now.
        if (answered && (dataSize.Last.empty() || dataSize.Last[0] != line.dataBits)) {
            return Refusal(std::to_string(line.dataBits) + " data bits",
                           dataSize.Last.empty() ? "nothing" : std::to_string(dataSize.Last[0]) + " data bits");
        }
        if (parityNow.Count > parityBefore && (parityNow.Last.empty() || parityNow.Last[0] != parity[0])) {
            return Refusal(std::string("parity ") + ParityName(parity[0]),
                           std::string("parity ") + ParityName(parityNow.Last.empty() ? 0 : parityNow.Last[0]));
        }
        if (stopNow.Count > stopBefore && (stopNow.Last.empty() || stopNow.Last[0] != stop[0])) {
            return Refusal(StopBitsName(stop[0]), stopNow.Last.empty() ? "nothing" : StopBitsName(stopNow.Last[0]));
        }
        if (!answered || baud.Count == baudBefore || parityNow.Count == parityBefore || stopNow.Count == stopBefore) {
            Note(server + " did not confirm the line settings; going on with what it has");
        }
        if (client_.AnswerTo(ComPort::SetControl).Count < controlBefore + 2) {
            Note(server + " did not confirm flow control off or RTS; going on as on a line without modem lines");
        }
        return {};
    }

    SysResult SetDtr(bool raised) override {
        std::lock_guard lock(lock_);
        if (!link_) return Closed();
        if (!Telnet()) return {};  // no modem lines over raw TCP
        const auto before = client_.AnswerTo(ComPort::SetControl).Count;
        const std::uint8_t value[] = {raised ? telnet::kDtrOn : telnet::kDtrOff};
        AppendComPortCommand(ComPort::SetControl, value, outbox_);
        bool answered = false;
        if (auto asked = AskAndAwait(answered); !asked.Ok()) return asked;
        if (client_.AnswerTo(ComPort::SetControl).Count == before) {
            Note(address_.HostAndPort() + " did not confirm DTR; going on as on a line without modem lines");
        }
        return {};
    }

    SysResult ReadDsr(bool& active) override {
        active = false;
        std::lock_guard lock(lock_);
        if (!link_) return Closed();
        active = dsrSeen_ = Dsr();
        return {};
    }

    SysResult DiscardQueued() override {
        std::lock_guard lock(lock_);
        if (!link_) return Closed();
        if (Telnet()) {
            const auto before = client_.AnswerTo(ComPort::PurgeData).Count;
            const std::uint8_t both[] = {telnet::kPurgeBoth};
            AppendComPortCommand(ComPort::PurgeData, both, outbox_);
            if (auto sent = Flush(); !sent.Ok()) return sent;
            const auto until = PortClock::now() + kAnswerWait;
            while (client_.AnswerTo(ComPort::PurgeData).Count == before && !lost_ && PortClock::now() < until) {
                if (auto waited = AwaitInput(until); !waited.Ok()) return waited;
            }
            if (client_.AnswerTo(ComPort::PurgeData).Count == before) {
                Note(address_.HostAndPort() + " did not confirm the purge of its buffers");
            }
        } else {
            // The server's buffers are out of reach; what has come is not.
            for (bool more = true; more && !lost_;) {
                const std::size_t had = inbox_.size();
                if (auto taken = Pump(); !taken.Ok()) return taken;
                more = inbox_.size() != had;
            }
        }
        inbox_.clear();
        if (lost_) return *lost_;
        return {};
    }

    SysResult ReadAvailable(std::span<std::uint8_t> into, std::size_t& count) override {
        count = 0;
        std::lock_guard lock(lock_);
        if (!link_) return Closed();
        if (inbox_.empty() && !lost_) {
            if (auto taken = Pump(); !taken.Ok()) return taken;
        }
        count = std::min(into.size(), inbox_.size());
        std::copy_n(inbox_.begin(), count, into.begin());
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(count));
        // Bytes read before the end still count.
        if (count == 0 && lost_) return *lost_;
        return {};
    }

    SysResult Write(std::span<const std::uint8_t> bytes, std::size_t& count) override {
        count = 0;
        std::lock_guard lock(lock_);
        if (!link_) return Closed();
        if (lost_) return *lost_;
        if (auto sent = Flush(); !sent.Ok()) return sent;
        if (!outbox_.empty()) return {};
        const auto offered = bytes.first(std::min(bytes.size(), kWriteChunk));
        std::vector<std::uint8_t> wire;
        if (Telnet()) AppendEscaped(offered, wire);
        else wire.assign(offered.begin(), offered.end());
        std::size_t sent = 0;
        if (auto result = link_->Send(wire, sent); !result.Ok()) return LoseLine(result);
        sendBlocked_ = sent < wire.size();
        // Count the data bytes the system took; the second half of a doubled
        // 0xFF it did not take waits in the outbox.
        std::size_t wireAt = 0;
        for (const std::uint8_t byte : offered) {
            if (wireAt >= sent) break;
            const std::size_t size = Telnet() && byte == telnet::kIac ? 2 : 1;
            ++count;
            if (wireAt + size > sent) outbox_.push_back(byte);
            wireAt += size;
        }
        return {};
    }

    SysResult Wait(PortEvents interest, PortClock::time_point deadline, PortEvents& happened) override {
        happened = 0;
        const bool data = (interest & (kReadable | kWritable)) != 0;
        TcpLink* link = nullptr;
        {
            std::lock_guard lock(lock_);
            if (!link_) return Closed();
            if (closing_) return Closed();
            if ((interest & kReadable) && (!inbox_.empty() || lost_)) happened |= kReadable;
            if ((interest & kWritable) && ((outbox_.empty() && !sendBlocked_) || lost_)) happened |= kWritable;
            if ((interest & kLineChange) && Dsr() != dsrSeen_) {
                dsrSeen_ = Dsr();
                happened |= kLineChange;
            }
            if (happened != 0) return {};
            link = link_.get();
            ++waiters_;
        }
        SysResult result;
        for (;;) {
            PortEvents seen = 0;
            if (data) {
                // The outbox goes out as soon as the system can take it,
                // whether the caller writes again or not.
                PortEvents asked = interest & (kReadable | kWritable);
                {
                    std::lock_guard lock(lock_);
                    if (!outbox_.empty()) asked |= kWritable;
                }
                result = WaitLink(link, asked, dataWake_, deadline, seen);
            } else {
                result = WaitLink(nullptr, 0, lineWake_, deadline, seen);
            }
            if (!result.Ok()) break;
            std::lock_guard lock(lock_);
            if (closing_) break;
            if (data) {
                if (seen & kWoken) happened |= kWoken;
                if (seen & kWritable) {
                    sendBlocked_ = false;
                    if (!outbox_.empty()) (void)Flush();
                }
                happened |= seen & interest & kReadable;
                if ((interest & kWritable) && (seen & kWritable) && outbox_.empty()) happened |= kWritable;
            } else {
                if (lineWoken_.exchange(false)) happened |= kWoken;
                if (Dsr() != dsrSeen_) {
                    dsrSeen_ = Dsr();
                    happened |= kLineChange;
                }
            }
            if (happened != 0 || PortClock::now() >= deadline) break;
        }
        std::lock_guard lock(lock_);
        --waiters_;
        if (closing_) {
            left_.notify_all();
            return Closed();
        }
        return result;
    }

    std::vector<std::string> TakeNotes() override {
        std::lock_guard lock(lock_);
        std::vector<std::string> fresh(notes_.begin() + static_cast<std::ptrdiff_t>(notesTaken_), notes_.end());
        notesTaken_ = notes_.size();
        return fresh;
    }

    void Wake() override {
        lineWoken_ = true;
        dataWake_.Signal();
        lineWake_.Signal();
    }

private:
    // The rest run under lock_.

    bool Dsr() const {
        const auto state = client_.ModemState();
        return state && (*state & telnet::kModemDsr) != 0;
    }

    void Note(std::string text) {
        if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.push_back(std::move(text));
    }

    SysResult Refusal(const std::string& asked, const std::string& got) {
        return SysResult::Failure(EINVAL, address_.HostAndPort() + " refused " + asked + " (it answered " + got + ")");
    }

    SysResult Busy() {
        const std::string said = Printable(inbox_);
        return SysResult::Failure(EBUSY, address_.HostAndPort() + " ended the connection at once: the port is busy"
                                         + (said.empty() ? std::string(" (the server serves one client at a time)")
                                                         : " (the server said \"" + said + "\")"));
    }

    SysResult LoseLine(SysResult failure) {
        if (failure.IsLineLost()) lost_ = failure;
        return failure;
    }

    SysResult Flush() {
        if (outbox_.empty()) return {};
        std::size_t sent = 0;
        const auto result = link_->Send(outbox_, sent);
        outbox_.erase(outbox_.begin(), outbox_.begin() + static_cast<std::ptrdiff_t>(sent));
        return result.Ok() ? result : LoseLine(result);
    }

    // Takes what has come, once: data into the inbox, the server's commands
    // into the client, its replies out.
    SysResult Pump() {
        std::uint8_t raw[kReceiveChunk];
        std::size_t count = 0;
        bool ended = false;
        if (auto received = link_->Receive(raw, count, ended); !received.Ok()) return LoseLine(received);
        if (ended) {
            lost_ = SysResult::LineLost(ECONNRESET, address_.HostAndPort() + " closed the connection");
            return {};
        }
        if (!Telnet()) {
            inbox_.insert(inbox_.end(), raw, raw + count);
            return {};
        }
        decoded_.clear();
        commands_.clear();
        decoder_.Feed(std::span(raw, count), decoded_, commands_);
        inbox_.insert(inbox_.end(), decoded_.begin(), decoded_.end());
        const bool dsrBefore = Dsr();
        for (const TelnetCommand& command : commands_) client_.Take(command, outbox_);
        if (Dsr() != dsrBefore) lineWake_.Signal();
        return Flush();
    }

    // Sleeps until something comes or `until`, then takes it.
    SysResult AwaitInput(PortClock::time_point until) {
        PortEvents seen = 0;
        if (auto waited = WaitLink(link_.get(), kReadable, answerWake_, until, seen); !waited.Ok()) return waited;
        if (seen & kReadable) return Pump();
        return {};
    }

    // Sends what the outbox holds and the question, and waits for its answer:
    // `answered` false when none came within the bound.
    SysResult AskAndAwait(bool& answered) {
        const auto before = client_.AnswerTo(ComPort::SetDataSize).Count;
        const std::uint8_t question[] = {0};
        AppendComPortCommand(ComPort::SetDataSize, question, outbox_);
        if (auto sent = Flush(); !sent.Ok()) return sent;
        const auto until = PortClock::now() + kAnswerWait;
        while (!outbox_.empty() && !lost_ && PortClock::now() < until) {
            PortEvents seen = 0;
            if (auto waited = WaitLink(link_.get(), kWritable, answerWake_, until, seen); !waited.Ok()) return waited;
            if (auto sent = Flush(); !sent.Ok()) return sent;
        }
        while (client_.AnswerTo(ComPort::SetDataSize).Count == before && !lost_ && PortClock::now() < until) {
            if (auto waited = AwaitInput(until); !waited.Ok()) return waited;
        }
        if (lost_) return *lost_;
        answered = client_.AnswerTo(ComPort::SetDataSize).Count > before;
        return {};
    }

    const std::string name_;
    const NetworkAddress address_;
    mutable std::mutex lock_;
    std::condition_variable left_;  // a Wait has returned; Close waits for the last one
    std::unique_ptr<TcpLink> link_;
    bool closing_ = false;
    int waiters_ = 0;
    std::optional<SysResult> lost_;  // the connection's end, told once the data before it is read
    std::deque<std::uint8_t> inbox_;
    std::vector<std::uint8_t> outbox_;
    TelnetDecoder decoder_;
    ComPortClient client_;
    std::vector<std::uint8_t> decoded_;
    std::vector<TelnetCommand> commands_;
    bool dsrSeen_ = false;
    bool sendBlocked_ = false;  // the system took less than offered: writable once it says so
    std::atomic<bool> lineWoken_{false};
    std::vector<std::string> notes_;  // each once for the connection
    std::size_t notesTaken_ = 0;
    WakeSignal dataWake_;
    WakeSignal lineWake_;
    WakeSignal answerWake_;  // never signalled: the configuration calls' waits end by their bound
};

}  // namespace

std::shared_ptr<SerialPort> OpenNetworkPort(const std::string& name, SysResult& error) {
    std::string reason;
    const auto address = ParseNetworkPortName(name, reason);
    if (!address) {
        error = SysResult::Failure(EINVAL, reason);
        return nullptr;
    }
    if (error = StartNetworking(); !error.Ok()) return nullptr;
    auto link = TcpLink::Connect(*address, kConnectTimeout, error);
    if (!link) return nullptr;
    auto port = std::make_shared<NetworkSerialPort>(name, *address, std::move(link));
    if (!port->WakeReady()) {
        error = SysResult::Failure(ENOMEM, "cannot make the port's wake signals");
        return nullptr;
    }
    if (error = port->Start(); !error.Ok()) return nullptr;
    error = {};
    return port;
}

}  // namespace tkr::platform
