// The main window, the power-on prompt, start-up and the error box, without a
// device: ports are listed by the test, boxes and the open dialog answered by it.

#include <QPushButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ScriptedDialogs.h"
#include "app/Boot.h"
#include "app/FormParts.h"
#include "app/ProgForm.h"
#include "app/ShowMsg.h"
#include "os/Exception.h"
#include "files/File.h"
#include "ports/PortList.h"
#include "support/PtyPair.h"
#include "ports/SerialPort.h"
#include "protocol/UpdateRun.h"
#include "support/BskBuilder.h"
#include "support/NamedPorts.h"

using tkr::test::BoxKind;
using tkr::test::NamedPorts;
using tkr::test::ScriptedDialogs;

namespace {

// Builds names by index, so Ports(2) gives /dev/ttyS0 and /dev/ttyS1, and Ports(0) passes on an
// empty list.
std::vector<tkr::platform::PortInfo> Ports(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("/dev/ttyS" + std::to_string(i));
    return NamedPorts(names);
}

// A file that cannot be opened yields an empty string rather than an exception, so a settings file
// that was never written shows up as a failed comparison in the calling test.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the order of the list, so comparing the result with a QStringList checks order and count
// along with the texts.
QStringList Items(const QComboBox& list) {
    QStringList items;
    for (int i = 0; i < list.count(); ++i) items << list.itemText(i);
    return items;
}

}  // namespace

// QTest runs init() before and cleanup() after each test slot, and does so for each row of a
// data-driven one. A test builds its window on the current directory and dialogs, drives the
// controls, then looks at the recorded boxes or the settings file. The window saves its settings
// by the time it is destroyed, so a test ends the window first, by a scope or reset(), and reads
// the file afterwards.
class WindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<tkr::test::TempDir> dir_;
    ScriptedDialogs dialogs_;

    // Dereferences dir_, so it may be called only between init() and cleanup(). The directory is
    // new for each test: there are no saved settings unless the test writes them before making its
    // window.
    std::string SettingsPath() const { return (*dir_ / "tkr417-update.ini").string(); }

    // The lambda copies portCount because the window calls ListPorts after this function has
    // returned. Tests that need a port list that changes fill in FormOptions themselves.
    std::unique_ptr<tkr::TFormProgFrm> MakeWindow(int portCount, std::vector<std::string> extra = {}) {
        tkr::FormOptions options;
        options.SettingsPath = SettingsPath();
        options.ListPorts = [portCount] { return Ports(portCount); };
        options.ExtraPorts = std::move(extra);
        return std::make_unique<tkr::TFormProgFrm>(dialogs_, options);
    }

private slots:
    // Assigning a new ScriptedDialogs drops the boxes, answers, chosen file and OnBox of the
    // previous test or row. The checks for exactly one box depend on that.
    void init() {
        dir_ = std::make_unique<tkr::test::TempDir>();
        dialogs_ = ScriptedDialogs{};
    }
    // The windows are locals of the test slots, so they are gone, with their settings saved,
    // before the directory object is released here.
    void cleanup() { dir_.reset(); }

    // A null text means that the text is not checked, while "" demands an empty one, as for
    // FileNameEdit. A null hint is still checked: the control must then have no tool tip.
    void controlsFollowTheDesign_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("hidden");
        const QString none;
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 313, 340) << none << none << false;
        QTest::newRow("Label11") << "Label11" << QRect(8, 8, 97, 21) << "Порт:" << none << false;
        QTest::newRow("ComboBox1") << "ComboBox1" << QRect(112, 8, 193, 21) << none << "Порт связи с прибором" << false;
        QTest::newRow("Label3") << "Label3" << QRect(8, 40, 32, 13) << "Файл:" << none << false;
        QTest::newRow("FileNameEdit") << "FileNameEdit" << QRect(112, 40, 169, 21) << "" << "Файл с обновлением ПО"
                                      << false;
        QTest::newRow("SpeedButton1") << "SpeedButton1" << QRect(280, 40, 23, 21) << "..."
                                      << "Выбор файла обновления" << false;
        QTest::newRow("Label5") << "Label5" << QRect(8, 72, 97, 65) << "Совместимые аппаратные версии:" << none
                                << false;
        QTest::newRow("CLMemo") << "CLMemo" << QRect(112, 72, 192, 105) << none
                                << "Список совместимости по аппаратным версиям" << false;
        QTest::newRow("Label4") << "Label4" << QRect(8, 122, 92, 26) << "Проверка версии отключена!" << none << true;
        QTest::newRow("Label6") << "Label6" << QRect(8, 189, 97, 65) << "Совместимые программные версии:" << none
                                << false;
        QTest::newRow("SCLMemo") << "SCLMemo" << QRect(112, 189, 192, 105) << none
                                 << "Список совместимости по пронграммным версиям" << false;
        QTest::newRow("Label8") << "Label8" << QRect(8, 239, 92, 26) << "Проверка версии отключена!" << none << true;
        QTest::newRow("Label1") << "Label1" << QRect(8, 301, 89, 29) << "Прогресс обновления" << none << false;
        QTest::newRow("Panel2") << "Panel2" << QRect(112, 301, 137, 29) << none << none << false;
        // Positions are compared with pos(), which counts from the parent widget's corner, so (24,
        // 2) is a place within the bar's parent.
        QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(24, 2, 111, 25) << none << "Прогресс обновления"
                                      << false;
        QTest::newRow("BitBtn1") << "BitBtn1" << QRect(249, 301, 56, 29) << "Старт" << none << false;
        QTest::newRow("PortNameCombo") << "PortNameCombo" << QRect(104, 104, 193, 21) << none << "Communication port"
                                       << true;
        QTest::newRow("Panel3") << "Panel3" << QRect(313, 0, 199, 340) << none << none << false;
    }

    // Runs once for each row and finds the control by its object name, so renaming a control in
    // the form fails its row at the null check before the pointer is used.
    void controlsFollowTheDesign() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        QFETCH(bool, hidden);
        auto window = MakeWindow(0);
        // A child of a window that is not shown reports isVisible() as false, so without this the
        // rows with hidden set to false would fail.
        window->show();
        auto* control = window->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->pos(), geometry.topLeft());
        // Labels sized to their text may grow with a font wider than the design's.
        if (name == "Label3" || name == "Label4" || name == "Label8") {
            // Only a lower bound: Label3, designed as 32 by 13, passes at 36 by 15 but fails at 30
            // by 13.
            QVERIFY(control->width() >= geometry.width());
            QVERIFY(control->height() >= geometry.height());
        } else {
            QCOMPARE(control->size(), geometry.size());
        }
        QCOMPARE(control->toolTip(), hint.isNull() ? QString() : hint);
        QCOMPARE(control->isVisible(), !hidden);
        if (text.isNull()) return;
        // qobject_cast gives null for a control of another type, so each control is compared
        // through the class that fits it. QAbstractButton covers tool buttons and push buttons
        // alike.
        if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), text);
        if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), text);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) QCOMPARE(edit->text(), text);
    }

    // The rest of the idle window is the window contract's (tests/desktop).
    void constructionShowsTheQtParts() {
        auto window = MakeWindow(0);
        QCOMPARE(window->size(), QSize(512, 340));
        QCOMPARE(window->Shape1->BrushColor(), QColor(0, 0x80, 0));
        QCOMPARE(window->Image1->pixmap().size(), QSize(162, 276));
        QVERIFY(window->Image1->hasScaledContents());
    }

    // An adapter plugged in while the window runs, played by a pseudo-terminal
    // that a fake /sys and /dev list as ttyUSB0; then pulled again.
    void portListFollowsAPortThatAppears() {
        namespace fs = std::filesystem;
        // Ordinary directories stand in for the system's, and the listing is pointed at them
        // through SystemRoots, so the ports of the machine running the test do not affect the
        // result.
        const fs::path sys = *dir_ / "sys";
        const fs::path dev = *dir_ / "dev";
        // Lays out what the listing reads: a directory under class/tty with a "device" link to the
        // device's own directory. Both directories are created first because the link needs its
        // parent to exist.
        const auto addTty = [&](const std::string& name, const fs::path& device) {
            fs::create_directories(sys / "devices" / device);
            fs::create_directories(sys / "class" / "tty" / name);
            fs::create_directory_symlink(sys / "devices" / device, sys / "class" / "tty" / name / "device");
        };
        addTty("ttyS0", "pnp0/00:00");
        // The stream does not create directories, so addTty must have run for ttyS0 before this.
        // No dev/ttyS0 is made, yet the list must name it.
        std::ofstream(sys / "class" / "tty" / "ttyS0" / "type") << "4\n";
        fs::create_directories(dev);
        tkr::FormOptions options;
        options.SettingsPath = SettingsPath();
        // The roots are copied into the lambda, and the directories are read anew on each call.
        // That is how the window sees the adapter come and go.
        options.ListPorts = [roots = tkr::platform::SystemRoots{sys.string(), dev.string()}] {
            return tkr::platform::DescribeSerialPortsIn(roots);
        };
        auto window = std::make_unique<tkr::TFormProgFrm>(dialogs_, options);
        const QString uart = QString::fromStdString((dev / "ttyS0").string());
        const QString adapter = QString::fromStdString((dev / "ttyUSB0").string());
        QCOMPARE(Items(*window->ComboBox1), QStringList({uart}));
        QCOMPARE(window->ComboBox1->currentText(), uart);  // no settings: the first port

        // Declared before the adapter's links and kept to the end of the test: its slave is what
        // dev/ttyUSB0 leads to when the port is opened below.
        tkr::test::PtyPair pty;
        const fs::path usb = "pci0000:00/usb1/1-2";
        // The first entry is spelled as std::pair to give the braced list its element type. The
        // files go into the USB device's directory, two levels above the one that the tty's
        // "device" link names, and the tool tip must show their values.
        for (const auto& [name, value] : {std::pair{"idVendor", "0403"}, {"idProduct", "6001"},
                                          {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"},
                                          {"serial", "A50285BI"}}) {
            fs::create_directories(sys / "devices" / usb);
            std::ofstream(sys / "devices" / usb / name) << value << "\n";
        }
        addTty("ttyUSB0", usb / "1-2:1.0" / "ttyUSB0");
        fs::create_symlink(pty.SlaveName(), dev / "ttyUSB0");
        fs::create_directories(dev / "serial" / "by-id");
        const fs::path stable = dev / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        // A relative link is resolved from its own directory: from dev/serial/by-id, two steps up
        // is dev, so it ends at dev/ttyUSB0.
        fs::create_symlink("../../ttyUSB0", stable);

        // Opening the drop-down makes the window list the ports again; closing it leaves the new
        // list in place.
        window->ComboBox1->showPopup();
        window->ComboBox1->hidePopup();
        QCOMPARE(Items(*window->ComboBox1).size(), 2);
        QCOMPARE(window->ComboBox1->currentText(), uart);  // kept by name, wherever it now stands
        // Looked up by its path because the test does not fix the order of the two entries.
        const int added = window->ComboBox1->findText(adapter);
        QVERIFY(added >= 0);
        // PortNameCombo runs parallel to ComboBox1: the same index holds the short name here and
        // the full path there.
        QCOMPARE(window->PortNameCombo->itemText(added), QString("ttyUSB0"));
        const QString tip = window->ComboBox1->itemData(added, Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains("FTDI FT232R USB UART") && tip.contains("0403:6001") && tip.contains("A50285BI") &&
                     tip.contains(QString::fromStdString(stable.string())),
                 qPrintable(tip));
        // The entry leads to the line behind it.
        tkr::platform::SysResult error;
        auto port = tkr::platform::OpenSerialPort(adapter.toStdString(), error);
        QVERIFY2(port, error.Text().c_str());
        port.reset();

        // The engineer picks the adapter and pulls it out before the next look.
        window->ComboBox1->setCurrentIndex(added);
        // Only the class/tty entry goes, while the link in dev stays. The port must vanish from
        // the list all the same, so a leftover name in dev does not keep it there.
        fs::remove_all(sys / "class" / "tty" / "ttyUSB0");
        window->ComboBox1->showPopup();
        window->ComboBox1->hidePopup();
        QCOMPARE(Items(*window->ComboBox1), QStringList({uart}));
        // With the chosen port gone, nothing is selected. Falling back to the first port, as at
        // start-up without settings, would silently aim the run at another device.
        QCOMPARE(window->ComboBox1->currentIndex(), -1);
        // Destroying the window writes the settings, so this must come before the file is read.
        // The empty choice is saved as -1.
        window.reset();
        QVERIFY(Slurp(SettingsPath()).find("PortIndex=-1") != std::string::npos);
        QVERIFY(dialogs_.Boxes.empty());
    }

    // A Linux path is bytes: one that is not UTF-8 is shown as well as the
    // edit can, yet still names the file for the run and is saved unchanged.
    void aPathThatIsNotUtf8KeepsItsBytes() {
        // The bytes ff and fe occur in no valid UTF-8 text, so a round trip through QString would
        // not give this name back.
        const std::string update = (*dir_ / "upd\xff\xfe.bsk").string();
        tkr::test::BskBuilder{}.WithPages(3, 4).WriteTo(update);
        const std::string settings = "[Common]\nPortIndex=0\nFileName=" + update + "\n";
        std::ofstream(SettingsPath(), std::ios::binary) << settings;
        {
            auto window = MakeWindow(1);
            // Asks the core and not the edit, whose QString cannot hold these bytes. FileExists
            // then proves that the name still reaches the file written above.
            QCOMPARE(window->Core().FileNameEditText(), update);
            QVERIFY(tkr::platform::FileExists(window->Core().FileNameEditText()));
        }
        // Compared after the scope has ended the window and so saved the settings. The whole file
        // must match byte for byte, not just the path.
        QCOMPARE(Slurp(SettingsPath()), settings);
        QVERIFY(dialogs_.Boxes.empty());
    }

    // A file name with a line feed is legal on Linux but would end its line
    // in the settings file and begin another: the path saved before stays,
    // and the error box says why.
    void aPathWithALineFeedIsNotSaved() {
        const auto saved = *dir_ / "saved.bsk";
        // Written as it stands, this name would put a second [Other] section with its own Keep
        // line into the settings, which is why the file below already holds [Other] with Keep=1.
        const auto update = *dir_ / "upd\n[Other]\nKeep=0.bsk";
        tkr::test::BskBuilder{}.WithPages(3, 4).WriteTo(update);
        std::ofstream(SettingsPath(), std::ios::binary) << "[Common]\nPortIndex=0\nFileName=" << saved.string()
                                                        << "\n[Other]\nKeep=1\n";
        {
            auto window = MakeWindow(2);
            // Must be set before the click, because the scripted dialog returns it while the click
            // is being handled.
            dialogs_.ChosenFile = QString::fromStdString(update.string());
            window->SpeedButton1->click();
            QCOMPARE(window->Core().FileNameEditText(), update.string());
            // Changes a second setting, so that the file shows the port going from 0 to 1 while
            // the refused path is left out: one bad value must not stop the others from being
            // saved.
            window->ComboBox1->setCurrentIndex(1);
        }
        QCOMPARE(Slurp(SettingsPath()),
                 "[Common]\nPortIndex=1\nFileName=" + saved.string() + "\n[Other]\nKeep=1\n");
        // The dialogs outlive the window, so a box shown while it is being destroyed is counted
        // too. Exactly one means that the error is not repeated for each save.
        QCOMPARE(dialogs_.Boxes.size(), size_t{1});
        QCOMPARE(dialogs_.Boxes[0].Kind, BoxKind::Error);
        QVERIFY2(dialogs_.Boxes[0].Text.contains("line break"), qPrintable(dialogs_.Boxes[0].Text));
    }

    // The rows pin down when a full stop is added: after a letter, digit, colon, question mark or
    // slash, but not after a full stop, exclamation mark, bracket, comma, dash, blank or line
    // feed, nor to an empty text. Question and exclamation marks thus differ: "Что?" becomes
    // "Что?.".
    void errorBoxText_data() {
        QTest::addColumn<int>("kind");  // 0 tkr::Exception, 1 std::exception, 2 nested, 3 not an exception
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << 0 << "Порт занят" << "Порт занят.";
        QTest::newRow("digit") << 0 << "Ошибка 5" << "Ошибка 5.";
        QTest::newRow("colon") << 0 << "Файл:" << "Файл:.";
        QTest::newRow("question") << 0 << "Что?" << "Что?.";
        QTest::newRow("slash") << 0 << "/dev/ttyS0/" << "/dev/ttyS0/.";
        QTest::newRow("full stop") << 0 << "Bad file format." << "Bad file format.";
        QTest::newRow("exclamation") << 0 << "Аппаратная версия прибора не совместима с обновлением!"
                                     << "Аппаратная версия прибора не совместима с обновлением!";
        QTest::newRow("bracket") << 0 << "(ошибка)" << "(ошибка)";
        QTest::newRow("comma") << 0 << "a," << "a,";
        QTest::newRow("dash") << 0 << "a-" << "a-";
        QTest::newRow("blank") << 0 << "a " << "a ";
        QTest::newRow("line feed") << 0 << "Необходимо повторить программирование.\n"
                                   << "Необходимо повторить программирование.\n";
        QTest::newRow("empty") << 0 << "" << "";
        QTest::newRow("library error") << 1 << "bad_alloc" << "bad_alloc.";
        // The outer exception carries the text "outer", which must not appear: the box shows the
        // message of the exception nested inside it.
        QTest::newRow("innermost") << 2 << "Нет доступа" << "Нет доступа.";
        // There is no message to take from such a throw, yet a box with an empty text must still
        // appear.
        QTest::newRow("not an exception") << 3 << "" << "";
    }

    // Each kind throws inside Guarded, which must catch it and show one error box. An exception
    // that got past Guarded would leave the test before the checks.
    void errorBoxText() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        const std::string text = message.toStdString();
        tkr::Guarded(dialogs_, nullptr, [&] {
            switch (kind) {
                case 0: throw tkr::Exception(text);
                case 1: throw std::runtime_error(text);
                case 2:
                    try {
                        throw tkr::Exception(text);
                    } catch (...) {
                        // throw_with_nested attaches the exception being handled, so it has to be
                        // called from within the catch block.
                        std::throw_with_nested(tkr::Exception("outer"));
                    }
                // An int has no common base with the exception classes, so only a catch-all
                // handler can stop it.
                default: throw 42;
            }
        });
        QCOMPARE(dialogs_.Boxes.size(), size_t{1});
        QCOMPARE(dialogs_.Boxes[0].Kind, BoxKind::Error);
        QCOMPARE(dialogs_.Boxes[0].Caption, tkr::ApplicationTitle());
        QCOMPARE(dialogs_.Boxes[0].Text, shown);
    }

    // EAbort ends the action without telling the user: Guarded must swallow it like other
    // exceptions, but leave no box.
    void abortIsSilentAndSkipsTheRest() {
        bool rest = false;
        tkr::Guarded(dialogs_, nullptr, [&] {
            throw tkr::EAbort();
            rest = true;
        });
        QVERIFY(dialogs_.Boxes.empty());
        QVERIFY(!rest);
    }

    // Follows the prompt through its life: ShowPowerOnPrompt puts it in the global ShowMsgFrm, OK
    // hides it without destroying it, and the end of the main window clears the global.
    void promptStaysOnTopAndOkOnlyHidesIt() {
        auto window = MakeWindow(1);
        window->show();
        window->ShowPowerOnPrompt(tkr::kApplicationTitle);
        // Kept apart from the global so that the two can be compared after the click.
        tkr::TShowMsgFrm* prompt = tkr::ShowMsgFrm;
        QVERIFY(prompt != nullptr);
        QVERIFY(prompt->isVisible());
        QVERIFY(!prompt->isModal());
        QVERIFY(prompt->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(prompt->windowTitle(), QString::fromUtf8(tkr::kApplicationTitle));
        // The width may grow with the font, so it has a lower limit of 347, while the height must
        // be exactly 104.
        QVERIFY(prompt->width() >= 331 + 16);
        QCOMPARE(prompt->height(), 88 + 16);
        // The constant has its lines ended by \r\n, the label by \n alone, so the expected text is
        // converted first.
        QCOMPARE(prompt->Label1->text(), QString::fromUtf8(tkr::kPowerOnPromptText).replace("\r\n", "\n"));
        // Written as escapes because the two letters are Cyrillic: they look like the Latin "OK"
        // but do not compare equal to it.
        QCOMPARE(prompt->Button1->text(), QString::fromUtf8("\u041e\u041a"));
        // The main window keeps its input while the prompt is up.
        QVERIFY(window->BitBtn1->isEnabled());
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        QTest::mouseClick(prompt->Button1, Qt::LeftButton);
        QVERIFY(!prompt->isVisible());
        // The same object is still registered after OK, so the prompt was hidden and not deleted.
        // That also makes the later use of the local pointer valid.
        QCOMPARE(tkr::ShowMsgFrm, prompt);
        window->ClosePowerOnPrompt();  // closing a hidden prompt changes nothing
        QVERIFY(!prompt->isVisible());
        // From here on the local pointer must not be used; the check reads the global alone.
        window.reset();
        QVERIFY(tkr::ShowMsgFrm == nullptr);
    }
};

// Supplies main() with the QApplication that widgets need and runs the private slots. As the
// Q_OBJECT class is defined in a .cpp, its generated moc code has to be included after it.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
