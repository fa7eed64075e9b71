/*
 * Splits a telnet byte stream into line data and commands, builds the escaped sequences going the
 * other way, and tracks what the far end agreed to. Received bytes go through the decoder first.
 * The commands it collects are then handed one by one to the client, which records answers and
 * appends any refusals to a reply buffer. The append functions only add to the caller's buffer, so
 * sending it is left to the caller.
 */
#include "ports/TelnetCodec.h"

#include <algorithm>

namespace tkr::platform {

using namespace telnet;

// The state and the half-built command outlive the call, so a sequence may be cut anywhere between
// two reads: IAC at the end of one call and WILL at the start of the next still form one command.
// Both outputs are appended to, never cleared.
void TelnetDecoder::Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data,
                         std::vector<TelnetCommand>& commands) {
    for (const std::uint8_t byte : bytes) {
        switch (state_) {
            case State::Data:
                if (byte == kIac) state_ = State::Iac;
                else data.push_back(byte);
                break;
            case State::Iac:
                if (byte == kIac) {
                    // A doubled IAC stands for one data byte 255, the reverse of what
                    // AppendEscaped does.
                    data.push_back(byte);
                    state_ = State::Data;
                } else if (byte >= kWill) {  // WILL WONT DO DONT
                    pending_ = {};
                    // The last arm can take DONT for granted: IAC, the only value above it, was
                    // caught by the first branch.
                    pending_.Verb = byte == kWill   ? TelnetCommand::Kind::Will
                                    : byte == kWont ? TelnetCommand::Kind::Wont
                                    : byte == kDo   ? TelnetCommand::Kind::Do
                                                    : TelnetCommand::Kind::Dont;
                    state_ = State::Verb;
                } else if (byte == kSb) {
                    state_ = State::SbOption;
                } else {
                    // NOP, break, go ahead...: nothing of the line's data.
                    commands.push_back({TelnetCommand::Kind::Other, byte, {}});
                    state_ = State::Data;
                }
                break;
            case State::Verb:
                pending_.Option = byte;
                commands.push_back(std::move(pending_));
                // A moved-from payload has no guaranteed content, so the command is reset before
                // reuse.
                pending_ = {};
                state_ = State::Data;
                break;
            case State::SbOption:
                pending_ = {};
                pending_.Verb = TelnetCommand::Kind::Subnegotiation;
                pending_.Option = byte;
                state_ = State::SbData;
                break;
            case State::SbData:
                // Bytes past kMaxPayload are dropped, but the scan for IAC goes on, so an overlong
                // subnegotiation still ends properly and is delivered cut short.
                if (byte == kIac) {
                    state_ = State::SbIac;
                } else if (pending_.Payload.size() < kMaxPayload) {
                    pending_.Payload.push_back(byte);
                }
                break;
            case State::SbIac:
                if (byte == kIac) {
                    if (pending_.Payload.size() < kMaxPayload) pending_.Payload.push_back(byte);
                    state_ = State::SbData;
                } else if (byte == kSe) {
                    commands.push_back(std::move(pending_));
                    pending_ = {};
                    state_ = State::Data;
                } else {
                    // A command inside a subnegotiation ends it unfinished;
                    // the command itself is read as one outside.
                    pending_ = {};
                    state_ = State::Iac;
                    const std::uint8_t again[] = {byte};
                    // Recurses one level at most, since the state is now Iac and the span holds
                    // one byte. After IAC SB option IAC WILL, the WILL lands in State::Verb and
                    // the next byte is its option.
                    Feed(again, data, commands);
                }
                break;
        }
    }
}

void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac) out.push_back(byte);
    }
}

void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {kIac, verb, option});
}

void AppendComPortCommand(ComPort command, std::span<const std::uint8_t> value, std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {kIac, kSb, kComPort, static_cast<std::uint8_t>(command)});
    // Only the value is escaped: a value of 1, 255 goes out as 1, 255, 255, so the receiver cannot
    // take it for the closing IAC SE.
    AppendEscaped(value, out);
    out.insert(out.end(), {kIac, kSe});
}

void ComPortClient::AppendOpening(std::vector<std::uint8_t>& out) {
    AppendNegotiation(kWill, kBinary, out);
    AppendNegotiation(kDo, kBinary, out);
    AppendNegotiation(kWill, kComPort, out);
}

void ComPortClient::Take(const TelnetCommand& command, std::vector<std::uint8_t>& replies) {
    using Kind = TelnetCommand::Kind;
    // Each refusal goes out once per option, so two ends that both refuse
    // never answer each other for ever.
    const auto refuse = [&](std::vector<std::uint8_t>& refused, std::uint8_t verb) {
        if (std::find(refused.begin(), refused.end(), command.Option) != refused.end()) return;
        refused.push_back(command.Option);
        AppendNegotiation(verb, command.Option, replies);
    };
    switch (command.Verb) {
        case Kind::Will:
            // WILL and WONT speak of what the far end sends, hence binaryIn_; DO and DONT speak of
            // what this end sends, hence binaryOut_ and comPort_.
            if (command.Option == kBinary) binaryIn_ = Answer::Yes;
            else refuse(refusedWill_, kDont);
            break;
        case Kind::Wont:
            if (command.Option == kBinary) binaryIn_ = Answer::No;
            break;
        case Kind::Do:
            if (command.Option == kBinary) binaryOut_ = Answer::Yes;
            else if (command.Option == kComPort) comPort_ = Answer::Yes;
            else refuse(refusedDo_, kWont);
            break;
        case Kind::Dont:
            if (command.Option == kBinary) binaryOut_ = Answer::No;
            else if (command.Option == kComPort) comPort_ = Answer::No;
            break;
        case Kind::Subnegotiation: {
            if (command.Option != kComPort || command.Payload.empty()) break;
            // Computed as int, so a code below the offset turns negative and is rejected by the
            // range check instead of wrapping to a large index.
            const int number = command.Payload[0] - kServerOffset;
            if (number <= 0 || number >= static_cast<int>(std::size(answers_))) break;
            Answered& answer = answers_[number];
            // The count rises even if the value repeats, so a fresh answer can be told from an old
            // one.
            ++answer.Count;
            answer.Last.assign(command.Payload.begin() + 1, command.Payload.end());
            if (number == static_cast<int>(ComPort::NotifyModemState) && !answer.Last.empty()) {
                modemState_ = answer.Last[0];
            }
            break;
        }
        case Kind::Other:
            break;
    }
}

const ComPortClient::Answered& ComPortClient::AnswerTo(ComPort command) const {
    // The modulo keeps the index inside the table. The reference is to the live entry, which a
    // later Take overwrites.
    return answers_[static_cast<std::size_t>(command) % std::size(answers_)];
}

}  // namespace tkr::platform
