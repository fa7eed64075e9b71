// The desktop program as the end-on-signal test runs it in a process of its
// own: real boxes on the offscreen platform, Start pressed and confirmed by
// itself, and a port that reports DTR and closing on standard output.
//
// Usage: app_end_on_signal_child SETTINGS PORT
// Standard output, one line each: "dtr 1", "box <text on one line>", "dtr 0", "close",
// "ended".

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <iostream>

#include "app/Boot.h"
#include "app/Dialogs.h"
#include "app/FormParts.h"
#include "app/ProgForm.h"
#include "ports/SerialPort.h"
#include "protocol/UpdateRun.h"

namespace {

void Say(const std::string& line) { std::cout << line << std::endl; }

// A box's text on one line: its line breaks written as a backslash and n.
std::string OneLine(QString text) { return text.replace("\n", "\\n").toStdString(); }

class ReportingPort final : public tkr::platform::SerialPort {
public:
    explicit ReportingPort(tkr::PortRef inner) : inner_(std::move(inner)) {}
    ~ReportingPort() override { Close(); }

    const std::string& Name() const override { return inner_->Name(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    void Close() override {
        if (!inner_->IsOpen()) return;
        inner_->Close();
        Say("close");
    }
    tkr::platform::SysResult SetLine(const tkr::platform::LineSettings& line) override { return inner_->SetLine(line); }
    tkr::platform::SysResult SetDtr(bool raised) override {
        auto result = inner_->SetDtr(raised);
        Say(raised ? "dtr 1" : "dtr 0");
        return result;
    }
    tkr::platform::SysResult ReadDsr(bool& active) override { return inner_->ReadDsr(active); }
    tkr::platform::SysResult DiscardQueued() override { return inner_->DiscardQueued(); }
    tkr::platform::SysResult ReadAvailable(std::span<std::uint8_t> into, std::size_t& count) override {
        return inner_->ReadAvailable(into, count);
    }
    tkr::platform::SysResult Write(std::span<const std::uint8_t> bytes, std::size_t& count) override {
        return inner_->Write(bytes, count);
    }
    tkr::platform::SysResult Wait(tkr::platform::PortEvents interest, tkr::platform::PortClock::time_point deadline,
                                  tkr::platform::PortEvents& happened) override {
        return inner_->Wait(interest, deadline, happened);
    }
    void Wake() override { inner_->Wake(); }

private:
    const tkr::PortRef inner_;
};

// The real boxes, but the start confirmation is answered at once.
class SelfConfirmingDialogs final : public tkr::TDialogs {
public:
    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) override {
        if (text == QString::fromUtf8(tkr::kStartConfirmationText)) return true;
        Say("box " + OneLine(text));
        return real_.AskYesNo(parent, caption, text);
    }
    void ShowInformation(QWidget* parent, const QString& caption, const QString& text) override {
        Say("box " + OneLine(text));
        real_.ShowInformation(parent, caption, text);
    }
    void ShowError(QWidget* parent, const QString& caption, const QString& text) override {
        Say("box " + OneLine(text));
        real_.ShowError(parent, caption, text);
    }
    std::optional<QString> ChooseFile(QWidget* parent, const tkr::OpenDialogSettings& dialog) override {
        return real_.ChooseFile(parent, dialog);
    }

private:
    tkr::QtDialogs real_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " SETTINGS PORT\n";
        return 2;
    }
    tkr::FormOptions options;
    options.SettingsPath = argv[1];
    options.ListPorts = [] { return std::vector<tkr::platform::PortInfo>{}; };
    options.ExtraPorts = {argv[2]};
    options.OpenPort = [](const std::string& name, tkr::platform::SysResult& error) -> tkr::PortRef {
        auto port = tkr::platform::OpenSerialPort(name, error);
        if (!port) return nullptr;
        return std::make_shared<ReportingPort>(std::move(port));
    };
    QTimer::singleShot(0, [] {
        if (tkr::FormProgFrm != nullptr) tkr::FormProgFrm->BitBtn1->click();
    });
    SelfConfirmingDialogs dialogs;
    const int status = tkr::RunProgram(dialogs, options);
    Say("ended");
    return status;
}
