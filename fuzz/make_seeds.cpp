// Writes the starting corpora of the fuzz targets into DIR/<target>/, from
// the same builders the unit tests use.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/Frames.h"
#include "support/BskBuilder.h"

namespace {

namespace fs = std::filesystem;
using tkr::test::BskBuilder;

// Missing folders are created and those already there are kept; opening the stream truncates, so a
// second run replaces a seed of the same name. The stream is a temporary, so the file is closed by
// the end of the statement.
void Put(const fs::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}
void Put(const fs::path& dir, const std::string& name, const std::string& text) {
    Put(dir, name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The defaults give every message one identity, hardware 2.300.7 and software 0x1A2B, so a caller
// can change just one part of it. 300 does not fit in one byte, so both bytes of the minor number
// are in use.
std::vector<std::uint8_t> Message(std::uint8_t code, int page, std::uint8_t hwRevision = 7, std::uint16_t sw = 0x1A2B) {
    tkr::DeviceMessage m;
    m.Code = code;
    m.SoftwareVersion = sw;
    m.HardwareVersionMinor = 300;
    m.HardwareVersionRevision = hwRevision;
    m.HardwareVersionMajor = 2;
    m.PageWord = tkr::MakePageWord(static_cast<std::uint16_t>(page), 0);
    const auto bytes = tkr::EncodeDeviceMessage(m);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? argv[1] : "fuzz-seeds";

    const fs::path bsk = root / "fuzz_bsk_reader";
    Put(bsk, "two-pages", BskBuilder().WithPages(2, 4).Bytes());
    Put(bsk, "no-pages", BskBuilder().WithPages(0, 4).Bytes());
    {
        BskBuilder b;
        b.WithPages(3, 0);
        // The reader's target counts words as (record size - 8) / 2, so 9 still means no words,
        // with one byte over.
        b.RecordSize = 9;
        Put(bsk, "odd-record", b.Bytes());
        BskBuilder h;
        // Twenty entries is the most that target lets a loaded image have; the software list takes
        // in both ends of the 16-bit range.
        h.Hardware.assign(20, 300);
        h.Software = {0x1A2B, 0, 0xFFFF};
        h.WithPages(4, 16);
        Put(bsk, "twenty-hardware", h.Bytes());
        BskBuilder cut = BskBuilder().WithPages(2, 200);
        // A record of 200 words takes 8 + 400 bytes, so two need 816 and 500 cannot hold them.
        cut.TotalSize = 500;
        Put(bsk, "cut", cut.Bytes());
    }

    const fs::path scanner = root / "fuzz_receive_scanner";
    {
        // Three bytes of settings (pages, read size, answers), then the line.
        std::vector<std::uint8_t> run{7, 11, 0x55};
        // The target turns 7 into 1 + 7 % 64 = 8 pages and 11 into reads of 12 bytes, so pages 0
        // to 7 are each asked for once, one message per read.
        for (int k = 0; k < 8; ++k) {
            for (auto bytes : {Message(tkr::PageRequest, k), Message(tkr::Progress, k)}) run.insert(run.end(), bytes.begin(), bytes.end());
        }
        Put(scanner, "whole-run", run);
        // This makes 4 pages and reads of 6 bytes, which split the messages; the last three bytes
        // are strays ahead of the first one. Page 9 below lies beyond the image.
        std::vector<std::uint8_t> odd{3, 5, 0xAA, 0x55, 0x00, 0x13};
        for (auto bytes : {Message(tkr::PageRequest, 0, 8), Message(tkr::PageRequest, 1, 7, 0x1A2C),
                           Message(tkr::DeviceFailure, 2), Message(tkr::PageRequest, 9)}) {
            odd.insert(odd.end(), bytes.begin(), bytes.end());
        }
        Put(scanner, "mismatch-and-failure", odd);
    }

    const fs::path reply = root / "fuzz_page_reply";
    for (int words : {0, 1, 4, 64}) {
        BskBuilder b;
        b.WithPages(1, words);
        // The number 3 need not match the page's place in the builder, as the target rebuilds the
        // reply from what it parsed.
        const auto frame = tkr::BuildPageReply(tkr::MakePageWord(3, 0), b.Pages[0]);
        Put(reply, "words-" + std::to_string(words), std::vector<std::uint8_t>(frame.begin(), frame.end()));
    }

    const fs::path settings = root / "fuzz_settings";
    Put(settings, "tool", "[Common]\r\nPortIndex=$2\r\nFileName=C:\\upd\\a.bsk\r\n");
    Put(settings, "others", "; comment\n[Other]\nKey = v\nloose line\n[common]\nportindex=0x1F\n[Common]\nPortIndex=-2147483648\n");
    // The target also parses its whole input as one number; this is 2147483647, the largest signed
    // 32-bit value.
    Put(settings, "number", "+0x7FFFFFFF");

    const fs::path telnet = root / "fuzz_telnet_stream";
    // A serial device server's greeting, its answers to the line settings
    // and a modem state notice, then data with doubled 0xFF, cut in threes.
    Put(telnet, "greeting-and-answers",
        std::vector<std::uint8_t>{2,    0xff, 0xfb, 0x03, 0xff, 0xfd, 0x03, 0xff, 0xfb, 0x01, 0xff, 0xfe, 0x01,
                                  0xff, 0xfd, 0x00, 0xff, 0xfb, 0x00, 0xff, 0xfd, 0x2c, 0xff, 0xfa, 0x2c, 0x65,
                                  0x00, 0x01, 0xc2, 0x00, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x66, 0x08, 0xff, 0xf0,
                                  0xff, 0xfa, 0x2c, 0x6b, 0x20, 0xff, 0xf0, 0x55, 0xff, 0xff, 0x01, 0xff, 0xff});
    // The leading 4 makes pieces of 4 % 16 + 1 = 5 bytes, so the first holds the three-byte
    // command and two letters of the text.
    Put(telnet, "busy", std::string("\x04\xff\xfd\x2c" "Port already in use\r\n"));

    const fs::path versions = root / "fuzz_version_text";
    Put(versions, "hardware", "2.300.7");
    // 1, 10, 2 and 11 are the hex digits of 0x1A2B.
    Put(versions, "software", "1.10.2.11");
    Put(versions, "limits", "255.65535.255");
    return 0;
}
