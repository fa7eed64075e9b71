#include "app/ProgForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QToolButton>
#include <algorithm>

#include "app/Dialogs.h"
#include "platform/ErrorText.h"
#include "app/FormParts.h"
#include "app/PortCombo.h"
#include "app/QtMainThread.h"
#include "app/ShowMsg.h"
#include "app/WindowLook.h"
#include "platform/File.h"
#include "platform/PortList.h"
#include "protocol/UpdateRun.h"
#include "session/UpdateSession.h"
#include "settings/ToolSettings.h"

namespace tkr {

TFormProgFrm* FormProgFrm = nullptr;

namespace {

constexpr int kClientWidth = 512;
constexpr int kClientHeight = 340;
const QStringList kDesignPorts{"COM1", "COM2", "COM3", "COM4"};

QString Q(const std::string& text) { return QString::fromStdString(text); }

template <class Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(name);
    PlaceAt(*widget, QRect(left, top, width, height));
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect where, Qt::Alignment align,
                  bool wrap) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    PlaceAt(*label, where, true);
    label->setAlignment(align);
    label->setWordWrap(wrap);
    return label;
}

QLabel* MakeWarningLabel(QWidget* parent, const char* name, QRect where) {
    auto* label = MakeLabel(parent, name, kCheckOffLabelText, where, Qt::AlignLeft | Qt::AlignTop, true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    // A font wider than the design's wraps the warning into more lines.
    const int height = std::max(where.height(), label->heightForWidth(where.width()));
    PlaceAt(*label, QRect(where.topLeft(), QSize(where.width(), height)), true);
    label->hide();
    return label;
}

// What the system knows of a port, one fact a line; empty when it knows nothing.
QString PortToolTip(const platform::PortInfo& port) {
    QStringList lines;
    if (!port.Description.empty()) lines << Q(port.Description);
    if (!port.UsbId.empty()) lines << QStringLiteral("USB %1").arg(Q(port.UsbId));
    if (!port.SerialNumber.empty()) lines << QStringLiteral("Серийный номер: %1").arg(Q(port.SerialNumber));
    if (!port.StableName.empty()) lines << QStringLiteral("Постоянное имя: %1").arg(Q(port.StableName));
    return lines.join('\n');
}

QFrame* MakePanel(QWidget* parent, const char* name, QFrame::Shadow bevel) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | bevel);
    panel->setLineWidth(1);
    return panel;
}

// At a fractional scale the list's inside starts within a device pixel and,
// rounded outwards, paints over the frame's last column. A pixel of margin
// in the list's own colour keeps the frame clear and shows nothing at 100 %.
class VersionList final : public QListWidget {
public:
    explicit VersionList(QWidget* parent) : QListWidget(parent) { setViewportMargins(1, 1, 1, 1); }
};

QListWidget* MakeVersionList(QWidget* parent, const char* name, const char* hint, QRect where) {
    auto* list = Place(new VersionList(parent), name, where.x(), where.y(), where.width(), where.height());
    list->setSortingEnabled(true);
    list->setToolTip(QString::fromUtf8(hint));
    list->setUniformItemSizes(true);
    SetButtonFace(*list);
    return list;
}

}  // namespace

TFormProgFrm::TFormProgFrm(TDialogs& dialogs, const FormOptions& options)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      options_(options) {
    BuildControls();

    dispatcher_ = std::make_unique<QtMainThreadDispatcher>();
    session_ = options_.OpenPort ? std::make_unique<TUpdateSession>(*this, *dispatcher_, options_.OpenPort)
                                 : std::make_unique<TUpdateSession>(*this, *dispatcher_);
    ActionStopUpdate();
    try {
        setWindowTitle(QString::fromUtf8(kApplicationTitle));
        FillPortList(*ComboBox1);
        ReadSettings();
        SetApplicationTitle(windowTitle());
    } catch (...) {
        // The supervisor is running already; it must not outlive a window
        // that was never finished.
        session_->Shutdown();
        throw;
    }
}

TFormProgFrm::~TFormProgFrm() {
    Handle([this] { FormDestroy(); });
    if (FormProgFrm == this) FormProgFrm = nullptr;
}

TUpdateRun& TFormProgFrm::Run() { return session_->Run(); }

void TFormProgFrm::BuildControls() {
    setObjectName("FormProgFrm");
    SetDesignFont(*this);
    setFixedSize(kClientWidth, kClientHeight);
    CentreOnScreen(*this);

    Panel1 = Place(MakePanel(this, "Panel1", QFrame::Raised), "Panel1", 0, 0, 313, kClientHeight);
    Label11 = MakeLabel(Panel1, "Label11", "Порт:", {8, 8, 97, 21}, Qt::AlignLeft | Qt::AlignVCenter, false);
    ComboBox1 = Place(new PortComboBox([this] { RefreshPortList(); }, Panel1), "ComboBox1", 112, 8, 193, 21);
    ComboBox1->addItems(kDesignPorts);
    ComboBox1->setToolTip(QStringLiteral("Порт связи с прибором"));
    SetButtonFace(*ComboBox1);
    portListFace_ = ComboBox1->palette().color(QPalette::Button);

    Label3 = MakeLabel(Panel1, "Label3", "Файл:", {8, 40, 32, 13}, Qt::AlignLeft | Qt::AlignVCenter, false);
    // Sized to its text in the design; a wider font must not clip it.
    const int fileLabelWidth = std::max(Label3->width(), Label3->sizeHint().width());
    PlaceAt(*Label3, QRect(Label3->pos(), QSize(fileLabelWidth, Label3->height())), true);
    FileNameEdit = Place(new QLineEdit(Panel1), "FileNameEdit", 112, 40, 169, 21);
    FileNameEdit->setReadOnly(true);
    FileNameEdit->setToolTip(QStringLiteral("Файл с обновлением ПО"));
    SetButtonFace(*FileNameEdit);
    SpeedButton1 = Place(new QToolButton(Panel1), "SpeedButton1", 280, 40, 23, 21);
    SpeedButton1->setText(QStringLiteral("..."));
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setToolTip(QStringLiteral("Выбор файла обновления"));
    connect(SpeedButton1, &QToolButton::clicked, this, &TFormProgFrm::ActionOpenExecute);

    Label5 = MakeLabel(Panel1, "Label5", "Совместимые аппаратные версии:", {8, 72, 97, 65},
                       Qt::AlignLeft | Qt::AlignTop, true);
    CLMemo = MakeVersionList(Panel1, "CLMemo", "Список совместимости по аппаратным версиям", {112, 72, 192, 105});
    Label4 = MakeWarningLabel(Panel1, "Label4", {8, 122, 92, 26});
    Label6 = MakeLabel(Panel1, "Label6", "Совместимые программные версии:", {8, 189, 97, 65},
                       Qt::AlignLeft | Qt::AlignTop, true);
    SCLMemo = MakeVersionList(Panel1, "SCLMemo", "Список совместимости по пронграммным версиям", {112, 189, 192, 105});
    Label8 = MakeWarningLabel(Panel1, "Label8", {8, 239, 92, 26});

    Label1 = MakeLabel(Panel1, "Label1", "Прогресс обновления", {8, 301, 89, 29}, Qt::AlignLeft | Qt::AlignVCenter,
                       true);
    Panel2 = Place(new QWidget(Panel1), "Panel2", 112, 301, 137, 29);
    Panel5 = Place(new QFrame(Panel2), "Panel5", 0, 0, 22, 29);
    Panel5->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel5->setLineWidth(1);
    Shape1 = Place(new TShape(Panel5), "Shape1", 2, 2, 18, 25);
    Shape1->SetBrushColor(ToQColor(indicatorColor_));
    ProgressBar1 = Place(new QProgressBar(Panel2), "ProgressBar1", 24, 2, 111, 25);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setToolTip(QStringLiteral("Прогресс обновления"));
    ShowProgress();

    ActionStart = new QAction(QStringLiteral("Старт"), this);
    ActionStart->setObjectName("ActionStart");
    connect(ActionStart, &QAction::triggered, this, &TFormProgFrm::ActionProgramExecute);
    ActionStop = new QAction(QStringLiteral("Стоп"), this);
    ActionStop->setObjectName("ActionStop");
    connect(ActionStop, &QAction::triggered, this, &TFormProgFrm::ActionProgramStop);
    BitBtn1 = Place(new TActionButton(Panel1), "BitBtn1", 249, 301, 56, 29);
    BitBtn1->SetAction(ActionStart);

    PortNameCombo = Place(new QComboBox(Panel1), "PortNameCombo", 104, 104, 193, 21);
    PortNameCombo->addItems(kDesignPorts);
    PortNameCombo->setToolTip(QStringLiteral("Communication port"));
    PortNameCombo->hide();

    Panel3 = Place(MakePanel(this, "Panel3", QFrame::Raised), "Panel3", 313, 0, kClientWidth - 313, kClientHeight);
    Panel4 = Place(MakePanel(Panel3, "Panel4", QFrame::Sunken), "Panel4", 1, 1, Panel3->width() - 2,
                   Panel3->height() - 2);
    constexpr int kPictureInset = 13 + 1;
    Image1 = Place(new QLabel(Panel4), "Image1", kPictureInset, kPictureInset, Panel4->width() - 2 * kPictureInset,
                   Panel4->height() - 2 * kPictureInset);
    Image1->setPixmap(DecorativePicture());
    Image1->setScaledContents(true);

    setTabOrder(ComboBox1, FileNameEdit);
    setTabOrder(FileNameEdit, CLMemo);
    setTabOrder(CLMemo, SCLMemo);
    setTabOrder(SCLMemo, BitBtn1);
    ComboBox1->setFocus();
    SnapToDevicePixels(*this);
}

void TFormProgFrm::FillPortList(QComboBox& list) {
    list.clear();
    PortNameCombo->clear();
    std::vector<platform::PortInfo> ports = options_.ListPorts ? options_.ListPorts() : platform::DescribeSerialPorts();
    for (const auto& extra : options_.ExtraPorts) {
        platform::PortInfo port;
        port.Name = extra;
        ports.push_back(std::move(port));
    }
    // The work list holds the system's names of the ports, the visible list
    // the names the port is opened by.
    for (const auto& port : ports) {
        PortNameCombo->addItem(Q(platform::FileNameOf(port.Name)));
        list.addItem(Q(port.Name));
        const QString tip = PortToolTip(port);
        if (!tip.isEmpty()) list.setItemData(list.count() - 1, tip, Qt::ToolTipRole);
    }
    list.setCurrentIndex(-1);
}

void TFormProgFrm::RefreshPortList() {
    Handle([this] {
        const std::optional<std::string> selected = SelectedPortName();
        FillPortList(*ComboBox1);
        if (selected) ComboBox1->setCurrentIndex(ComboBox1->findText(Q(*selected), Qt::MatchExactly));
    });
}

void TFormProgFrm::ReadSettings() {
    const std::string path = options_.SettingsPath.empty()
                                 ? SettingsPathOnThisSystem(QCoreApplication::applicationFilePath().toStdString())
                                 : options_.SettingsPath;
    settings_ = std::make_unique<SettingsFile>(path);
    const ToolSettings saved = settings_->Read();
    ComboBox1->setCurrentIndex(PortEntryForIndex(saved.PortIndex, ComboBox1->count()));
    SetFileNameText(saved.FileName);
    Run().SetOpenDialogFileName(saved.FileName);
}

void TFormProgFrm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    session_->Shutdown();
    ActionStopUpdate();
    if (settings_) {
        settings_->Write(ToolSettings{ComboBox1->currentIndex(), FileNameEdit->text().toStdString()});
    }
}

void TFormProgFrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    KeepOnDevicePixels(*this);
}

void TFormProgFrm::closeEvent(QCloseEvent* event) {
    // The prompt may be the other visible window; closing this one still ends the program.
    event->accept();
    QCoreApplication::quit();
}

void TFormProgFrm::ActionOpenExecute() {
    Handle([this] { Run().ActionOpenExecute(); });
}

void TFormProgFrm::ActionProgramExecute() {
    Handle([this] { Run().ActionProgramExecute(); });
}

void TFormProgFrm::ActionProgramStop() {
    Handle([this] {
        ActionStopUpdate();
        if (ActionStop->isEnabled()) Run().ActionProgramStop();
    });
}

void TFormProgFrm::ActionStopUpdate() { ActionStop->setEnabled(!destroyed_ && Run().ActionStopUpdate()); }

void TFormProgFrm::SetCaption(const std::string& caption) { setWindowTitle(Q(caption)); }

void TFormProgFrm::SetFileNameText(const std::string& path) {
    FileNameEdit->setText(Q(path));
    FileNameEdit->setCursorPosition(0);
}

void TFormProgFrm::ClearHardwareList() { CLMemo->clear(); }

void TFormProgFrm::AddHardwareLine(const std::string& line) { CLMemo->addItem(Q(line)); }

void TFormProgFrm::ClearSoftwareList() { SCLMemo->clear(); }

void TFormProgFrm::AddSoftwareLine(const std::string& line) { SCLMemo->addItem(Q(line)); }

void TFormProgFrm::SetProgressPosition(int position) {
    progressPosition_ = std::clamp(position, 0, std::max(progressMax_, 0));
    ShowProgress();
}

void TFormProgFrm::SetProgressMax(int maximum) {
    progressMax_ = maximum;
    progressPosition_ = std::clamp(progressPosition_, 0, std::max(progressMax_, 0));
    ShowProgress();
}

void TFormProgFrm::ShowProgress() {
    // An empty range would make the bar a busy indicator.
    ProgressBar1->setRange(0, std::max(progressMax_, 1));
    ProgressBar1->setValue(progressPosition_);
}

void TFormProgFrm::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void TFormProgFrm::ShowPowerOnPrompt(const std::string& caption) {
    if (ShowMsgFrm == nullptr) ShowMsgFrm = new TShowMsgFrm(this);
    ShowMsgFrm->ShowWithCaption(Q(caption));
}

void TFormProgFrm::ClosePowerOnPrompt() {
    if (ShowMsgFrm != nullptr) ShowMsgFrm->close();
}

void TFormProgFrm::SetProgressCaption(const std::string& text) { Label1->setText(Q(text)); }

void TFormProgFrm::SetIndicatorColor(TColor color) {
    indicatorColor_ = color;
    Shape1->SetBrushColor(ToQColor(color));
}

bool TFormProgFrm::AskYesNo(Question, const std::string& text) {
    return dialogs_.AskYesNo(this, ApplicationTitle(), Q(text));
}

void TFormProgFrm::ShowInformation(const std::string& text) {
    dialogs_.ShowInformation(this, ApplicationTitle(), Q(text));
}

void TFormProgFrm::ShowError(const std::string& message) {
    dialogs_.ShowError(this, ApplicationTitle(), Q(WithFullStop(message)));
}

void TFormProgFrm::PutStartOnButton() { BitBtn1->SetAction(ActionStart); }

void TFormProgFrm::PutStopOnButton() {
    ActionStopUpdate();
    BitBtn1->SetAction(ActionStop);
}

void TFormProgFrm::SetHardwareCheckLabelVisible(bool visible) { Label4->setVisible(visible); }

void TFormProgFrm::SetSoftwareCheckLabelVisible(bool visible) { Label8->setVisible(visible); }

void TFormProgFrm::SetPortListRed(bool red) {
    QPalette palette = ComboBox1->palette();
    const QColor colour = red ? PortFailureColor() : portListFace_;
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Button, colour);
    ComboBox1->setPalette(palette);
}

std::optional<std::string> TFormProgFrm::SelectedPortName() const {
    if (ComboBox1->currentIndex() < 0) return std::nullopt;
    return ComboBox1->currentText().toStdString();
}

std::string TFormProgFrm::FileNameEditText() const { return FileNameEdit->text().toStdString(); }

std::optional<std::string> TFormProgFrm::ChooseUpdateFile(const std::string& currentFileName) {
    OpenDialogSettings dialog;
    dialog.FileName = Q(currentFileName);
    const auto chosen = dialogs_.ChooseFile(this, dialog);
    if (!chosen) return std::nullopt;
    return chosen->toStdString();
}

}  // namespace tkr
