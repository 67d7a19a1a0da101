#include "protocol/window_ops.h"

#include "protocol/fields.h"

namespace krt {

void WindowOps::ShowFrequency(uint32_t code, int n) {
  if (n < 0 || n > 4) return;
  SetFrequencyText(n, FormatFrequency(ClampFrequency(code, kFrequencyFields[n])));
}

void WindowOps::ShowLevel(uint8_t code) {
  SetLevelText(FormatLevel(CodeToLevel(code)));
}

void WindowOps::SetModeIndex(int i) {
  if (i < -1) i = -1;
  if (i > 2) i = 2;
  SelectMode(i);
}

}  // namespace krt
