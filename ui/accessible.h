#pragma once

class QWidget;

namespace krt {

// What a screen reader says for the window's controls. Each field, button, selector and the
// battery display gets an accessible name that says what it is with its unit ("F1, MHz",
// "Battery charge, percent", "Set number and sync frequency") and, where it has one, an
// accessible description with its range ("0 or 5 to 65 MHz in 125 kHz steps"); each static
// caption becomes the buddy of the control it names. Controls are found among `window`'s
// children by their object names; objectName itself is left alone.
void DescribeForAccessibility(QWidget& window);

}  // namespace krt
