/*
 * Explains why a name cannot be a serial port, where an empty result means only that no objection
 * was found. Network names are judged by ParseNetworkPortName, others by the file type stat
 * reports and, for character devices, their class.
 */
#include "ports/PortPath.h"
#include "ports/NetworkAddress.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace tkr::platform {

namespace {

// Linux names every character device's driver class under /sys; elsewhere,
// or when /sys is missing, the device gets the benefit of the doubt.
std::optional<bool> IsTtyClass(dev_t device) {
    const std::string link = "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
                             "/subsystem";
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    // readlink writes no terminating NUL, so the length has to come from n.
    const std::string path(target, static_cast<std::size_t>(n));
    // A target ending in "/class/tty" leaves "tty"; without a slash, npos + 1 wraps to 0 and the
    // whole text is compared.
    return path.substr(path.find_last_of('/') + 1) == "tty";
}

}  // namespace

std::optional<std::string> NotASerialPortReason(const std::string& port) {
    if (IsNetworkPortName(port)) {
        std::string reason;
        if (ParseNetworkPortName(port, reason)) return std::nullopt;
        return reason;
    }
    struct stat st {};
    if (::stat(port.c_str(), &st) != 0) return std::nullopt;
    // Stays null for a character device of unknown class too, since an empty optional never equals
    // false.
    const char* kind = nullptr;
    if (S_ISREG(st.st_mode)) kind = "a regular file";
    else if (S_ISDIR(st.st_mode)) kind = "a directory";
    else if (S_ISFIFO(st.st_mode)) kind = "a pipe";
    else if (S_ISSOCK(st.st_mode)) kind = "a socket";
    else if (S_ISBLK(st.st_mode)) kind = "a block device";
    else if (S_ISCHR(st.st_mode) && IsTtyClass(st.st_rdev) == false) kind = "a character device";
    if (kind == nullptr) return std::nullopt;
    return port + " is " + kind + ", not a terminal device";
}

}  // namespace tkr::platform
