#pragma once
// Port names that reach a serial line on another machine, through a serial
// device server or a computer that serves its ports:
//   rfc2217://HOST:PORT   telnet with the COM port option: this end sets the
//                         line, DTR and RTS and reads DSR
//   socket://HOST:PORT    the bytes as they are; the line is as the server
//                         set it
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
//
// Thread rules: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tkr::platform {

enum class NetworkProtocol { Rfc2217, RawTcp };

struct NetworkAddress {
    NetworkProtocol Protocol = NetworkProtocol::Rfc2217;
    std::string Host;  // without brackets
    std::uint16_t Port = 0;

    // "127.0.0.1:4000", "[::1]:4000": as an engineer writes it, for messages.
    std::string HostAndPort() const;
};

// Whether `name` is meant as a network port (it begins with one of the two
// schemes), well formed or not.
bool IsNetworkPortName(std::string_view name);

// The address in `name`, or nothing with `reason` saying in one line what is
// wrong with it ("rfc2217://host has no port number").
std::optional<NetworkAddress> ParseNetworkPortName(std::string_view name, std::string& reason);

}  // namespace tkr::platform
