#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/fields.h"
#include "protocol/window_ops.h"

namespace krt::testing {

// The window's state as plain values, with a log of every change, so a test can check both
// what the user would see and which updates happened (or must not have happened).
class FakeWindow : public WindowOps {
 public:
  FakeWindow() {
    fields[kFieldF1] = fields[kFieldF2] = fields[kFieldF3] = fields[kFieldF4] = " 5,000";
    fields[kFieldLevel] = " 99,9";
    fields[kFieldLabel] = std::string(16, ' ');
    fields[kFieldNumber] = "1";
    fields[kFieldSync] = " 4,875";
  }

  std::string FieldText(int kind) const override {
    return fields.at(static_cast<std::size_t>(kind));
  }
  int PortIndex() const override { return port; }
  std::string PortName() const override {
    return port_name.empty() ? WindowOps::PortName() : port_name;
  }
  int ModeIndex() const override { return mode; }

  void SetButtonEnabled(CommandButton button, bool on) override {
    buttons[static_cast<std::size_t>(button)] = on;
    Log(std::string("button ") + ButtonName(button) + (on ? " on" : " off"));
  }
  void SetFieldsEnabled(bool on) override {
    fields_enabled = on;
    Log(on ? "fields on" : "fields off");
  }
  void SetLabelText(std::string_view text) override {
    fields[kFieldLabel] = std::string(text);
    Log("label " + std::string(text));
  }
  void SetNumberText(std::string_view text) override {
    fields[kFieldNumber] = std::string(text);
    Log("number " + std::string(text));
  }
  void SetChargeText(std::string_view text) override {
    charge = std::string(text);
    Log("charge " + charge);
  }
  void ShowPortError() override {
    ++port_errors;
    Log("port error");
    if (on_port_error) on_port_error();
  }

  bool ButtonEnabled(CommandButton button) const {
    return buttons[static_cast<std::size_t>(button)];
  }
  bool AllEnabled() const { return fields_enabled && buttons[0] && buttons[1] && buttons[2]; }

  // Index by field kind.
  std::array<std::string, kFieldKindCount> fields;
  int port = 0;
  std::string port_name;  // empty: "COM" and port + 1
  int mode = 0;
  std::string charge = "100%";
  bool fields_enabled = true;
  std::array<bool, 3> buttons{true, true, true};
  int port_errors = 0;
  std::function<void()> on_port_error;  // runs while the box would be up
  // "F1 12,250", "level  99,9", "mode 2", "label ...", "number 3", "charge  87%",
  // "button send off", "fields on", "port error".
  std::vector<std::string> log;

 protected:
  void SetFrequencyText(int n, std::string_view text) override {
    fields[static_cast<std::size_t>(kFrequencyFields[n])] = std::string(text);
    Log((n == 4 ? std::string("sync ") : "F" + std::to_string(n + 1) + " ") + std::string(text));
  }
  void SetLevelText(std::string_view text) override {
    fields[kFieldLevel] = std::string(text);
    Log("level " + std::string(text));
  }
  void SelectMode(int i) override {
    mode = i;
    Log("mode " + std::to_string(i));
  }

 private:
  static const char* ButtonName(CommandButton b) {
    switch (b) {
      case CommandButton::kSend:
        return "send";
      case CommandButton::kGet:
        return "get";
      case CommandButton::kSetGNum:
        return "setgnum";
    }
    return "?";
  }
  void Log(std::string line) { log.push_back(std::move(line)); }
};

}  // namespace krt::testing
