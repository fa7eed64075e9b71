#pragma once
// A serial port opened for exclusive use. Reads and writes never block: they
// move what the line can take or give now. One Wait sleeps until the line can
// move bytes, DSR changes, another thread calls Wake, or a deadline passes.
// The serial layer reaches ports only through this interface, so tests can
// put a scripted port in place of a real one.
//
// What the calls promise, on every system:
// - ReadAvailable takes what has come, up to the buffer's size; 0 bytes when
//   nothing has. Bytes come in the order the line delivered them.
// - Write takes what the line can hold now and says how many; the rest is
//   the caller's to offer again once Wait says the line is writable, from
//   the first byte not taken. Taken means the system has them: on POSIX the
//   tty has the bytes in its output queue, on Windows the port's overlapped
//   write has completed with them (a write still under way has taken
//   nothing yet, and one that fails half way took what its completion
//   reports). Nothing the port took is dropped except by DiscardQueued.
// - Wait returns once one of the asked-for things has happened (or the
//   deadline passed, with nothing). Readable and writable are hints: the
//   following call may still move nothing. A line change means DSR is not as
//   ReadDsr or the last Wait last saw it; on a line without modem lines it
//   never comes, and nothing is polled for it. DSR is only looked at while a
//   Wait asks for line changes.
// - Wake makes the Wait under way return with kWoken; without one, the next
//   Wait of each kind returns at once.
// A failure carries the system's code and text, and says whether the line
// itself is gone (the far end hung up, the adapter was pulled): then no later
// call can succeed. A failed read or write may still have moved bytes; its
// count says how many.
//
// The line is set up once, by SetLine; nothing reconfigures it while bytes
// move.
//
// Thread rules: the configuration calls and Close come from one thread at a
// time (the supervisor's synchronous calls on the main thread). Two threads
// may wait at once: one for the data (readable, writable: the transfer
// thread, which alone reads and writes) and one for line changes alone (the
// supervisor). Wake may come from any thread and reaches both. Close ends
// every Wait under way and returns once none is left; after it IsOpen is
// false and every call fails at once, so no thread reaches a handle that the
// system may already have given to another file.
//
// Close drops nothing by itself: DTR stays as SetDtr left it until the
// system closes the port (which drops it where the line hangs up on close).
// On POSIX it puts back the terminal settings the port had when it was
// opened (after the caller has dropped DTR, which that does not raise again).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/SysResult.h"

namespace tkr::platform {

enum class Parity { None, Odd, Even };

// Flow control of every kind is off, the line is binary and DSR does not gate
// reception; DTR is set with SetDtr.
struct LineSettings {
    std::uint32_t baudRate = 115200;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 2;  // 1 or 2
    bool rtsRaised = false;
};

// What a Wait asks for and what it saw, as bits.
using PortEvents = unsigned;
inline constexpr PortEvents kReadable = 1;
inline constexpr PortEvents kWritable = 2;
inline constexpr PortEvents kLineChange = 4;  // DSR changed
inline constexpr PortEvents kWoken = 8;       // never asked for: Wake always ends a Wait

using PortClock = std::chrono::steady_clock;

class SerialPort {
public:
    virtual ~SerialPort() = default;  // closes the port

    virtual const std::string& Name() const = 0;
    virtual bool IsOpen() const = 0;
    // Ends every Wait under way, puts back the line's settings as found at
    // open (POSIX) and releases the port and the exclusive claim on it.
    virtual void Close() = 0;

    virtual SysResult SetLine(const LineSettings& line) = 0;
    virtual SysResult SetDtr(bool raised) = 0;
    virtual SysResult ReadDsr(bool& active) = 0;
    // Throws away what waits in the input and output queues: bytes the
    // device sent before this open (a port may keep them while it is closed)
    // and bytes not yet sent.
    virtual SysResult DiscardQueued() = 0;

    // `count` is what moved, also when the call fails.
    virtual SysResult ReadAvailable(std::span<std::uint8_t> into, std::size_t& count) = 0;
    virtual SysResult Write(std::span<const std::uint8_t> bytes, std::size_t& count) = 0;
    // `happened`: the asked-for events seen, plus kWoken; 0 at the deadline.
    virtual SysResult Wait(PortEvents interest, PortClock::time_point deadline, PortEvents& happened) = 0;
    virtual void Wake() = 0;

    // What the port found out about the line while setting it up that the
    // engineer may want to read in a trace (a server that never confirmed
    // DTR), each once; the serial backends have none. From the thread of the
    // configuration calls.
    virtual std::vector<std::string> TakeNotes() { return {}; }
};

// Opens the port named as the port list names it (on Linux a device path such
// as /dev/ttyUSB0), for this program's exclusive use: a port that another
// program holds fails to open. A network name (rfc2217://HOST:PORT,
// socket://HOST:PORT; NetworkAddress.h) connects to the server within 5 s;
// the server decides whether a second client is turned away. Returns null
// and fills `error` on failure.
std::shared_ptr<SerialPort> OpenSerialPort(const std::string& name, SysResult& error);

// What an OpenSerialPort failure means to the engineer, from the system's code.
enum class OpenFailure {
    Missing,  // no port of that name
    Busy,     // another program holds it (on Windows also "access denied")
    Denied,   // this user may not open it
    Other,
};
OpenFailure KindOfOpenFailure(const SysResult& error);

}  // namespace tkr::platform
