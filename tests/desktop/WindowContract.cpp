// The rows of the window contract (see WindowContract.h).

#include "WindowContract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "protocol/UpdateRun.h"
#include "session/UpdateSession.h"
#include "support/BskBuilder.h"
#include "support/NamedPorts.h"
#include "support/TempDir.h"

namespace tkr::test {
namespace {

using desktop::FormControl;
using Strings = std::vector<std::string>;

// The tests drive a window through the WindowDriver that MakeWindowDriver supplies, so they state
// what any such window must do, whatever draws it. User actions go in through the driver, and
// results are read from its controls and recorded boxes, or from the FormCore that Open returns
// where no control shows them. Settings pass through a file in a folder of the test's own: it is
// written before Open, read at start and written back at Close. Several tests therefore depend on
// that order.
constexpr int kGenerousMs = 20000;

// Ports as this system names them: the list's entries, then the names the
// hidden work list keeps.
#ifdef _WIN32
const Strings kSystemPorts{"COM7", "COM1"};
const Strings kExtraPorts{"\\\\.\\COM12"};
// The work names drop the device prefix: \\.\COM12 in the port list becomes COM12 here.
const Strings kWorkNames{"COM7", "COM1", "COM12"};
std::string MissingPort(const TempDir&) { return "COM200"; }
#else
// The names are deliberately out of alphabetical order here, so a list that sorted them would fail
// the order test.
const Strings kSystemPorts{"/dev/ttyUSB3", "/dev/ttyS1", "/dev/ttyACM0"};
const Strings kExtraPorts{"/dev/pts/7"};
// Only the part after the last slash is kept, so /dev/pts/7 becomes plain "7".
const Strings kWorkNames{"ttyUSB3", "ttyS1", "ttyACM0", "7"};
// The path lies in the test's own folder, where nothing creates it, so opening it fails because it
// does not exist.
std::string MissingPort(const TempDir& dir) { return (dir / "no-such-tty").string(); }
#endif

// Binary mode keeps line ends as they are on disk, which the exact comparisons need. A file that
// cannot be opened gives an empty string.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names count from 1 while list indexes count from 0, so index 2 of Numbered(3) is the name ending
// in "_3". A count of 0 gives no ports.
Strings Numbered(int count) {
    Strings names;
    for (int i = 1; i <= count; ++i) names.push_back(kSystemPorts[0] + "_" + std::to_string(i));
    return names;
}

class WindowContract : public ::testing::Test {
protected:
    std::string SettingsPath() const { return (dir_ / "tkr417-update.ini").string(); }

    // Binary mode stops Windows from turning "\n" into two characters, so a test can later compare
    // the whole file. The temporary stream closes it before returning.
    void WriteSettings(const std::string& text) const { std::ofstream(SettingsPath(), std::ios::binary) << text; }

    // System ports come through a callback, which the window can call again, while the extra ports
    // are a fixed list. The callback owns a copy of the names, so it outlives the arguments.
    desktop::FormOptions Options(Strings ports, Strings extra = {}) const {
        desktop::FormOptions options;
        options.SettingsPath = SettingsPath();
        options.ListPorts = [ports] { return NamedPorts(ports); };
        options.ExtraPorts = std::move(extra);
        return options;
    }

    // Boxes of one kind are returned in the order shown, so comparing with a one-element list also
    // proves that no second box of that kind appeared.
    std::vector<std::string> TextsOf(ShownBoxKind kind) {
        std::vector<std::string> texts;
        for (const ShownBox& box : driver_->Boxes()) {
            if (box.Kind == kind) texts.push_back(box.Text);
        }
        return texts;
    }

    TempDir dir_;
    // Declared after dir_, so the driver is destroyed first, while the folder with its settings
    // file still exists.
    std::unique_ptr<WindowDriver> driver_ = MakeWindowDriver();
};

TEST_F(WindowContract, ConstructionStartsIdle) {
    desktop::FormCore& core = driver_->Open(Options({}));
    EXPECT_EQ(driver_->Caption(), kApplicationTitle);
    EXPECT_EQ(driver_->ApplicationTitle(), kApplicationTitle);
    // The design-time entries go even when the system has no ports.
    EXPECT_TRUE(driver_->Items(FormControl::ComboBox1).empty());
    EXPECT_TRUE(driver_->Items(FormControl::PortNameCombo).empty());
    // No choice has two forms that must agree: -1 on the control and an empty optional from the
    // core.
    EXPECT_EQ(driver_->Selected(FormControl::ComboBox1), -1);
    EXPECT_EQ(core.SelectedPortName(), std::nullopt);
    EXPECT_EQ(driver_->Text(FormControl::BitBtn1), "Старт");
    EXPECT_TRUE(driver_->Enabled(FormControl::BitBtn1));
    EXPECT_TRUE(core.StopEnabled());
    EXPECT_EQ(driver_->BarPosition(FormControl::ProgressBar1), 0);
    EXPECT_EQ(driver_->BarMaximum(FormControl::ProgressBar1), 100);
    EXPECT_EQ(core.IndicatorColor(), clGreen);
    // These two labels appear while the checks are switched off, as the open dialog test shows.
    // Label1 is the counterpart that must be visible from the start.
    EXPECT_FALSE(driver_->Visible(FormControl::Label4));
    EXPECT_FALSE(driver_->Visible(FormControl::Label8));
    EXPECT_TRUE(driver_->Visible(FormControl::Label1));
    EXPECT_FALSE(driver_->ShowsFailure(FormControl::ComboBox1));
    EXPECT_FALSE(core.Run().HardwareCheckOff() || core.Run().SoftwareCheckOff());
    EXPECT_TRUE(driver_->Boxes().empty());
}

// A toolkit's bar may ignore a value outside its range or turn busy when
// the range is empty; the window keeps the described control's values.
TEST_F(WindowContract, ProgressIsClampedAndTheBarNeverEmpty) {
    desktop::FormCore& core = driver_->Open(Options({}));
    core.SetProgressMax(10);
    // With a maximum of 10, 12 is cut to 10 and, below, -3 is raised to 0. Core and bar must agree
    // on the result.
    core.SetProgressPosition(12);
    EXPECT_EQ(core.ProgressPosition(), 10);
    EXPECT_EQ(driver_->BarPosition(FormControl::ProgressBar1), 10);
    core.SetProgressPosition(-3);
    EXPECT_EQ(driver_->BarPosition(FormControl::ProgressBar1), 0);
    core.SetProgressPosition(7);
    // Lowering the maximum must pull the position down with it: 7 no longer fits into 5, so it
    // becomes 5.
    core.SetProgressMax(5);
    EXPECT_EQ(core.ProgressPosition(), 5);
    EXPECT_EQ(driver_->BarPosition(FormControl::ProgressBar1), 5);
    // The core reports 0 pages, yet the bar keeps a maximum above 0, so the two values differ on
    // purpose here.
    core.SetProgressMax(0);
    EXPECT_EQ(core.PageCount(), 0);
    EXPECT_GT(driver_->BarMaximum(FormControl::ProgressBar1), 0);
}

TEST_F(WindowContract, PortListKeepsTheSystemsOrderThenTheExtraPorts) {
    desktop::FormOptions options = Options(kSystemPorts, kExtraPorts);
    // The callback is replaced to give the first port details that a list of names cannot carry.
    options.ListPorts = [] {
        auto ports = NamedPorts(kSystemPorts);
        ports[0].Description = "USB Serial Port (FTDIBUS)";
        ports[0].UsbId = "0403:6001";
        ports[0].SerialNumber = "A50285BI";
        return ports;
    };
    desktop::FormCore& core = driver_->Open(options);
    Strings entries = kSystemPorts;
    entries.insert(entries.end(), kExtraPorts.begin(), kExtraPorts.end());
    EXPECT_EQ(driver_->Items(FormControl::ComboBox1), entries);
    // The hidden list runs in the same order as the visible one, with shortened names, so one
    // index means the same port in both.
    EXPECT_EQ(driver_->Items(FormControl::PortNameCombo), kWorkNames);
    // No settings: the first port.
    EXPECT_EQ(core.SelectedPortName(), kSystemPorts[0]);
    // Each known detail takes a line of its own. The second port has none, so its tip is empty
    // instead of a row of blank labels.
    EXPECT_EQ(core.PortEntryToolTip(0), "USB Serial Port (FTDIBUS)\nUSB 0403:6001\nСерийный номер: A50285BI");
    EXPECT_EQ(core.PortEntryToolTip(1), "");
}

// An adapter plugged in while the window runs, and pulled again: the list
// is read each time it drops down, and the choice is kept by name.
TEST_F(WindowContract, PortListIsReadAgainWhenDroppedDown) {
    // The test and the callback share this list, so assigning to it changes what the system
    // reports while the window is open.
    auto ports = std::make_shared<Strings>(Strings{kSystemPorts[1]});
    desktop::FormOptions options = Options({});
    options.ListPorts = [ports] { return NamedPorts(*ports); };
    desktop::FormCore& core = driver_->Open(options);
    EXPECT_EQ(core.SelectedPortName(), kSystemPorts[1]);

    *ports = kSystemPorts;
    driver_->DropDown(FormControl::ComboBox1);
    EXPECT_EQ(driver_->Items(FormControl::ComboBox1), *ports);
    // The chosen port was the only entry, at index 0. In the new list the same name stands at 1,
    // so keeping the index would have moved the choice to another port.
    EXPECT_EQ(driver_->Selected(FormControl::ComboBox1), 1);
    EXPECT_EQ(driver_->Items(FormControl::PortNameCombo).size(), ports->size());

    *ports = {kSystemPorts[0]};
    driver_->DropDown(FormControl::ComboBox1);
    EXPECT_EQ(driver_->Items(FormControl::ComboBox1), *ports);
    // When the chosen port is gone, nothing is selected. The window must not slip to the remaining
    // port, which the user never picked.
    EXPECT_EQ(core.SelectedPortName(), std::nullopt);
    driver_->Close();
    // Having no choice is saved as -1, which the SavedNone row below reads back as no choice
    // again.
    EXPECT_NE(Slurp(SettingsPath()).find("PortIndex=-1"), std::string::npos);
    EXPECT_TRUE(driver_->Boxes().empty());
}

// Ports and Settings are what the window starts with; Selected and FileName are what it must show.
// A Selected of -1 means no port.
struct SavedCase {
    const char* Name;
    int Ports;
    const char* Settings;  // null: no settings file
    int Selected;
    const char* FileName;
};

void PrintTo(const SavedCase& row, std::ostream* out) { *out << row.Name; }

// Joins the contract's fixture with GoogleTest's parameter, so each row gets a fresh folder and
// driver.
class SavedChoice : public WindowContract, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SavedChoice, SelectsThePortAndShowsTheFile) {
    const SavedCase& row = GetParam();
    if (row.Settings != nullptr) WriteSettings(row.Settings);
    desktop::FormCore& core = driver_->Open(Options(Numbered(row.Ports)));
    EXPECT_EQ(driver_->Selected(FormControl::ComboBox1), row.Selected);
    // The core must name a port exactly when the list shows one, so rows expecting -1 also expect
    // an empty optional.
    EXPECT_EQ(core.SelectedPortName().has_value(), row.Selected >= 0);
    EXPECT_EQ(driver_->Text(FormControl::FileNameEdit), row.FileName);
    // The run keeps its own copy of the name for the dialog, which must match the text shown.
    EXPECT_EQ(core.Run().OpenDialogFileName(), row.FileName);
}

// A missing or unreadable index falls back to the first port, while a number that was read but
// does not fit selects none: "COM2" gives 0, but 3 with three ports gives -1. A saved 5 selects
// nothing even with six ports listed, so the list's length is not the only limit. Hexadecimal is
// accepted, 0x2 being the third port.
INSTANTIATE_TEST_SUITE_P(
    Rows, SavedChoice,
    ::testing::Values(
        SavedCase{"NoFileWithPorts", 3, nullptr, 0, ""},
        SavedCase{"NoFileNoPorts", 0, nullptr, -1, ""},
        SavedCase{"KeyMissing", 2, "[Common]\nFileName=\n", 0, ""},
        // UTF-8 with its mark: without it Windows reads the file in the system's code page.
        SavedCase{"HexIndexAndFile", 4, "\xEF\xBB\xBF[Common]\nPortIndex=0x2\nFileName=C:\\Обновления\\прибор.bsk\n", 2,
                  "C:\\Обновления\\прибор.bsk"},
        SavedCase{"IndexOfTheFourthOfThree", 3, "[Common]\nPortIndex=3\n", -1, ""},
        SavedCase{"IndexOfTheSixthOfSix", 6, "[Common]\nPortIndex=5\n", -1, ""},
        SavedCase{"SavedNone", 6, "[Common]\nPortIndex=-1\n", -1, ""},
        SavedCase{"NotANumber", 6, "[Common]\nPortIndex=COM2\n", 0, ""}),
    [](const ::testing::TestParamInfo<SavedCase>& row) { return row.param.Name; });

TEST_F(WindowContract, SettingsAreWrittenAtCloseKeepingOtherEntries) {
    WriteSettings("[Window]\nLeft=10\n\n[Common]\nPortIndex=1\nFileName=C:\\a.bsk\nOther=kept\n");
    // Three ports make both the saved index 1 and the later choice 2 valid, so neither is dropped
    // as out of range.
    driver_->Open(Options(Numbered(3)));
    EXPECT_EQ(driver_->Selected(FormControl::ComboBox1), 1);
    driver_->Select(FormControl::ComboBox1, 2);
    // The settings change on disk only at shutdown.
    EXPECT_NE(Slurp(SettingsPath()).find("PortIndex=1"), std::string::npos);
    driver_->Close();
    // Only the line of the key that changed is new.
    EXPECT_EQ(Slurp(SettingsPath()), "[Window]\nLeft=10\n\n[Common]\nPortIndex=2\nFileName=C:\\a.bsk\nOther=kept\n");
    EXPECT_TRUE(driver_->Boxes().empty());

    // Opening again with the same driver shows that the written file can be read back: the third
    // port is now the saved choice.
    driver_->Open(Options(Numbered(3)));
    EXPECT_EQ(driver_->Selected(FormControl::ComboBox1), 2);
}

TEST_F(WindowContract, SettingsWriteFailureIsShownAndShutdownGoesOn) {
    const auto folder = dir_ / "gone";
    // The folder must exist while the window opens, so that the only failure comes from the write
    // at the end.
    std::filesystem::create_directory(folder);
    desktop::FormOptions options = Options(Numbered(1));
    options.SettingsPath = (folder / "tool.ini").string();
    driver_->Open(options);
    // A file where the folder was: it is not made again, and the file cannot be written.
    std::filesystem::remove(folder);
    std::ofstream(folder) << "";
    // Close must return normally. The failed write reaches the user as a box and not as an
    // exception out of the shutdown.
    driver_->Close();
    const std::vector<ShownBox> boxes = driver_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, ShownBoxKind::Error);
    EXPECT_EQ(boxes[0].Caption, kApplicationTitle);
    // The text must name the file that could not be written, and it ends in a full stop like the
    // other error boxes.
    EXPECT_NE(boxes[0].Text.find("tool.ini"), std::string::npos) << boxes[0].Text;
    EXPECT_EQ(boxes[0].Text.back(), '.');
}

TEST_F(WindowContract, StartUpFailureShowsTheErrorAndEndsQuietly) {
    // A folder stands where the settings file should be, so reading the settings fails while the
    // main window is being created.
    std::filesystem::create_directory(SettingsPath());
    // The exit code is 0 even though start-up failed, so the box is the only sign of the error.
    EXPECT_EQ(driver_->RunProgram(Options(Numbered(2))), 0);
    const std::vector<ShownBox> boxes = driver_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, ShownBoxKind::Error);
    EXPECT_EQ(boxes[0].Caption, driver_->ApplicationTitle());
    EXPECT_NE(boxes[0].Text.find(SettingsPath()), std::string::npos) << boxes[0].Text;
    EXPECT_EQ(boxes[0].Text.back(), '.');
    EXPECT_TRUE(driver_->NoWindowsLeft());
}

// "..." loads the chosen file; cancelled, nothing changes, not even the
// check flags the engineer switched off.
TEST_F(WindowContract, OpenDialogLoadsTheChosenFileAndCancelChangesNothing) {
    const auto update = dir_ / "update.bsk";
    BskBuilder{}.WithPages(5, 4).WriteTo(update);
    desktop::FormCore& core = driver_->Open(Options(Numbered(1)));
    // Both checks are switched off before a file is chosen, so the hidden labels below prove that
    // loading switched them on again.
    core.Run().SetHardwareCheckOff(true);
    core.Run().SetSoftwareCheckOff(true);
    driver_->ChooseFile(update.string());
    driver_->Click(FormControl::SpeedButton1);
    EXPECT_EQ(driver_->FileDialogsRun(), 1);
    EXPECT_EQ(driver_->Text(FormControl::FileNameEdit), update.string());
    EXPECT_NE(driver_->Caption().find("update.bsk"), std::string::npos) << driver_->Caption();
    // The builder's first argument is the number of pages, and the core must report the same 5.
    EXPECT_EQ(core.PageCount(), 5);
    // A newly chosen file is checked again.
    EXPECT_FALSE(driver_->Visible(FormControl::Label4));
    EXPECT_FALSE(driver_->Visible(FormControl::Label8));

    // The flags are switched off again to give the cancelled dialog something it could wrongly
    // reset.
    core.Run().SetHardwareCheckOff(true);
    core.Run().SetSoftwareCheckOff(true);
    const std::string caption = driver_->Caption();
    const Strings hardware = driver_->Items(FormControl::CLMemo);
    const Strings software = driver_->Items(FormControl::SCLMemo);
    // Two empty lists would compare equal whatever happened, so both must hold lines before the
    // comparison means anything.
    EXPECT_FALSE(hardware.empty() || software.empty());
    driver_->ChooseFile(std::nullopt);
    driver_->Click(FormControl::SpeedButton1);
    // The count proves that the second dialog really ran, so the unchanged window is due to the
    // cancel and not to a lost click.
    EXPECT_EQ(driver_->FileDialogsRun(), 2);
    EXPECT_EQ(driver_->Text(FormControl::FileNameEdit), update.string());
    EXPECT_EQ(driver_->Caption(), caption);
    EXPECT_EQ(driver_->Items(FormControl::CLMemo), hardware);
    EXPECT_EQ(driver_->Items(FormControl::SCLMemo), software);
    EXPECT_TRUE(core.Run().HardwareCheckOff() && core.Run().SoftwareCheckOff());
    EXPECT_TRUE(driver_->Visible(FormControl::Label4) && driver_->Visible(FormControl::Label8));
    EXPECT_TRUE(driver_->Boxes().empty());
}

// Stop while the port will not open: the port list turns red and stays red,
// its tool tip names the reason, the end text is shown, the button shows
// Start again; at shutdown the Stop action is disabled.
TEST_F(WindowContract, StopWhileOpeningKeepsThePortListRed) {
    const auto update = dir_ / "update.bsk";
    BskBuilder{}.WithPages(4, 4).WriteTo(update);
    WriteSettings("[Common]\nPortIndex=0\nFileName=" + update.string() + "\n");
    // There are no system ports, so the saved index 0 falls on the extra port, the one that cannot
    // be opened.
    desktop::FormCore& core = driver_->Open(Options({}, {MissingPort(dir_)}));
    // The answer is queued before the click because the question is asked and answered inside it.
    // Without it the memory screen would say "no" and no run would start.
    driver_->Answer({true});

    driver_->Click(FormControl::BitBtn1);
    ASSERT_EQ(TextsOf(ShownBoxKind::Question), Strings{kStartConfirmationText});
    EXPECT_EQ(driver_->Text(FormControl::BitBtn1), "Стоп");
    EXPECT_TRUE(driver_->Enabled(FormControl::BitBtn1));
    EXPECT_EQ(core.Session().Supervisor()->PortName(), MissingPort(dir_));
    // The failure arrives through the dispatcher, so the test has to serve calls while it waits.
    // The time given is only an upper limit for slow machines.
    ASSERT_TRUE(driver_->ServeUntil([&] { return driver_->ShowsFailure(FormControl::ComboBox1); }, kGenerousMs));

    driver_->Click(FormControl::BitBtn1);
    EXPECT_EQ(driver_->Text(FormControl::BitBtn1), "Старт");
    EXPECT_TRUE(driver_->Enabled(FormControl::BitBtn1));
    // Stopping clears the supervisor's port name, so an empty name means that no port is being
    // worked on.
    EXPECT_EQ(core.Session().Supervisor()->PortName(), "");
    EXPECT_EQ(TextsOf(ShownBoxKind::Information), Strings{kIncompleteRunText});
    EXPECT_TRUE(driver_->ShowsFailure(FormControl::ComboBox1));
    EXPECT_FALSE(driver_->PromptVisible());
    // The system's own text follows the reason: ENOENT and ERROR_FILE_NOT_FOUND are both 2.
    const std::string tip = driver_->ToolTip(FormControl::ComboBox1);
    // rfind with position 0 can match only at the start, so this checks that the tip begins with
    // the hint and then the reason.
    EXPECT_EQ(tip.rfind("Порт связи с прибором\nПорт не открылся: такого порта нет\n", 0), 0u) << tip;
    EXPECT_NE(tip.find("(code 2)"), std::string::npos) << tip;

    // The run has ended and the button shows Start, so Stop is put back on it to make the disabled
    // action visible. FormDestroy is called directly instead of Close, which leaves the core in
    // place while the button is read.
    core.PutStopOnButton();
    core.FormDestroy();
    EXPECT_FALSE(driver_->Enabled(FormControl::BitBtn1));
}

}  // namespace
}  // namespace tkr::test
