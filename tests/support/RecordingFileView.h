#pragma once
// Records what the update file reader shows, with the progress bar's rules
// (position kept within 0 … maximum, maximum 100 at the start).

#include <algorithm>
#include <string>
#include <vector>

#include "image/UpdateFileView.h"

namespace tkr::test {

class RecordingFileView : public virtual UpdateFileView {
public:
    std::string Caption;
    std::string FileNameText;
    std::vector<std::string> HardwareLines;
    std::vector<std::string> SoftwareLines;
    int ProgressPos = 0;
    int ProgressMaximum = 100;

    void SetCaption(const std::string& caption) override { Caption = caption; }
    void SetFileNameText(const std::string& path) override { FileNameText = path; }
    void ClearHardwareList() override { HardwareLines.clear(); }
    void AddHardwareLine(const std::string& line) override { AddSorted(HardwareLines, line); }
    void ClearSoftwareList() override { SoftwareLines.clear(); }
    void AddSoftwareLine(const std::string& line) override { AddSorted(SoftwareLines, line); }
    void SetProgressPosition(int position) override { ProgressPos = std::clamp(position, 0, std::max(0, ProgressMaximum)); }
    void SetProgressMax(int maximum) override {
        ProgressMaximum = maximum;
        ProgressPos = std::clamp(ProgressPos, 0, std::max(0, maximum));
    }

private:
    // The lists on screen sort themselves.
    static void AddSorted(std::vector<std::string>& lines, const std::string& line) {
        lines.insert(std::upper_bound(lines.begin(), lines.end(), line), line);
    }
};

}  // namespace tkr::test
