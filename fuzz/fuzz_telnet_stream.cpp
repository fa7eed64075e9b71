// What a network port decodes from a server, on any bytes: the first byte
// says where to cut the rest, as the network would. Whatever the cut, the
// data and the commands come out the same; the data is never longer than
// what came; escaping the data and decoding it again gives it back; and the
// client's replies to any commands stay bounded.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ports/TelnetCodec.h"

namespace {

using tkr::platform::ComPortClient;
using tkr::platform::TelnetCommand;
using tkr::platform::TelnetDecoder;

struct Output {
    std::vector<std::uint8_t> data;
    std::vector<TelnetCommand> commands;
};

Output Decode(std::span<const std::uint8_t> wire, std::size_t piece) {
    TelnetDecoder decoder;
    Output out;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
        decoder.Feed(wire.subspan(at, std::min(piece, wire.size() - at)), out.data, out.commands);
    }
    return out;
}

bool Same(const TelnetCommand& a, const TelnetCommand& b) {
    return a.Verb == b.Verb && a.Option == b.Option && a.Payload == b.Payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::span<const std::uint8_t> wire(data + 1, size - 1);

    const Output whole = Decode(wire, wire.size() + 1);
    const Output cut = Decode(wire, piece);
    if (whole.data != cut.data || whole.commands.size() != cut.commands.size()) std::abort();
    for (std::size_t i = 0; i < whole.commands.size(); ++i) {
        if (!Same(whole.commands[i], cut.commands[i])) std::abort();
        if (whole.commands[i].Payload.size() > TelnetDecoder::kMaxPayload) std::abort();
    }
    if (whole.data.size() > wire.size()) std::abort();

    std::vector<std::uint8_t> escaped;
    tkr::platform::AppendEscaped(whole.data, escaped);
    const Output again = Decode(escaped, piece);
    if (again.data != whole.data || !again.commands.empty()) std::abort();

    // Each refusal goes out once per option and verb: three bytes each, at
    // most 2 x 256 of them, however many proposals come.
    ComPortClient client;
    std::vector<std::uint8_t> replies;
    for (const TelnetCommand& command : whole.commands) client.Take(command, replies);
    if (replies.size() > 3 * 2 * 256) std::abort();
    return 0;
}
