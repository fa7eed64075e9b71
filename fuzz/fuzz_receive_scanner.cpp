// The receive scanner and the message handler behind it, fed any bytes in
// reads of any size, as the transfer thread hands them over, with the
// engineer's answers taken from the input too. The run must only ever send
// whole replies with pages from its image, and keep its buffer bounded.
#include <cstdint>
#include <cstdlib>

#include "protocol/RunFakes.h"

using namespace tkr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int pages = 1 + data[0] % 64;
    const std::size_t chunk = 1 + data[1] % 80;
    const std::uint8_t answers = data[2];
    data += 3;
    size -= 3;

    test::RunRig rig;
    test::OpenRun(rig, pages);
    ByteSequence rx;
    int asked = 0;
    for (std::size_t pos = 0; pos < size && rig.LastTransfer().Stops == 0; pos += chunk) {
        // Every question is scripted, so the fake never reports a failure.
        while (rig.Window.Answers.size() < 16) rig.Window.Answers.push_back((answers >> (asked++ % 8)) & 1);
        const std::size_t end = std::min(size, pos + chunk);
        rx.insert(rx.end(), data + pos, data + end);
        rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);
        // What is left is at most a message in waiting, or what a failure left.
        if (rx.size() > kDeviceMessageSize * 2 + 80 && rig.LastTransfer().Stops == 0) std::abort();
    }
    for (const auto& transfer : rig.Transfers.Created) {
        for (const ByteSequence& reply : transfer.Sent) {
            ParsedPageReply parsed;
            if (ParsePageReply(reply.data(), reply.size(), parsed) != ReplyError::None) std::abort();
            const int number = parsed.PageWord & 0x0FFF;
            if (number > pages) std::abort();
            // Page N (the count) is answered with an empty page; every other with its own.
            if (!(rig.Run.UpdateImage().PageOrEmpty(number).Words == parsed.Words)) std::abort();
        }
    }
    return 0;
}
