#pragma once
// Where --log and --trace may write. Both are checked before anything is
// opened: an output must not end in the same file as another output or the
// update file (through links, dangling ones included), nor be the serial
// port or any other device, which would send the text down the line.
//
// The trace is emptied only once its run has started, so a run that never
// starts (a port refused, a file that does not load, a No) leaves an earlier
// trace as it was.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/CommandLine.h"
#include "files/OutputFile.h"
#include "os/SysResult.h"
#include "protocol/RunNotices.h"

namespace tkr::cli {

struct OutputConflict {
    std::string Option;  // the option whose file is refused, e.g. "--trace"
    std::string Reason;
};

// The first output that would land where it must not, or nothing.
std::optional<OutputConflict> FindOutputConflict(const FlashOptions& options);

// Whether two paths end in one file, existing or still to be made, after
// their symbolic links; devices are not compared. Nothing is created or
// opened for it.
bool SameFile(const std::string& a, const std::string& b);

// The trace file. Main thread only.
// Thread rules: Open on the main thread before anything is written; then
// PortOpened on the main thread and Write on the trace's writer thread may
// meet. A line written before the port opens (a note of the open itself)
// begins the file as the opening does, so neither empties the other's text.
class TraceOutput final : public TRunObserver {
public:
    // Opens the file to append, so that it is checked at once and nothing
    // in it is lost yet; a missing file is made.
    platform::SysResult Open(const std::string& path);
    bool IsOpen() const { return file_ && file_->IsOpen(); }

    // The first port opening or the first line, whichever comes first,
    // empties a file (a pipe or a device has nothing to empty); when that
    // fails, Write says why.
    void PortOpened() override;

    platform::SysResult Write(std::string_view text);

private:
    void Begin();  // under lock_

    std::string path_;
    std::mutex lock_;
    // Read without the lock: once begun, a writer stuck on a reader that
    // does not read must not hold up the port's opening.
    std::atomic<bool> begun_{false};
    std::unique_ptr<platform::OutputFile> file_;
    std::optional<platform::SysResult> beginError_;
};

}  // namespace tkr::cli
