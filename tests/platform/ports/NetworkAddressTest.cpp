// Network port names as an engineer types them, and what is wrong with the
// ones that cannot work.

#include <gtest/gtest.h>

#include "ports/NetworkAddress.h"
#include "ports/PortPath.h"

namespace tkr::platform {
namespace {

struct NameCase {
    const char* name;
    const char* text;
    // Refused cases leave this at its default, since the protocol is compared only when an address
    // is expected.
    NetworkProtocol protocol = NetworkProtocol::Rfc2217;
    const char* host = nullptr;  // null: refused, with `reason` in the reason
    std::uint16_t port = 0;
    const char* reason = nullptr;
};

class NetworkName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetworkName, GivesTheAddressOrSaysWhatIsWrong) {
    const NameCase& c = GetParam();
    // Refused names must pass this too: a malformed address still counts as a network name, so the
    // user hears which part is wrong.
    EXPECT_TRUE(IsNetworkPortName(c.text));
    std::string reason;
    const auto address = ParseNetworkPortName(c.text, reason);
    if (c.host) {
        // Stops here on a refusal, as the lines below dereference the address; the reason is
        // printed to show why.
        ASSERT_TRUE(address) << reason;
        EXPECT_EQ(address->Protocol, c.protocol);
        EXPECT_EQ(address->Host, c.host);
        EXPECT_EQ(address->Port, c.port);
        EXPECT_FALSE(NotASerialPortReason(c.text));
    } else {
        ASSERT_FALSE(address);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // The quick look before opening refuses it with the same words.
        EXPECT_EQ(NotASerialPortReason(c.text), reason);
    }
}

// The range is tested on both sides: 65535 is accepted, 0 and 65536 are refused. The twenty-digit
// port exceeds even 64 bits and must still be reported as out of range, neither wrapped nor called
// not a number. In the Options case the text after the number spoils the whole port, so
// "4000?logging=debug" is not cut down to 4000.
INSTANTIATE_TEST_SUITE_P(
    Names, NetworkName,
    ::testing::Values(
        NameCase{.name = "Ipv4", .text = "rfc2217://127.0.0.1:4000", .host = "127.0.0.1", .port = 4000},
        NameCase{.name = "HostName", .text = "socket://bench-7.lab:23", .protocol = NetworkProtocol::RawTcp,
                 .host = "bench-7.lab", .port = 23},
        NameCase{.name = "Ipv6InBrackets", .text = "rfc2217://[::1]:65535", .host = "::1", .port = 65535},
        NameCase{.name = "NoPort", .text = "rfc2217://127.0.0.1", .reason = "no port number"},
        NameCase{.name = "EmptyPort", .text = "socket://host:", .reason = "no port number"},
        NameCase{.name = "PortZero", .text = "rfc2217://host:0", .reason = "out of range (1-65535)"},
        NameCase{.name = "PortTooBig", .text = "rfc2217://host:65536", .reason = "out of range (1-65535)"},
        NameCase{.name = "PortFarTooBig", .text = "rfc2217://host:99999999999999999999", .reason = "out of range"},
        NameCase{.name = "PortNotANumber", .text = "rfc2217://host:telnet", .reason = "is not a port number"},
        NameCase{.name = "NoHost", .text = "socket://:4000", .reason = "no host name"},
        NameCase{.name = "Ipv6WithoutBrackets", .text = "rfc2217://::1:4000", .reason = "in brackets"},
        NameCase{.name = "Ipv6Unclosed", .text = "rfc2217://[::1:4000", .reason = "no closing ]"},
        NameCase{.name = "Options", .text = "rfc2217://host:4000?logging=debug", .reason = "is not a port number"},
        NameCase{.name = "Path", .text = "rfc2217://host/x:4000", .reason = "is not a host name"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(NetworkName, OtherNamesAreNotNetworkPorts) {
    for (const char* name : {"/dev/ttyUSB0", "COM3", "\\\\.\\COM12", "rfc2217:/host:1", "RFC2217", "tcp://host:1"}) {
        EXPECT_FALSE(IsNetworkPortName(name)) << name;
    }
}

TEST(NetworkName, HostAndPortAsWritten) {
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ((NetworkAddress{NetworkProtocol::RawTcp, "10.0.0.2", 4001}).HostAndPort(), "10.0.0.2:4001");
    // Parsing strips the brackets from an IPv6 host, so they are put back here; otherwise
    // "::1:4001" would not show where the port begins.
    EXPECT_EQ((NetworkAddress{NetworkProtocol::Rfc2217, "::1", 4001}).HostAndPort(), "[::1]:4001");
}

}  // namespace
}  // namespace tkr::platform
