#pragma once
// Fakes for driving a TUpdateRun without a window or a serial port. All of
// them write to one call log, so a test can check the order across them.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"
#include "support/RecordingFileView.h"

namespace tkr::test {

using CallLog = std::vector<std::string>;

// Position of the first entry equal to `entry`, or -1.
inline int IndexOf(const CallLog& log, const std::string& entry) {
    const auto it = std::find(log.begin(), log.end(), entry);
    return it == log.end() ? -1 : static_cast<int>(it - log.begin());
}

// Whether every entry of `order` is in `log` once, in that order; other
// entries may come between. Says what is missing or out of place.
inline ::testing::AssertionResult OnceInOrder(const CallLog& log, const CallLog& order) {
    int last = -1;
    for (const auto& entry : order) {
        const auto times = std::count(log.begin(), log.end(), entry);
        if (times != 1) return ::testing::AssertionFailure() << "'" << entry << "' " << times << " times in " << ::testing::PrintToString(log);
        const int at = IndexOf(log, entry);
        if (at < last) return ::testing::AssertionFailure() << "'" << entry << "' too early in " << ::testing::PrintToString(log);
        last = at;
    }
    return ::testing::AssertionSuccess();
}

// The entries in any order.
inline CallLog Sorted(CallLog log) {
    std::sort(log.begin(), log.end());
    return log;
}

class FakeWindow : public TWindowOps, public RecordingFileView {
public:
    explicit FakeWindow(CallLog& log) : log_(log) {}

    // Scripted: answers to AskYesNo in order (an unscripted question fails
    // the test and is answered No), the selected port, the dialog's choice.
    std::deque<bool> Answers;
    std::optional<std::string> SelectedPort;
    std::optional<std::string> DialogChoice;

    // Recorded.
    std::vector<Question> Questions;
    std::vector<std::string> Infos;
    std::vector<std::string> Errors;
    std::vector<std::string> DialogStarts;
    std::vector<int> Positions;  // every position set, as asked for
    int EventsProcessed = 0;
    TColor Indicator = clGreen;
    std::string ProgressCaption;
    bool StopOnButton = false;
    bool HardwareLabel = false;
    bool SoftwareLabel = false;
    bool PortListRed = false;
    bool PromptVisible = false;
    std::string PromptCaption;

    // Runs inside "process pending events", as queued clicks would.
    std::function<void()> PendingEvents;

    void ProcessPendingEvents() override {
        ++EventsProcessed;
        if (PendingEvents) std::exchange(PendingEvents, nullptr)();
    }
    void ShowPowerOnPrompt(const std::string& caption) override {
        PromptVisible = true;
        PromptCaption = caption;
        log_.push_back("prompt shown");
    }
    void ClosePowerOnPrompt() override {
        PromptVisible = false;
        log_.push_back("prompt closed");
    }
    void SetProgressPosition(int position) override {
        Positions.push_back(position);
        RecordingFileView::SetProgressPosition(position);
    }
    void SetProgressCaption(const std::string& text) override { ProgressCaption = text; }
    void SetIndicatorColor(TColor color) override { Indicator = color; }
    bool AskYesNo(Question kind, const std::string& text) override {
        Questions.push_back(kind);
        log_.push_back("ask");
        const std::string expected = kind == Question::StartConfirmation  ? kStartConfirmationText
                                     : kind == Question::HardwareMismatch ? kHardwareQuestion
                                                                          : kSoftwareQuestion;
        EXPECT_EQ(text, expected);
        if (Answers.empty()) {
            ADD_FAILURE() << "unscripted question: " << text;
            return false;
        }
        const bool yes = Answers.front();
        Answers.pop_front();
        return yes;
    }
    void ShowInformation(const std::string& text) override {
        Infos.push_back(text);
        log_.push_back("info");
    }
    void ShowError(const std::string& message) override {
        Errors.push_back(message);
        log_.push_back("error");
    }
    void PutStartOnButton() override {
        StopOnButton = false;
        log_.push_back("start button");
    }
    void PutStopOnButton() override {
        StopOnButton = true;
        log_.push_back("stop button");
    }
    void SetHardwareCheckLabelVisible(bool visible) override {
        HardwareLabel = visible;
        log_.push_back(visible ? "hardware label shown" : "hardware label hidden");
    }
    void SetSoftwareCheckLabelVisible(bool visible) override {
        SoftwareLabel = visible;
        log_.push_back(visible ? "software label shown" : "software label hidden");
    }
    void SetPortListRed(bool red) override {
        PortListRed = red;
        log_.push_back(red ? "port list red" : "port list normal");
    }
    std::optional<std::string> SelectedPortName() const override { return SelectedPort; }
    std::string FileNameEditText() const override { return FileNameText; }
    std::optional<std::string> ChooseUpdateFile(const std::string& currentFileName) override {
        DialogStarts.push_back(currentFileName);
        return DialogChoice;
    }

private:
    CallLog& log_;
};

// What one transfer thread went through; outlives the thread object.
struct TransferRecord {
    std::vector<ByteSequence> Sent;
    int Stops = 0;
    bool Started = false;
    bool Destroyed = false;
    std::vector<int> Waits;
};

class FakeTransfer : public TTransferLink {
public:
    FakeTransfer(CallLog& log, TransferRecord& record) : log_(log), record_(record) {}
    ~FakeTransfer() override {
        record_.Destroyed = true;
        log_.push_back("transfer destroyed");
    }
    void Send(const ByteSequence& bytes) override { record_.Sent.push_back(bytes); }
    void Stop() override {
        ++record_.Stops;
        log_.push_back("transfer stop");
    }
    void StartIfSuspended() override {
        record_.Started = true;
        log_.push_back("transfer started");
    }
    bool WaitStopped(int timeoutMs) override {
        record_.Waits.push_back(timeoutMs);
        return record_.Stops > 0;
    }

private:
    CallLog& log_;
    TransferRecord& record_;
};

class FakeTransferFactory : public TTransferFactory {
public:
    explicit FakeTransferFactory(CallLog& log) : log_(log) {}
    std::deque<TransferRecord> Created;  // a deque keeps the records in place

    std::unique_ptr<TTransferLink> CreateTransfer(TUpdateRun&) override {
        log_.push_back("transfer created");
        Created.emplace_back();
        return std::make_unique<FakeTransfer>(log_, Created.back());
    }

private:
    CallLog& log_;
};

class FakeSupervisor : public TPortSupervisorLink {
public:
    explicit FakeSupervisor(CallLog& log) : log_(log) {}
    std::string Name;
    std::vector<std::string> Names;  // every name set, in order

    void SetPortName(const std::string& name) override {
        Name = name;
        Names.push_back(name);
        log_.push_back("port name '" + name + "'");
    }
    std::string PortName() const override { return Name; }

private:
    CallLog& log_;
};

// A run wired to the fakes.
struct RunRig {
    CallLog Log;
    FakeWindow Window{Log};
    FakeTransferFactory Transfers{Log};
    FakeSupervisor Supervisor{Log};
    TUpdateRun Run{Window, Transfers, &Supervisor};

    TransferRecord& LastTransfer() { return Transfers.Created.back(); }
};

// The device's side: messages as its boot loader sends them. Requests carry
// the versions of SampleImage unless a test spoils them.
inline DeviceMessage Request(int page, std::uint8_t flags = 0) {
    DeviceMessage m;
    m.Code = MessageCode::PageRequest;
    m.SoftwareVersion = 0x1A2B;
    m.HardwareVersionMinor = 300;
    m.HardwareVersionRevision = 7;
    m.HardwareVersionMajor = 2;
    m.PageWord = MakePageWord(static_cast<std::uint16_t>(page), flags);
    return m;
}
inline DeviceMessage WrongHardware(DeviceMessage m) {
    m.HardwareVersionRevision = 8;
    return m;
}
inline DeviceMessage WrongSoftware(DeviceMessage m) {
    m.SoftwareVersion = 0x1A2C;
    return m;
}
inline DeviceMessage Loading(DeviceMessage m) {
    m.HardwareVersionMajor = kLoadingModeMajor;
    return m;
}
inline DeviceMessage WithCode(std::uint8_t code, int page = 0) {
    DeviceMessage m;
    m.Code = code;
    m.PageWord = static_cast<std::uint16_t>(page);
    return m;
}
inline DeviceMessage ProgressReport(int page) { return WithCode(MessageCode::Progress, page); }
inline DeviceMessage FailureReport() { return WithCode(MessageCode::DeviceFailure); }

inline ByteSequence operator+(ByteSequence a, const ByteSequence& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline ByteSequence Stream(const std::vector<DeviceMessage>& messages) {
    ByteSequence bytes;
    for (const auto& m : messages) {
        const auto encoded = EncodeDeviceMessage(m);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    return bytes;
}

// Hardware 2.300 with revision 7, software 0x1A2B, pages of four words.
inline TUpdateImage SampleImage(int pages) {
    BskBuilder file;
    file.WithPages(pages, 4);
    TUpdateImage image;
    image.HardwareVersionMajor = file.HardwareMajor;
    image.HardwareVersionMinor = file.HardwareMinor;
    image.HardwareVersions = file.Hardware;
    image.SoftwareVersions = file.Software;
    image.PageRecordSize = file.RecordSize;
    for (std::size_t k = 0; k < file.Pages.size(); ++k) image.Pages[static_cast<std::int32_t>(k)] = file.Pages[k];
    return image;
}

// The image loaded, the port open and the transfer thread running.
inline void OpenRun(RunRig& rig, int pages) {
    rig.Run.SetLoadedImage(SampleImage(pages));
    rig.Window.Positions.clear();  // only the run's own from here on
    rig.Supervisor.SetPortName("COM7");
    rig.Window.PutStopOnButton();
    rig.Run.PortOpened();
}

// Hands `stream` to the scanner in reads of `chunk` bytes, as the transfer
// thread does, until the thread has been asked to stop. Returns what is left
// in the receive buffer.
inline ByteSequence Deliver(RunRig& rig, const ByteSequence& stream, std::size_t chunk) {
    ByteSequence rx;
    for (std::size_t pos = 0; pos < stream.size() && rig.LastTransfer().Stops == 0; pos += chunk) {
        const std::size_t end = std::min(stream.size(), pos + chunk);
        rx.insert(rx.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.begin() + static_cast<std::ptrdiff_t>(end));
        rig.Run.ScanReceivedFrames(rig.Run.Transfer(), rx);
    }
    return rx;
}

}  // namespace tkr::test
