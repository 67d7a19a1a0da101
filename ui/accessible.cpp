/*
 * Gives the window's controls the names and descriptions a screen reader speaks, and ties each
 * caption to the control it names. DescribeForAccessibility walks three tables in turn: the
 * layout's edit table, whose field kinds lead to their facts rows, the kSpoken list of the other
 * controls, and the caption pairs. Every control is looked up among the window's children by
 * object name, and a name that matches none is skipped, so no table entry can fail the call.
 */
#include "ui/accessible.h"

#include <QLabel>
#include <QString>
#include <QWidget>
#include <string_view>
#include <utility>

#include "protocol/field_facts.h"
#include "ui/layout.h"

namespace krt {
namespace {

// The controls that are not fields: the fields' names and descriptions come from their rows
// in protocol/field_facts.h, found through the window's edit table.
struct Spoken {
  const char* control;
  std::string_view name;
  // An empty view leaves any accessible description the control already has as it is, rather than
  // clearing it.
  std::string_view description;  // empty: none
};

const Spoken kSpoken[] = {
    {"StaticTxt_AccCharge", kBatteryFacts.spoken, {}},
    {"Button_Send", "Set", "Writes F1 to F4, the level, the mode and the label to the generator"},
    {"Button_Get", "Check", "Reads every setting and the battery charge from the generator"},
    {"Button_SetGNum", "Set number and sync frequency",
     "Writes the KRT number and the sync frequency to the generator"},
    {"RadioGroup_Comm", "COM port", {}},
    {"RadioGroup_Mode", "Operating mode", {}},
};

void Describe(QWidget* control, std::string_view name, std::string_view description) {
  if (!control) return;
  control->setAccessibleName(layout::Latin1(name));
  if (!description.empty()) control->setAccessibleDescription(layout::Latin1(description));
}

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
  for (const layout::EditSpec& e : layout::kEdits) {
    Describe(find(e.name), Facts(e.kind).spoken, Facts(e.kind).described);
  }
  for (const Spoken& s : kSpoken) Describe(find(s.control), s.name, s.description);
  for (const auto& [caption, control] : kBuddies) {
    // qobject_cast gives null when the caption is not a QLabel; that pair is then skipped, as it
    // is when either name finds nothing.
    auto* label = qobject_cast<QLabel*>(find(caption));
    QWidget* buddy = find(control);
    if (label && buddy) label->setBuddy(buddy);
  }
}

}  // namespace krt
