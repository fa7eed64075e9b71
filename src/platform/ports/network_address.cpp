#include "ports/NetworkAddress.h"

#include <charconv>

namespace tkr::platform {

namespace {

struct Scheme {
    std::string_view Prefix;
    NetworkProtocol Protocol;
};
constexpr Scheme kSchemes[] = {
    {"rfc2217://", NetworkProtocol::Rfc2217},
    {"socket://", NetworkProtocol::RawTcp},
};

const Scheme* SchemeOf(std::string_view name) {
    for (const Scheme& scheme : kSchemes) {
        if (name.substr(0, scheme.Prefix.size()) == scheme.Prefix) return &scheme;
    }
    return nullptr;
}

// Built by appending: GCC 12 warns falsely of overlapping copies in a
// one-character literal plus a string.
std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

}  // namespace

std::string NetworkAddress::HostAndPort() const {
    // A colon in the host means an IPv6 address; without brackets its end would run into the port.
    // "::1" and 4000 give "[::1]:4000".
    const bool v6 = Host.find(':') != std::string::npos;
    return (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

bool IsNetworkPortName(std::string_view name) { return SchemeOf(name) != nullptr; }

std::optional<NetworkAddress> ParseNetworkPortName(std::string_view name, std::string& reason) {
    const Scheme* scheme = SchemeOf(name);
    if (!scheme) {
        reason = "not rfc2217:// or socket://";
        return std::nullopt;
    }
    std::string_view rest = name.substr(scheme->Prefix.size());
    NetworkAddress address;
    address.Protocol = scheme->Protocol;
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            reason = "the IPv6 address has no closing ]";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            reason = "a colon and the port number go after the ]";
            return std::nullopt;
        }
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        // As in the bracket branch, the rest keeps its leading colon: "host:4000" leaves ":4000",
        // and "host" leaves nothing.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
        // The search starts after the port's own colon. This comes before the empty host check, so
        // "::1" gets the advice about brackets.
        if (rest.find(':', 1) != std::string_view::npos) {
            reason = "an IPv6 address goes in brackets, as in " + std::string(scheme->Prefix) + "[::1]:4000";
            return std::nullopt;
        }
    }
    if (host.empty()) {
        reason = "no host name (" + std::string(scheme->Prefix) + "HOST:PORT)";
        return std::nullopt;
    }
    if (host.find_first_of("/?#@ ") != std::string_view::npos) {
        reason = Quoted(host) + " is not a host name";
        return std::nullopt;
    }
    if (rest.size() <= 1) {
        reason = "no port number (" + std::string(scheme->Prefix) + "HOST:PORT)";
        return std::nullopt;
    }
    const std::string_view digits = rest.substr(1);
    unsigned long port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Range goes first, so that "0", "70000" and a number too long for the type share one message;
    // "80x" and "-1" fall through to the next check.
    if (error == std::errc::result_out_of_range || (error == std::errc{} && end == digits.data() + digits.size() &&
                                                    (port == 0 || port > 65535))) {
        reason = "port number " + std::string(digits) + " is out of range (1-65535)";
        return std::nullopt;
    }
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        reason = Quoted(digits) + " is not a port number";
        return std::nullopt;
    }
    address.Host = std::string(host);
    address.Port = static_cast<std::uint16_t>(port);
    reason.clear();
    return address;
}

}  // namespace tkr::platform
