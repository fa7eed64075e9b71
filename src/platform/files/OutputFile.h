#pragma once
// A file the tool writes as it goes (the run log, the trace), by its UTF-8
// path, with the operating system's own reason when something fails.
// One owner at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/SysResult.h"

namespace tkr::platform {

class OutputFile {
public:
    enum class Start { AtEnd, Empty };

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the file for writing, created when missing; AtEnd appends every
    // write to what is there, Empty truncates it first. Never waits for a
    // reader: a named pipe that nobody reads is refused with that reason
    // instead of blocking the program before it can take a signal. When it
    // cannot be opened the object stays closed.
    SysResult Open(const std::string& path, Start start);
    void Close();
    bool IsOpen() const;

    // Writes all of `data` in order; fails with the system's reason (a full
    // disk, a reader gone) when it could not.
    SysResult Write(std::string_view data);

private:
    std::intptr_t handle_ = -1;
};

// Why writing to `path` would reach a device rather than a file (a
// terminal, a serial port, a disk), in words that follow the path ("is a
// character device"); nothing for a file, existing or still to be made, a
// pipe, the null device (and /dev/full, where writes fail as on a full
// disk), and a name of the program's own standard output or error
// (/dev/stdout, /dev/fd/2, CON). Opens nothing.
std::optional<std::string> DeviceOutputReason(const std::string& path);

}  // namespace tkr::platform
