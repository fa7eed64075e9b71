/*
 * Runs the given callback, if there is one, before QComboBox opens its list, so new items are
 * shown at once.
 */
#include "app/PortCombo.h"

#include <utility>

namespace tkr {

PortComboBox::PortComboBox(std::function<void()> beforeDropDown, QWidget* parent)
    : QComboBox(parent), beforeDropDown_(std::move(beforeDropDown)) {}

void PortComboBox::showPopup() {
    if (beforeDropDown_) beforeDropDown_();
    QComboBox::showPopup();
}

}  // namespace tkr
