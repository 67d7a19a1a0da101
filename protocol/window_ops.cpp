/*
 * Gives WindowOps its non-virtual operations. Each one reads or writes the window only through the
 * pure virtual primitives, and clamps and formats values on the way, so the real window and every
 * fake show the same text.
 */
#include "protocol/window_ops.h"

#include "protocol/field_facts.h"
#include "protocol/fields.h"

namespace krt {

SettingsTexts WindowOps::SettingsFieldTexts() const {
  SettingsTexts texts;
  for (int i = 0; i < 4; ++i)
    texts.frequency[static_cast<std::size_t>(i)] = FieldText(kFieldF1 + i);
  texts.level = FieldText(kFieldLevel);
  texts.mode = ModeIndex();
  texts.label = FieldText(kFieldLabel);
  return texts;
}

std::string WindowOps::PortName() const {
  return "COM" + std::to_string(PortIndex() + 1);
}

void WindowOps::ShowFrequency(uint32_t code, int n) {
  // The guard keeps n a valid index into kFrequencyFields and the five-element field list.
  if (n < 0 || n > 4) return;
  SetFrequencyText(n, FormatFrequency(ClampFrequency(code, kFrequencyFields[n])));
}

void WindowOps::ShowLevel(uint8_t code) {
  SetLevelText(FormatLevel(CodeToLevel(code)));
}

void WindowOps::SetModeIndex(int i) {
  SelectMode(ClampModeIndex(i));
}

}  // namespace krt
