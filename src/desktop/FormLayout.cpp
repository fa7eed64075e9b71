/*
 * Holds the main window's design as one constant table and works out the size and text lines of
 * the power-on prompt. A FormControl is cast to an index to find its row, and a row names its
 * parent by the same kind of index, so the order of the rows carries meaning and is checked while
 * compiling. Places are relative to the parent; PlaceInWindow adds them up. For the prompt,
 * PromptLines cuts the text into lines and PromptLayoutFor takes the width of the widest.
 */
#include "desktop/FormLayout.h"

#include <algorithm>

#include "protocol/UpdateRun.h"

namespace tkr::desktop {

namespace {

// Parent is a plain number, so that kNoParent fits beside real controls; this turns a control into
// its row number.
constexpr int P(FormControl control) { return static_cast<int>(control); }

using enum ControlKind;
using F = FormControl;

// Panel5 holds the indicator at the left of Panel2 and the progress bar fills
// the rest; Panel4 sits one pixel inside Panel3's edge and the picture 13
// pixels inside Panel4's.
constexpr std::array<ControlDesign, static_cast<std::size_t>(FormControl::Count)> kControls{{
    {.Id = F::Panel1, .Name = "Panel1", .Parent = kNoParent, .Kind = Panel, .Place = {0, 0, 313, 340},
     .Frame = Bevel::Raised},
    {.Id = F::Label11, .Name = "Label11", .Parent = P(F::Panel1), .Kind = Label, .Place = {8, 8, 97, 21},
     .Text = "Порт:", .CentredVertically = true},
    {.Id = F::ComboBox1, .Name = "ComboBox1", .Parent = P(F::Panel1), .Kind = PortList, .Place = {112, 8, 193, 21},
     .Hint = "Порт связи с прибором", .TabStop = true},
    {.Id = F::Label3, .Name = "Label3", .Parent = P(F::Panel1), .Kind = Label, .Place = {8, 40, 32, 13},
     .Text = "Файл:", .CentredVertically = true, .GrowsWithText = true},
    {.Id = F::FileNameEdit, .Name = "FileNameEdit", .Parent = P(F::Panel1), .Kind = ReadOnlyEdit,
     .Place = {112, 40, 169, 21}, .Hint = "Файл с обновлением ПО", .TabStop = true},
    {.Id = F::SpeedButton1, .Name = "SpeedButton1", .Parent = P(F::Panel1), .Kind = ToolButton,
     .Place = {280, 40, 23, 21}, .Text = "...", .Hint = "Выбор файла обновления"},
    {.Id = F::Label5, .Name = "Label5", .Parent = P(F::Panel1), .Kind = Label, .Place = {8, 72, 97, 65},
     .Text = "Совместимые аппаратные версии:", .WordWrap = true},
    {.Id = F::CLMemo, .Name = "CLMemo", .Parent = P(F::Panel1), .Kind = VersionList, .Place = {112, 72, 192, 105},
     .Hint = "Список совместимости по аппаратным версиям", .TabStop = true},
    {.Id = F::Label4, .Name = "Label4", .Parent = P(F::Panel1), .Kind = Label, .Place = {8, 122, 92, 26},
     .Text = kCheckOffLabelText, .Hidden = true, .WordWrap = true, .Warning = true, .GrowsWithText = true},
    {.Id = F::Label6, .Name = "Label6", .Parent = P(F::Panel1), .Kind = Label, .Place = {8, 189, 97, 65},
     .Text = "Совместимые программные версии:", .WordWrap = true},
    {.Id = F::SCLMemo, .Name = "SCLMemo", .Parent = P(F::Panel1), .Kind = VersionList, .Place = {112, 189, 192, 105},
     .Hint = "Список совместимости по пронграммным версиям", .TabStop = true},
    {.Id = F::Label8, .Name = "Label8", .Parent = P(F::Panel1), .Kind = Label, .Place = {8, 239, 92, 26},
     .Text = kCheckOffLabelText, .Hidden = true, .WordWrap = true, .Warning = true, .GrowsWithText = true},
    {.Id = F::Label1, .Name = "Label1", .Parent = P(F::Panel1), .Kind = Label, .Place = {8, 301, 89, 29},
     .Text = "Прогресс обновления", .WordWrap = true, .CentredVertically = true},
    {.Id = F::Panel2, .Name = "Panel2", .Parent = P(F::Panel1), .Kind = Panel, .Place = {112, 301, 137, 29}},
    {.Id = F::Panel5, .Name = "Panel5", .Parent = P(F::Panel2), .Kind = Panel, .Place = {0, 0, 22, 29},
     .Frame = Bevel::Line},
    {.Id = F::Shape1, .Name = "Shape1", .Parent = P(F::Panel5), .Kind = Shape, .Place = {2, 2, 18, 25}},
    {.Id = F::ProgressBar1, .Name = "ProgressBar1", .Parent = P(F::Panel2), .Kind = ProgressBar,
     .Place = {24, 2, 111, 25}, .Hint = "Прогресс обновления"},
    {.Id = F::BitBtn1, .Name = "BitBtn1", .Parent = P(F::Panel1), .Kind = PushButton, .Place = {249, 301, 56, 29},
     .Text = kStartCaption, .TabStop = true},
    {.Id = F::PortNameCombo, .Name = "PortNameCombo", .Parent = P(F::Panel1), .Kind = PortList,
     .Place = {104, 104, 193, 21}, .Hint = "Communication port", .Hidden = true},
    {.Id = F::Panel3, .Name = "Panel3", .Parent = kNoParent, .Kind = Panel, .Place = {313, 0, 199, 340},
     .Frame = Bevel::Raised},
    {.Id = F::Panel4, .Name = "Panel4", .Parent = P(F::Panel3), .Kind = Panel, .Place = {1, 1, 197, 338},
     .Frame = Bevel::Lowered},
    {.Id = F::Image1, .Name = "Image1", .Parent = P(F::Panel4), .Kind = Picture, .Place = {14, 14, 169, 310}},
}};

// Checks the two rules the lookups below depend on. Swapping two rows, or adding a control to the
// enum and to the table at different positions, breaks the first one.
constexpr bool InOrder() {
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        // DesignOf uses the control's value as the row number, so a row out of place would give
        // one control the design of another.
        if (static_cast<std::size_t>(kControls[i].Id) != i) return false;
        // A parent comes before its controls.
        if (kControls[i].Parent >= static_cast<int>(i)) return false;
    }
    return true;
}
// A wrong order stops the build here, so nothing has to be checked at run time.
static_assert(InOrder(), "the table is indexed by FormControl, parents first");

}  // namespace

// The span points at the constant table, which lasts as long as the program, so callers may keep
// it.
std::span<const ControlDesign> MainFormControls() { return kControls; }

// There is no range check: FormControl::Count is not a control and would read past the end.
const ControlDesign& DesignOf(FormControl control) { return kControls[static_cast<std::size_t>(control)]; }

// Climbs from the control to its outermost panel, adding each parent's offset; the size stays as
// designed. Shape1 is at 2, 2 in Panel5, which is at 0, 0 in Panel2, which is at 112, 301 in
// Panel1 at 0, 0, so its place in the window is 114, 303, still 18 by 25.
DesignRect PlaceInWindow(FormControl control) {
    DesignRect place = DesignOf(control).Place;
    // Ends for every control, because each parent has a lower row number than its child.
    for (int parent = DesignOf(control).Parent; parent != kNoParent; parent = kControls[parent].Parent) {
        place.Left += kControls[parent].Place.Left;
        place.Top += kControls[parent].Place.Top;
    }
    return place;
}

// Only the width adapts. A short text keeps the designed width, a longer one widens the label and
// the button strip alike, and the height is fixed, so additional lines of text do not make the
// prompt taller.
PromptLayout PromptLayoutFor(int widestLine) {
    // A few pixels of the label's own margin beside the longest line.
    const int width = std::max(kPromptTextWidth, widestLine + 4);
    PromptLayout layout;
    // The border is counted twice, once for each side, to match the offset that Label1 and Panel1
    // start from.
    layout.ClientWidth = width + 2 * kPromptBorderWidth;
    layout.ClientHeight = kPromptTextHeight + kPromptButtonStripHeight + 2 * kPromptBorderWidth;
    layout.Label1 = {kPromptBorderWidth, kPromptBorderWidth, width, kPromptTextHeight};
    layout.Panel1 = {kPromptBorderWidth, kPromptBorderWidth + kPromptTextHeight, width, kPromptButtonStripHeight};
    // 122 is the button's left edge at the designed width. Half of any extra width is added to
    // keep it in the same relative place: 20 pixels more move it to 132, and an odd extra is
    // rounded down.
    layout.Button1 = {122 + (width - kPromptTextWidth) / 2, 6, 75, 25};
    return layout;
}

// Cuts at each "\r\n" and drops the break itself. "A\r\nB" gives "A" from position 0, then "B"
// from position 3. Text with no break comes back as one line, so the result is never empty.
std::vector<std::string> PromptLines() {
    std::vector<std::string> lines;
    const std::string text = kPowerOnPromptText;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        // The last line has no break after it and takes the rest of the text. If the text ends in
        // a break, `start` equals its length, which substr accepts, and the last line is empty.
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        // Steps over both characters of the break, so that neither turns up in the next line.
        start = end + 2;
    }
}

}  // namespace tkr::desktop
