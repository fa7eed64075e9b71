#pragma once
// The desktop windows' controls, described once: what each is, where it sits
// at 96 dots per inch, its text and its tool tip. The Qt window and the
// Win32 window both build themselves from these tables, so a change of the
// design is made in one place and both windows follow it.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tkr::desktop {

// Left, top, width and height in pixels at 96 dots per inch, in the parent's
// client area.
struct DesignRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    int Right() const { return Left + Width; }
    int Bottom() const { return Top + Height; }
};

enum class ControlKind {
    Panel,         // holds other controls, framed by its bevel
    Label,         // text only: drawn by its parent, takes no input
    PortList,      // drop-down list, choice only
    ReadOnlyEdit,  // one line
    ToolButton,    // a button that takes no keyboard focus
    VersionList,   // sorted list box
    Shape,         // filled circle, drawn by its parent
    ProgressBar,
    PushButton,
    Picture,       // stretched over its place, drawn by its parent
};

enum class Bevel {
    None,
    Raised,   // a one-pixel raised edge
    Lowered,  // a one-pixel lowered edge
    Line,     // a one-pixel line in the window text's colour
};

// The main window's controls, in the order they are created; within one
// parent that is also their tab order.
enum class FormControl {
    Panel1,
    Label11,
    ComboBox1,
    Label3,
    FileNameEdit,
    SpeedButton1,
    Label5,
    CLMemo,
    Label4,
    Label6,
    SCLMemo,
    Label8,
    Label1,
    Panel2,
    Panel5,
    Shape1,
    ProgressBar1,
    BitBtn1,
    PortNameCombo,
    Panel3,
    Panel4,
    Image1,
    Count
};

inline constexpr int kNoParent = -1;

struct ControlDesign {
    FormControl Id;
    const char* Name;
    int Parent;  // a FormControl as int, or kNoParent for the window itself
    ControlKind Kind;
    DesignRect Place;
    const char* Text = "";
    const char* Hint = "";  // the tool tip; empty: none
    Bevel Frame = Bevel::None;
    bool Hidden = false;
    bool WordWrap = false;
    bool CentredVertically = false;
    bool Warning = false;  // red text
    // A label sized to its text in the design: a wider font widens it (one
    // line) or makes it taller (wrapped), rather than cutting the text.
    bool GrowsWithText = false;
    bool TabStop = false;
};

// Every control of the main window, indexed by FormControl.
std::span<const ControlDesign> MainFormControls();
const ControlDesign& DesignOf(FormControl control);
// The control's place in the window's client area.
DesignRect PlaceInWindow(FormControl control);

inline constexpr int kFormClientWidth = 512;
inline constexpr int kFormClientHeight = 340;

// The entries of both port lists before the system's ports replace them.
inline constexpr std::array<const char*, 4> kDesignPorts{"COM1", "COM2", "COM3", "COM4"};

inline constexpr const char* kStartCaption = "Старт";
inline constexpr const char* kStopCaption = "Стоп";

// The open dialog (OpenDialog1).
inline constexpr const char* kOpenDialogTitle = "Выберите исходный файл с программой";
inline constexpr const char* kUpdateFileFilterName = "Загрузочные файлы (*.bsk)";
inline constexpr const char* kUpdateFilePattern = "*.bsk";
inline constexpr const char* kUpdateFileDefaultExtension = "BSK";

// The boxes' buttons, in Russian whatever language the system runs in: the
// confirmation tells the engineer to press 'Да' or 'Нет'.
inline constexpr const char* kYesCaption = "Да";
inline constexpr const char* kNoCaption = "Нет";
inline constexpr const char* kOkCaption = "ОК";  // Cyrillic О and К

// The power-on prompt: its text above a strip that holds the OK button, the
// whole inside a border. The text's lines are broken where it says; a font
// wider than the design's widens the window rather than breaking them again.
struct PromptLayout {
    int ClientWidth = 0;
    int ClientHeight = 0;
    DesignRect Label1;
    DesignRect Panel1;
    DesignRect Button1;  // in Panel1
};
inline constexpr int kPromptBorderWidth = 8;
inline constexpr int kPromptTextWidth = 331;
inline constexpr int kPromptTextHeight = 56;
inline constexpr int kPromptButtonStripHeight = 32;
// `widestLine`: the widest of the text's lines in the window's font, in
// pixels at 96 dots per inch.
PromptLayout PromptLayoutFor(int widestLine);
// The prompt's text, split into its lines.
std::vector<std::string> PromptLines();

}  // namespace tkr::desktop
