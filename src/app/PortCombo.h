#pragma once
// The port list (ComboBox1): a drop-down list that reads the ports again each
// time it is dropped down, so an adapter plugged in after start shows up.

#include <QComboBox>
#include <functional>

namespace tkr {

class PortComboBox : public QComboBox {
public:
    // `beforeDropDown` runs on the main thread just before the list opens.
    PortComboBox(std::function<void()> beforeDropDown, QWidget* parent);

    void showPopup() override;

private:
    std::function<void()> beforeDropDown_;
};

}  // namespace tkr
