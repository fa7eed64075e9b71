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
#include "app/FormParts.h"
#include "app/PortCombo.h"
#include "app/QtMainThread.h"
#include "app/ShowMsg.h"
#include "app/WindowLook.h"
#include "desktop/FormLayout.h"
#include "desktop/PortTrouble.h"
#include "platform/ErrorText.h"
#include "protocol/UpdateRun.h"
#include "session/UpdateSession.h"
#include "settings/ToolSettings.h"

namespace tkr {

TFormProgFrm* FormProgFrm = nullptr;

namespace {

using desktop::FormControl;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Names, places and hints the widget after the table.
template <class Widget>
Widget* Place(Widget* widget, FormControl control) {
    const desktop::ControlDesign& design = desktop::DesignOf(control);
    widget->setObjectName(design.Name);
    PlaceAt(*widget, ToQRect(design.Place), design.Kind == desktop::ControlKind::Label);
    if (*design.Hint != '\0') widget->setToolTip(QString::fromUtf8(design.Hint));
    if (design.Hidden) widget->hide();
    return widget;
}

QLabel* MakeLabel(QWidget* parent, FormControl control) {
    const desktop::ControlDesign& design = desktop::DesignOf(control);
    auto* label = Place(new QLabel(QString::fromUtf8(design.Text), parent), control);
    label->setAlignment(Qt::AlignLeft | (design.CentredVertically ? Qt::AlignVCenter : Qt::AlignTop));
    label->setWordWrap(design.WordWrap);
    if (design.Warning) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        label->setPalette(palette);
    }
    if (design.GrowsWithText) {
        // A font wider than the design's wraps the text into more lines, or
        // makes one line longer.
        QSize size = label->size();
        if (design.WordWrap) {
            size.setHeight(std::max(size.height(), label->heightForWidth(size.width())));
        } else {
            size.setWidth(std::max(size.width(), label->sizeHint().width()));
        }
        PlaceAt(*label, QRect(label->pos(), size), true);
    }
    return label;
}

QFrame* MakePanel(QWidget* parent, FormControl control) {
    auto* panel = Place(new QFrame(parent), control);
    switch (desktop::DesignOf(control).Frame) {
        case desktop::Bevel::Raised: panel->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
        case desktop::Bevel::Lowered: panel->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
        case desktop::Bevel::Line: panel->setFrameStyle(QFrame::Box | QFrame::Plain); break;
        case desktop::Bevel::None: panel->setFrameStyle(QFrame::NoFrame); break;
    }
    panel->setLineWidth(1);
    return panel;
}

QStringList DesignPorts() {
    QStringList ports;
    for (const char* port : desktop::kDesignPorts) ports << QString::fromUtf8(port);
    return ports;
}

// At a fractional scale the list's inside starts within a device pixel and,
// rounded outwards, paints over the frame's last column. A pixel of margin
// in the list's own colour keeps the frame clear and shows nothing at 100 %.
class VersionList final : public QListWidget {
public:
    explicit VersionList(QWidget* parent) : QListWidget(parent) { setViewportMargins(1, 1, 1, 1); }
};

QListWidget* MakeVersionList(QWidget* parent, FormControl control) {
    auto* list = Place(new VersionList(parent), control);
    list->setSortingEnabled(true);
    list->setUniformItemSizes(true);
    SetButtonFace(*list);
    return list;
}

}  // namespace

TFormProgFrm::TFormProgFrm(TDialogs& dialogs, const FormOptions& options)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs) {
    BuildControls();

    dispatcher_ = std::make_unique<QtMainThreadDispatcher>();
    core_ = std::make_unique<desktop::FormCore>(*this, *dispatcher_, options, ErrorBoxOf(dialogs_, this));
    ActionStopUpdate();
    core_->Construct([this] {
        setWindowTitle(QString::fromUtf8(kApplicationTitle));
        FillPortList(*ComboBox1);
        ReadSettings();
        SetApplicationTitle(windowTitle());
    });
}

TFormProgFrm::~TFormProgFrm() {
    Handle([this] { FormDestroy(); });
    if (FormProgFrm == this) FormProgFrm = nullptr;
}

TUpdateRun& TFormProgFrm::Run() { return core_->Run(); }

void TFormProgFrm::BuildControls() {
    setObjectName("FormProgFrm");
    SetDesignFont(*this);
    setFixedSize(desktop::kFormClientWidth, desktop::kFormClientHeight);
    CentreOnScreen(*this);

    Panel1 = MakePanel(this, FormControl::Panel1);
    Label11 = MakeLabel(Panel1, FormControl::Label11);
    ComboBox1 = Place(new PortComboBox([this] { RefreshPortList(); }, Panel1), FormControl::ComboBox1);
    ComboBox1->addItems(DesignPorts());
    SetButtonFace(*ComboBox1);
    portListFace_ = ComboBox1->palette().color(QPalette::Button);

    Label3 = MakeLabel(Panel1, FormControl::Label3);
    FileNameEdit = Place(new QLineEdit(Panel1), FormControl::FileNameEdit);
    FileNameEdit->setReadOnly(true);
    SetButtonFace(*FileNameEdit);
    SpeedButton1 = Place(new QToolButton(Panel1), FormControl::SpeedButton1);
    SpeedButton1->setText(QString::fromUtf8(desktop::DesignOf(FormControl::SpeedButton1).Text));
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    connect(SpeedButton1, &QToolButton::clicked, this, &TFormProgFrm::ActionOpenExecute);

    Label5 = MakeLabel(Panel1, FormControl::Label5);
    CLMemo = MakeVersionList(Panel1, FormControl::CLMemo);
    Label4 = MakeLabel(Panel1, FormControl::Label4);
    Label6 = MakeLabel(Panel1, FormControl::Label6);
    SCLMemo = MakeVersionList(Panel1, FormControl::SCLMemo);
    Label8 = MakeLabel(Panel1, FormControl::Label8);

    Label1 = MakeLabel(Panel1, FormControl::Label1);
    Panel2 = Place(new QWidget(Panel1), FormControl::Panel2);
    Panel5 = MakePanel(Panel2, FormControl::Panel5);
    Shape1 = Place(new TShape(Panel5), FormControl::Shape1);
    Shape1->SetBrushColor(ToQColor(indicatorColor_));
    ProgressBar1 = Place(new QProgressBar(Panel2), FormControl::ProgressBar1);
    ProgressBar1->setTextVisible(false);
    ShowProgress();

    ActionStart = new QAction(QString::fromUtf8(desktop::kStartCaption), this);
    ActionStart->setObjectName("ActionStart");
    connect(ActionStart, &QAction::triggered, this, &TFormProgFrm::ActionProgramExecute);
    ActionStop = new QAction(QString::fromUtf8(desktop::kStopCaption), this);
    ActionStop->setObjectName("ActionStop");
    connect(ActionStop, &QAction::triggered, this, &TFormProgFrm::ActionProgramStop);
    BitBtn1 = Place(new TActionButton(Panel1), FormControl::BitBtn1);
    BitBtn1->SetAction(ActionStart);

    PortNameCombo = Place(new QComboBox(Panel1), FormControl::PortNameCombo);
    PortNameCombo->addItems(DesignPorts());

    Panel3 = MakePanel(this, FormControl::Panel3);
    Panel4 = MakePanel(Panel3, FormControl::Panel4);
    Image1 = Place(new QLabel(Panel4), FormControl::Image1);
    Image1->setPixmap(DecorativePicture());
    Image1->setScaledContents(true);

    // The table's order within a parent is the tab order.
    QWidget* previous = nullptr;
    for (const desktop::ControlDesign& design : desktop::MainFormControls()) {
        if (!design.TabStop) continue;
        auto* control = findChild<QWidget*>(design.Name);
        if (previous != nullptr) setTabOrder(previous, control);
        previous = control;
    }
    ComboBox1->setFocus();
    SnapToDevicePixels(*this);
}

void TFormProgFrm::FillPortList(QComboBox& list) {
    list.clear();
    PortNameCombo->clear();
    for (const desktop::PortEntry& port : core_->PortEntries()) {
        PortNameCombo->addItem(Q(port.SystemName));
        list.addItem(Q(port.Name));
        if (!port.ToolTip.empty()) list.setItemData(list.count() - 1, Q(port.ToolTip), Qt::ToolTipRole);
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
    const desktop::SavedChoice saved =
        core_->ReadSettings(QCoreApplication::applicationFilePath().toStdString(), ComboBox1->count());
    ComboBox1->setCurrentIndex(saved.PortEntry);
    SetFileNameText(saved.FileName);
}

void TFormProgFrm::FormDestroy() {
    core_->FormDestroy([this] {
        ActionStopUpdate();
        return ToolSettings{ComboBox1->currentIndex(), FileNameEdit->text().toStdString()};
    });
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

void TFormProgFrm::ActionOpenExecute() { core_->ActionOpenExecute(); }

void TFormProgFrm::ActionProgramExecute() { core_->ActionProgramExecute(); }

void TFormProgFrm::ActionProgramStop() {
    ActionStopUpdate();
    core_->ActionProgramStop();
}

void TFormProgFrm::ActionStopUpdate() { ActionStop->setEnabled(core_ && core_->StopEnabled()); }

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
    progress_.SetPosition(position);
    ShowProgress();
}

void TFormProgFrm::SetProgressMax(int maximum) {
    progress_.SetMaximum(maximum);
    ShowProgress();
}

void TFormProgFrm::ShowProgress() {
    ProgressBar1->setRange(0, progress_.BarMaximum());
    ProgressBar1->setValue(progress_.Position());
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
    // The tool tip names the reason of the red.
    std::string tip = desktop::DesignOf(FormControl::ComboBox1).Hint;
    const std::string trouble =
        red ? desktop::PortTroubleText(Session().Supervisor()->LastOpenError(), core_->Run().Outcome().LineError) : "";
    if (!trouble.empty()) tip += "\n" + trouble;
    ComboBox1->setToolTip(QString::fromStdString(tip));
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
