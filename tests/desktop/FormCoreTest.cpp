// What the window's core decides on its own, on a screen kept in memory:
// tool tips, where the open dialog starts, the error box's text, and that
// the window's end runs once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "MemoryScreen.h"
#include "desktop/FormCore.h"
#include "threads/EventLoop.h"
#include "protocol/UpdateRun.h"
#include "support/NamedPorts.h"
#include "support/TempDir.h"

namespace tkr::test {
namespace {

using desktop::FormControl;

// Each test runs a FormCore over a MemoryScreen and plays the user by changing the screen's
// controls directly, then reads back what the core answers or what the screen now holds. Start
// builds and starts the core, so a test that needs saved settings writes tool.ini before calling
// it. The same file is where FormDestroy puts the choice, which lets tests follow a value from
// disk to the port list and back. ErrorBoxTest reuses the fixture to run one check over a table of
// messages.
class FormCoreTest : public ::testing::Test {
protected:
    // The port list is captured by value, so each later read gives the same ports after the
    // caller's vector is gone. The returned reference points into core_ and ends with it.
    desktop::FormCore& Start(std::vector<platform::PortInfo> ports) {
        desktop::FormOptions options;
        options.SettingsPath = (dir_ / "tool.ini").string();
        options.ListPorts = [ports] { return ports; };
        core_ = std::make_unique<desktop::FormCore>(screen_, dispatcher_, options);
        core_->Start("tkr417-update");
        return *core_;
    }

    // Members are destroyed in reverse order: core_ goes first, while the screen and dispatcher it
    // was built on still exist, and the folder goes last.
    TempDir dir_;
    MemoryScreen screen_;
    platform::EventLoopDispatcher dispatcher_;
    std::unique_ptr<desktop::FormCore> core_;
};

TEST_F(FormCoreTest, PortListTipNamesTheSelectedPortUnderTheHint) {
    auto ports = NamedPorts({"COM7", "COM1"});
    // Only entry 0 gets details. Entry 1 keeps what NamedPorts gave it, which must add nothing to
    // the hint.
    ports[0].Description = "USB Serial Port (FTDIBUS)";
    ports[0].StableName = "/dev/serial/by-id/usb-FTDI";
    desktop::FormCore& core = Start(ports);
    EXPECT_EQ(core.ToolTipOf(FormControl::ComboBox1),
              "Порт связи с прибором\nUSB Serial Port (FTDIBUS)\nПостоянное имя: /dev/serial/by-id/usb-FTDI");
    // The selection changes on the screen without an event to the core, so the tip has to be
    // worked out from the current selection at each call.
    screen_.At(FormControl::ComboBox1).Selected = 1;
    EXPECT_EQ(core.ToolTipOf(FormControl::ComboBox1), "Порт связи с прибором");
    screen_.At(FormControl::ComboBox1).Selected = -1;
    EXPECT_EQ(core.ToolTipOf(FormControl::ComboBox1), "Порт связи с прибором");
    EXPECT_EQ(core.ToolTipOf(FormControl::FileNameEdit), "Файл с обновлением ПО");
    // With two ports the valid entries are 0 and 1, so 2 is one past the end and -1 is "nothing
    // selected". Both must give an empty tip.
    EXPECT_EQ(core.PortEntryToolTip(2), "");
    EXPECT_EQ(core.PortEntryToolTip(-1), "");
}

// Ports on other machines come from the settings file, after the system's
// own, so a saved index still names the same system port; a refresh keeps
// them, and the window never writes them back.
TEST_F(FormCoreTest, NetworkPortsFromTheSettingsFollowTheSystemsPorts) {
    // The entries are parted once by a comma and a space and once by a tab, and the third repeats
    // the first. Two system ports and two distinct addresses make the four entries expected below.
    const std::string settings =
        "[Network]\nPorts=rfc2217://127.0.0.1:4001, socket://[::1]:5000\trfc2217://127.0.0.1:4001\n"
        "[Common]\nPortIndex=1\nFileName=\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Start reads it.
    std::ofstream(dir_ / "tool.ini") << settings;
    Start(NamedPorts({"COM1", "COM2"}));
    const std::vector<std::string> listed = {"COM1", "COM2", "rfc2217://127.0.0.1:4001", "socket://[::1]:5000"};
    EXPECT_EQ(screen_.At(FormControl::ComboBox1).Items, listed);
    EXPECT_EQ(screen_.At(FormControl::ComboBox1).Selected, 1);

    // Index 2 is the first network port. Filling the list again resets the screen's selection to
    // -1, so the name is found afterwards only if the core puts the choice back.
    screen_.At(FormControl::ComboBox1).Selected = 2;
    core_->DropDown(FormControl::ComboBox1);
    EXPECT_EQ(screen_.At(FormControl::ComboBox1).Items, listed);
    EXPECT_EQ(core_->SelectedPortName(), "rfc2217://127.0.0.1:4001");

    core_->FormDestroy();
    std::ifstream in(dir_ / "tool.ini");
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole line is compared, tab and repeated address included: dropping the duplicate from
    // the list must not tidy the user's own text.
    EXPECT_NE(saved.find("Ports=rfc2217://127.0.0.1:4001, socket://[::1]:5000\trfc2217://127.0.0.1:4001\n"),
              std::string::npos)
        << saved;
    // The saved index counts through the joined list: COM1 is 0, COM2 is 1, the first network port
    // is 2.
    EXPECT_NE(saved.find("PortIndex=2"), std::string::npos) << saved;
}

TEST_F(FormCoreTest, OpenDialogStartsAtTheSavedFile) {
    std::ofstream(dir_ / "tool.ini") << "[Common]\nPortIndex=0\nFileName=C:\\a.bsk\n";
    Start(NamedPorts({"COM1"}));
    // FileToChoose is left empty, so the dialog acts as cancelled. It still records where it
    // started, and the file name shown must stay.
    core_->Click(FormControl::SpeedButton1);
    EXPECT_EQ(screen_.DialogStarts, std::vector<std::string>{"C:\\a.bsk"});
    EXPECT_EQ(screen_.At(FormControl::FileNameEdit).Text, "C:\\a.bsk");
}

struct ErrorCase {
    const char* Name;
    const char* Message;
    const char* Shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the struct's bytes.
void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.Name; }

class ErrorBoxTest : public FormCoreTest, public ::testing::WithParamInterface<ErrorCase> {};

// The run's messages are raw; the window ends them as the error box does.
TEST_P(ErrorBoxTest, TheRunsErrorEndsWithAFullStop) {
    Start({});
    core_->ShowError(GetParam().Message);
    // ASSERT stops the test here, because Boxes[0] below must not be read from an empty vector.
    ASSERT_EQ(screen_.Boxes.size(), 1u);
    EXPECT_EQ(screen_.Boxes[0].Kind, ShownBoxKind::Error);
    EXPECT_EQ(screen_.Boxes[0].Caption, kApplicationTitle);
    EXPECT_EQ(screen_.Boxes[0].Text, GetParam().Shown);
}

// A full stop is added only after text that does not already end in a mark: "Порт занят" gains
// one, "Ошибка!" does not, and an empty message stays empty. The row names become test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Rows, ErrorBoxTest,
                         ::testing::Values(ErrorCase{"Letter", "Порт занят", "Порт занят."},
                                           ErrorCase{"FullStop", "Bad file format.", "Bad file format."},
                                           ErrorCase{"Exclamation", "Ошибка!", "Ошибка!"},
                                           ErrorCase{"Empty", "", ""}),
                         [](const ::testing::TestParamInfo<ErrorCase>& row) { return row.param.Name; });

TEST_F(FormCoreTest, TheWindowsEndRunsOnceAndDisablesStop) {
    Start(NamedPorts({"COM1", "COM2"}));
    screen_.At(FormControl::ComboBox1).Selected = 1;
    // The button must carry the Stop action first, otherwise disabling that action could not be
    // seen on it.
    core_->PutStopOnButton();
    EXPECT_TRUE(screen_.At(FormControl::BitBtn1).Enabled);
    core_->FormDestroy();
    EXPECT_TRUE(core_->Destroyed());
    EXPECT_FALSE(core_->StopEnabled());
    EXPECT_FALSE(screen_.At(FormControl::BitBtn1).Enabled);
    EXPECT_EQ(screen_.At(FormControl::BitBtn1).Text, "Стоп");

    // A second end writes nothing: the choice made since stays unsaved.
    screen_.At(FormControl::ComboBox1).Selected = 0;
    // The first end wrote this file. With it removed, its presence after the second call could
    // only mean another write.
    std::filesystem::remove(dir_ / "tool.ini");
    core_->FormDestroy();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "tool.ini"));
}

}  // namespace
}  // namespace tkr::test
