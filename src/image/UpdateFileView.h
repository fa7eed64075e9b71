#pragma once
// What the update file reader may change on screen. The main window, the
// terminal front end and the tests implement it; the protocol's window
// operations extend it.

#include <string>

namespace tkr {

class UpdateFileView {
public:
    virtual ~UpdateFileView() = default;

    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetFileNameText(const std::string& path) = 0;       // FileNameEdit
    virtual void ClearHardwareList() = 0;                             // CLMemo
    virtual void AddHardwareLine(const std::string& line) = 0;
    virtual void ClearSoftwareList() = 0;                             // SCLMemo
    virtual void AddSoftwareLine(const std::string& line) = 0;
    // The control keeps the position within 0 … maximum.
    virtual void SetProgressPosition(int position) = 0;               // ProgressBar1
    virtual void SetProgressMax(int maximum) = 0;
};

}  // namespace tkr
