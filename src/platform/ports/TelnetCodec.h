#pragma once
// The telnet layer of a network serial port: the byte stream a server such
// as a serial device server sends is data with telnet commands inside it.
// The decoder cuts the commands out and gives the data back undoubled; the
// encoder doubles every 0xFF of the data (page words hold 0xFF bytes) and
// builds the commands of the COM port option (RFC 2217).
//
// Both builds share this code: the same bytes decode the same way on every
// system, and one fuzz target covers it.
//
// Thread rules: none of its own; the port that owns one guards it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tkr::platform {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kComPort = 44;

// The COM port option's commands as the client sends them; the server
// answers each with the same number plus kServerOffset.
enum class ComPort : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// Values of SetControl.
inline constexpr std::uint8_t kNoFlowControl = 1;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;
// Of PurgeData: both the server's buffers.
inline constexpr std::uint8_t kPurgeBoth = 3;
// In a modem state notice.
inline constexpr std::uint8_t kModemDsr = 0x20;
}  // namespace telnet

// One thing the server said that is not data.
struct TelnetCommand {
    enum class Kind { Will, Wont, Do, Dont, Subnegotiation, Other };
    Kind Verb = Kind::Other;
    std::uint8_t Option = 0;             // of a negotiation or subnegotiation; the command byte of Other
    std::vector<std::uint8_t> Payload;   // of a subnegotiation, after its option, undoubled
};

class TelnetDecoder {
public:
    // A subnegotiation longer than this is cut short: none of the COM port
    // option's is near it, and a server cannot make us hold more.
    static constexpr std::size_t kMaxPayload = 64;

    // Appends the data in `bytes` to `data` and what is not data to
    // `commands`, in order of arrival only within each. A command split
    // across calls is kept until its last byte comes.
    void Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data,
              std::vector<TelnetCommand>& commands);

private:
    enum class State { Data, Iac, Verb, SbOption, SbData, SbIac };
    State state_ = State::Data;
    TelnetCommand pending_;
};

// Appends `data` with every 0xFF doubled.
void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
// IAC <verb> <option>.
void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
// IAC SB COM-PORT-OPTION <command> <value, escaped> IAC SE.
void AppendComPortCommand(telnet::ComPort command, std::span<const std::uint8_t> value, std::vector<std::uint8_t>& out);

// The client side of the COM port option: what the server has agreed to and
// answered, and the replies a telnet client owes it.
class ComPortClient {
public:
    // Takes one command from the server; the replies it calls for (refusals
    // of options we do not use, once each) are appended to `replies`.
    void Take(const TelnetCommand& command, std::vector<std::uint8_t>& replies);

    // The opening requests: binary both ways and the COM port option.
    static void AppendOpening(std::vector<std::uint8_t>& out);

    // Both ways binary and the option agreed; refused: the server said no to one.
    bool Agreed() const { return comPort_ == Answer::Yes && binaryIn_ == Answer::Yes && binaryOut_ == Answer::Yes; }
    bool Refused() const {
        return comPort_ == Answer::No || binaryIn_ == Answer::No || binaryOut_ == Answer::No;
    }

    // The server's answers, by command, counted from the start: a caller
    // remembers the count before it sends and looks for a later answer.
    struct Answered {
        std::uint64_t Count = 0;        // answers to this command so far
        std::vector<std::uint8_t> Last;  // the last answer's value
    };
    const Answered& AnswerTo(telnet::ComPort command) const;

    // The last modem state the server told, if any.
    std::optional<std::uint8_t> ModemState() const { return modemState_; }

private:
    enum class Answer { None, Yes, No };
    Answer comPort_ = Answer::None;
    Answer binaryIn_ = Answer::None;   // the server sends binary (it said WILL)
    Answer binaryOut_ = Answer::None;  // we send binary (it said DO)
    std::vector<std::uint8_t> refusedWill_;  // options whose WILL we answered with DONT
    std::vector<std::uint8_t> refusedDo_;
    Answered answers_[16];
    std::optional<std::uint8_t> modemState_;
};

}  // namespace tkr::platform
