#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frames.h"

namespace krt {

enum class CommandButton { kSend, kGet, kSetGNum };

// The operations through which protocol and exchange code read and change the window. The
// window implements the primitives; the exact clamping and formatting of ShowFrequency,
// ShowLevel and SetModeIndex lives here, once, for the real window and every fake.
//
// Texts are Windows-1251 bytes. The frequency-field list is F1, F2, F3, F4, sync: frequency
// index n (0-4) of the protocol is element n. The eight fields, enabled and disabled together,
// are that list, the level, the label and the number.
class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // Kinds 0-4, 6, 7: the edit's masked text, literal comma and blanks included (" 5,000",
  // "   , "). Kind 5: the label's plain text.
  virtual std::string FieldText(int kind) const = 0;
  // The item index of the port selector, 0-3.
  virtual int PortIndex() const = 0;
  // The name of the port to open: "COM" and PortIndex() + 1. A window that names its device
  // some other way (the command line's device path) says so here.
  virtual std::string PortName() const;
  // The item index of the mode selector, -1 (none) to 2.
  virtual int ModeIndex() const = 0;
  // What the settings message is built from: F1-F4, the level and the label through
  // FieldText, the mode through ModeIndex, each read once.
  SettingsTexts SettingsFieldTexts() const;

  virtual void SetButtonEnabled(CommandButton button, bool on) = 0;
  virtual void SetFieldsEnabled(bool on) = 0;

  // n 0-3: ClampFrequency(code, n); n 4: ClampFrequency(code, 7); then FormatFrequency into
  // element n of the frequency-field list. Other n change nothing.
  void ShowFrequency(uint32_t code, int n);
  // FormatLevel(CodeToLevel(code)) into the level field.
  void ShowLevel(uint8_t code);
  // Selects mode item i, taking i below -1 as -1 (no item) and past 2 as 2.
  void SetModeIndex(int i);

  virtual void SetLabelText(std::string_view text) = 0;
  virtual void SetNumberText(std::string_view text) = 0;
  virtual void SetChargeText(std::string_view text) = 0;

  // The port failure box: "COM-порт недоступен", caption "Ошибка", error icon, OK; modal.
  virtual void ShowPortError() = 0;

 protected:
  // Element n (0-4) of the frequency-field list gets `text`.
  virtual void SetFrequencyText(int n, std::string_view text) = 0;
  virtual void SetLevelText(std::string_view text) = 0;
  // i is already -1..2.
  virtual void SelectMode(int i) = 0;
};

}  // namespace krt
