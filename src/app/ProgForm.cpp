/*
 * Builds the main window from a table of control designs and carries out what desktop::FormCore
 * asks of it. Clicks and list openings go to the core with the control's id. In the other
 * direction, the setters look up the widget by the same id and change it, while questions and
 * messages go on to dialogs_. The widgets must exist before the core starts, and the core is ended
 * before they are destroyed.
 */
#include "app/ProgForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "app/Dialogs.h"
#include "app/FormParts.h"
#include "app/PortCombo.h"
#include "app/QtMainThread.h"
#include "app/ShowMsg.h"
#include "app/WindowLook.h"
#include "desktop/FormLayout.h"

namespace tkr {

TFormProgFrm* FormProgFrm = nullptr;

namespace {

using desktop::FormControl;

// Reads the bytes as UTF-8; invalid ones come out as replacement characters.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Names, places and hints the widget after the table.
template <class Widget>
Widget* Place(Widget* widget, FormControl control) {
    const desktop::ControlDesign& design = desktop::DesignOf(control);
    widget->setObjectName(design.Name);
    PlaceAt(*widget, ToQRect(design.Place), design.Kind == desktop::ControlKind::Label);
    // Hint is dereferenced here, so a control without a hint needs an empty string, not a null
    // pointer.
    if (*design.Hint != '\0') widget->setToolTip(QString::fromUtf8(design.Hint));
    // An explicitly hidden child stays hidden when its parent is shown, so it appears only after a
    // SetVisible call.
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
    // This step comes after the text and the word wrap are set, because heightForWidth and
    // sizeHint are computed from them.
    if (design.GrowsWithText) {
        // A font wider than the design's wraps the text into more lines, or
        // makes one line longer.
        QSize size = label->size();
        // The design's size is the minimum. A wrapped label of 100 × 13 whose text needs a height
        // of 26 becomes 100 × 26; if it needs only 10, it stays 13 high.
        if (design.WordWrap) {
            size.setHeight(std::max(size.height(), label->heightForWidth(size.width())));
        } else {
            size.setWidth(std::max(size.width(), label->sizeHint().width()));
        }
        // The position is kept, so the label grows only to the right or downwards.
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

// The entries a port list starts with; SetItems clears them when it fills the list.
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
    // Items added later are put in sorted order, so the list need not show them in the order
    // SetItems receives them.
    list->setSortingEnabled(true);
    list->setUniformItemSizes(true);
    SetButtonFace(*list);
    return list;
}

}  // namespace

QColor TFormProgFrm::PortFailureColor() { return ToQColor(desktop::kPortFailureColour); }

TFormProgFrm::TFormProgFrm(TDialogs& dialogs, const FormOptions& options)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs) {
    // The order matters: the core is given this window and the dispatcher, so both the widgets and
    // the dispatcher must be there before it is created and started.
    BuildControls();
    dispatcher_ = std::make_unique<QtMainThreadDispatcher>();
    core_ = std::make_unique<desktop::FormCore>(*this, *dispatcher_, options);
    core_->Start(QCoreApplication::applicationFilePath().toStdString());
}

TFormProgFrm::~TFormProgFrm() {
    // Done in the destructor's body, while the child widgets still exist: Qt deletes them in
    // ~QWidget, after this class's members are gone. Calls the core makes to the window while
    // ending therefore still find their widgets.
    core_->Destroy();
    // The global is cleared only if it refers to this window; a pointer to another one is left
    // alone.
    if (FormProgFrm == this) FormProgFrm = nullptr;
}

TUpdateRun& TFormProgFrm::Run() { return core_->Run(); }

QWidget* TFormProgFrm::MakeControl(const desktop::ControlDesign& design, QWidget* parent) {
    const FormControl id = design.Id;
    switch (design.Kind) {
        case desktop::ControlKind::Panel: return MakePanel(parent, id);
        case desktop::ControlKind::Label: return MakeLabel(parent, id);
        case desktop::ControlKind::PortList: {
            // core_ is still null when the list is built. The lambda captures this and reads core_
            // only when the list opens, after the constructor has set it.
            auto* list = Place(new PortComboBox([this, id] { core_->DropDown(id); }, parent), id);
            list->addItems(DesignPorts());
            SetButtonFace(*list);
            return list;
        }
        case desktop::ControlKind::ReadOnlyEdit: {
            auto* edit = Place(new QLineEdit(parent), id);
            edit->setReadOnly(true);
            SetButtonFace(*edit);
            return edit;
        }
        case desktop::ControlKind::ToolButton: {
            auto* button = Place(new QToolButton(parent), id);
            // Clicking the button leaves the keyboard focus where it was.
            button->setFocusPolicy(Qt::NoFocus);
            return button;
        }
        case desktop::ControlKind::VersionList: return MakeVersionList(parent, id);
        case desktop::ControlKind::Shape: return Place(new TShape(parent), id);
        case desktop::ControlKind::ProgressBar: {
            auto* bar = Place(new QProgressBar(parent), id);
            bar->setTextVisible(false);
            return bar;
        }
        case desktop::ControlKind::PushButton: return Place(new QPushButton(parent), id);
        case desktop::ControlKind::Picture: {
            auto* picture = Place(new QLabel(parent), id);
            picture->setPixmap(DecorativePicture());
            // Stretches the pixmap to the label's size, which comes from the design and not from
            // the picture.
            picture->setScaledContents(true);
            return picture;
        }
    }
    // Reached only for a kind without a case. Having no default label lets the compiler warn when
    // a new kind is not handled.
    return nullptr;
}

void TFormProgFrm::BuildControls() {
    setObjectName("FormProgFrm");
    SetDesignFont(*this);
    setFixedSize(desktop::kFormClientWidth, desktop::kFormClientHeight);
    CentreOnScreen(*this);

    // Every control by its design, in the table's order, which within a
    // parent is also the tab order. The core reaches each by its id, and
    // buttons report their clicks by it.
    QWidget* previous = nullptr;
    for (const desktop::ControlDesign& design : desktop::MainFormControls()) {
        // The parent's widget is read from widgets_, so in the table a parent has to come before
        // its children.
        QWidget* parent = design.Parent == desktop::kNoParent ? this : widgets_[static_cast<std::size_t>(design.Parent)];
        QWidget* control = MakeControl(design, parent);
        widgets_[static_cast<std::size_t>(design.Id)] = control;
        // QAbstractButton is the base of both QToolButton and QPushButton, so one branch serves
        // both kinds.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            button->setText(QString::fromUtf8(design.Text));
            connect(button, &QAbstractButton::clicked, this, [this, id = design.Id] { core_->Click(id); });
        }
        // Controls that are no tab stop are left out of the chain: with A, B and C, where B is
        // none, C is linked directly after A.
        if (!design.TabStop) continue;
        if (previous != nullptr) setTabOrder(previous, control);
        previous = control;
    }

    // These members point to the same widgets as widgets_ and own nothing; the Qt parents delete
    // them. They can be filled only once the loop has created every control.
    Panel1 = Designed<QFrame>(FormControl::Panel1);
    Label11 = Designed<QLabel>(FormControl::Label11);
    ComboBox1 = Designed<QComboBox>(FormControl::ComboBox1);
    Label3 = Designed<QLabel>(FormControl::Label3);
    FileNameEdit = Designed<QLineEdit>(FormControl::FileNameEdit);
    SpeedButton1 = Designed<QToolButton>(FormControl::SpeedButton1);
    Label5 = Designed<QLabel>(FormControl::Label5);
    CLMemo = Designed<QListWidget>(FormControl::CLMemo);
    Label4 = Designed<QLabel>(FormControl::Label4);
    Label6 = Designed<QLabel>(FormControl::Label6);
    SCLMemo = Designed<QListWidget>(FormControl::SCLMemo);
    Label8 = Designed<QLabel>(FormControl::Label8);
    Label1 = Designed<QLabel>(FormControl::Label1);
    Panel2 = Designed<QFrame>(FormControl::Panel2);
    Panel5 = Designed<QFrame>(FormControl::Panel5);
    Shape1 = Designed<TShape>(FormControl::Shape1);
    ProgressBar1 = Designed<QProgressBar>(FormControl::ProgressBar1);
    BitBtn1 = Designed<QPushButton>(FormControl::BitBtn1);
    PortNameCombo = Designed<QComboBox>(FormControl::PortNameCombo);
    Panel3 = Designed<QFrame>(FormControl::Panel3);
    Panel4 = Designed<QFrame>(FormControl::Panel4);
    Image1 = Designed<QLabel>(FormControl::Image1);
    ComboBox1->setFocus();
    SnapToDevicePixels(*this);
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

// A widget matches at most one of these casts; a control of another kind ignores the text.
void TFormProgFrm::SetText(FormControl control, const std::string& text) {
    QWidget* widget = Widget(control);
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(Q(text));
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(Q(text));
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(Q(text));
        // setText leaves the cursor at the end, which would scroll a long text to its tail;
        // position 0 shows its beginning.
        edit->setCursorPosition(0);
    }
}

void TFormProgFrm::SetEnabled(FormControl control, bool enabled) { Widget(control)->setEnabled(enabled); }

void TFormProgFrm::SetVisible(FormControl control, bool visible) { Widget(control)->setVisible(visible); }

void TFormProgFrm::SetColour(FormControl control, std::optional<TColor> colour) {
    QWidget* widget = Widget(control);
    // The shape has no stored face to return to: without a colour it keeps its present brush.
    if (auto* shape = qobject_cast<TShape*>(widget)) {
        if (colour) shape->SetBrushColor(ToQColor(*colour));
        return;
    }
    // try_emplace stores the palette only on the first call for a control, before it is coloured,
    // and later calls get that entry back. Each change thus starts from the original: red followed
    // by no colour restores the face, and red followed by blue leaves nothing of the red.
    const QPalette& face = faces_.try_emplace(control, widget->palette()).first->second;
    QPalette palette = face;
    if (colour) {
        // Two roles are set because widgets differ in what they paint their background with: lists
        // and edits use Base, while a combo box may use Button.
        palette.setColor(QPalette::Base, ToQColor(*colour));
        palette.setColor(QPalette::Button, ToQColor(*colour));
    }
    widget->setPalette(palette);
    // The tool tip says why a list is red.
    if (core_) widget->setToolTip(Q(core_->ToolTipOf(control)));
}

void TFormProgFrm::SetRange(FormControl control, int maximum, int position) {
    if (auto* bar = qobject_cast<QProgressBar*>(Widget(control))) {
        // The range goes first because QProgressBar ignores a value outside it: on a bar of 0 to
        // 100, a position of 250 out of 300 would be lost if it were set before the range.
        bar->setRange(0, maximum);
        bar->setValue(position);
    }
}

void TFormProgFrm::SetItems(FormControl control, const std::vector<desktop::ListItem>& items) {
    QWidget* widget = Widget(control);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Replaces the whole list. QComboBox selects the first item added to an empty list by
        // itself, so a caller that wants another selection, or none, has to call SetSelected
        // afterwards.
        combo->clear();
        for (const desktop::ListItem& item : items) {
            combo->addItem(Q(item.Text));
            // The item just added is the last one: after the third addItem, count() is 3 and its
            // index is 2.
            if (!item.ToolTip.empty()) combo->setItemData(combo->count() - 1, Q(item.ToolTip), Qt::ToolTipRole);
        }
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->clear();
        for (const desktop::ListItem& item : items) list->addItem(Q(item.Text));
    }
}

void TFormProgFrm::SetSelected(FormControl control, int index) {
    // An index of -1 clears the selection.
    if (auto* combo = qobject_cast<QComboBox*>(Widget(control))) combo->setCurrentIndex(index);
}

int TFormProgFrm::Selected(FormControl control) const {
    const auto* combo = qobject_cast<const QComboBox*>(Widget(control));
    // The result is -1 both when nothing is selected and when the control is not a combo box.
    return combo != nullptr ? combo->currentIndex() : -1;
}

void TFormProgFrm::SetWindowCaption(const std::string& caption) { setWindowTitle(Q(caption)); }

// Handlers run inside this call, including clicks, a close of the window and calls queued by
// worker threads, so the caller must expect its state to have changed on return.
void TFormProgFrm::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void TFormProgFrm::ShowPowerOnPrompt(const std::string& caption) {
    // The prompt is created on first use, with this window as its parent, and is used again for as
    // long as ShowMsgFrm is set.
    if (ShowMsgFrm == nullptr) ShowMsgFrm = new TShowMsgFrm(this);
    ShowMsgFrm->ShowWithCaption(Q(caption));
}

void TFormProgFrm::ClosePowerOnPrompt() {
    if (ShowMsgFrm != nullptr) ShowMsgFrm->close();
}

bool TFormProgFrm::AskYesNo(const std::string& text) { return dialogs_.AskYesNo(this, ApplicationTitle(), Q(text)); }

void TFormProgFrm::ShowInformation(const std::string& text) {
    dialogs_.ShowInformation(this, ApplicationTitle(), Q(text));
}

void TFormProgFrm::ShowErrorBox(const std::string& text) { dialogs_.ShowError(this, ApplicationTitle(), Q(text)); }

std::optional<std::string> TFormProgFrm::ChooseUpdateFile(const std::string& currentFileName) {
    OpenDialogSettings dialog;
    dialog.FileName = Q(currentFileName);
    const auto chosen = dialogs_.ChooseFile(this, dialog);
    // No choice is passed on as nullopt, so the caller can tell it from a chosen name.
    if (!chosen) return std::nullopt;
    // Encodes the path as UTF-8, the reverse of Q().
    return chosen->toStdString();
}

}  // namespace tkr
