#include "ui/accessible.h"

#include <QLabel>
#include <QString>
#include <QWidget>
#include <utility>

namespace krt {
namespace {

struct Spoken {
  const char* control;
  const char* name;
  const char* description;  // nullptr: none
};

const Spoken kSpoken[] = {
    {"MaskE_MHz_F1", "F1, MHz", "0 or 5 to 65 MHz in 125 kHz steps"},
    {"MaskE_MHz_F2", "F2, MHz", "0 or 5 to 65 MHz in 125 kHz steps"},
    {"MaskE_MHz_F3", "F3, MHz", "0 or 5 to 65 MHz in 125 kHz steps"},
    {"MaskE_MHz_F4", "F4, MHz", "0 or 5 to 65 MHz in 125 kHz steps"},
    {"MaskE_Pwr_0", "Level", "72.0 to 118.0"},
    {"MaskE_TRKText", "Text label", "up to 16 characters"},
    {"StaticTxt_AccCharge", "Battery charge, percent", nullptr},
    {"MaskE_GenNum", "KRT number", "1 to 8"},
    {"MaskE_MHz_F5", "Sync frequency, MHz", "4.875 to 65 MHz"},
    {"Button_Send", "Set", "Writes F1 to F4, the level, the mode and the label to the generator"},
    {"Button_Get", "Check", "Reads every setting and the battery charge from the generator"},
    {"Button_SetGNum", "Set number and sync frequency",
     "Writes the KRT number and the sync frequency to the generator"},
    {"RadioGroup_Comm", "COM port", nullptr},
    {"RadioGroup_Mode", "Operating mode", nullptr},
};

// Each static caption and the control it names.
const std::pair<const char*, const char*> kBuddies[] = {
    {"StaticText1", "MaskE_MHz_F1"},        {"StaticText2", "MaskE_MHz_F2"},
    {"StaticText3", "MaskE_MHz_F3"},        {"StaticText4", "MaskE_MHz_F4"},
    {"StaticText13", "MaskE_Pwr_0"},        {"StaticText5", "MaskE_TRKText"},
    {"StaticText7", "StaticTxt_AccCharge"}, {"StaticText6", "MaskE_GenNum"},
    {"StaticText8", "MaskE_MHz_F5"},
};

}  // namespace

void DescribeForAccessibility(QWidget& window) {
  const auto find = [&window](const char* name) {
    return window.findChild<QWidget*>(QString::fromLatin1(name));
  };
  for (const Spoken& s : kSpoken) {
    QWidget* control = find(s.control);
    if (!control) continue;
    control->setAccessibleName(QString::fromLatin1(s.name));
    if (s.description) control->setAccessibleDescription(QString::fromLatin1(s.description));
  }
  for (const auto& [caption, control] : kBuddies) {
    auto* label = qobject_cast<QLabel*>(find(caption));
    QWidget* buddy = find(control);
    if (label && buddy) label->setBuddy(buddy);
  }
}

}  // namespace krt
