// The device side's reply parser on any bytes, and back: a reply it accepts
// is rebuilt byte for byte from what it parsed.
#include <cstdint>
#include <cstdlib>

#include "protocol/Frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tkr::ParsedPageReply reply;
    const tkr::ReplyError error = tkr::ParsePageReply(data, size, reply);
    if (*tkr::ReplyErrorText(error) == '\0') std::abort();
    if (error != tkr::ReplyError::None) return 0;

    tkr::TVarLoadPage page;
    page.Header = reply.Header;
    page.Words = reply.Words;
    const tkr::ByteSequence again = tkr::BuildPageReply(reply.PageWord, page);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    return 0;
}
