#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "config/settings.h"
#include "protocol/window_ops.h"

namespace krt::cli {

// The window as the command line has it: the field texts a write is built from, and the
// texts the answers of a query show. There are no controls to enable or disable, and no box:
// the sequencer's report line already says why a port could not be opened.
//
// A text that is nullopt is a field without a value. A window made for a query starts with
// none, so after the exchange exactly the values that an accepted answer set are present.
class CliWindow final : public WindowOps {
 public:
  // `port_name` is "COM1".."COM4" or a device path starting with "/".
  explicit CliWindow(std::string port_name, config::FieldTexts texts = {});

  // The field's text; empty for a field without a value (a write is only started once every
  // field it sends has one).
  std::string FieldText(int kind) const override;
  // Always 0: PortName() names the port itself, so nothing asks for an index.
  int PortIndex() const override { return 0; }
  std::string PortName() const override { return port_name_; }
  // -1 while the mode is unknown.
  int ModeIndex() const override;

  void SetButtonEnabled(CommandButton, bool) override {}
  void SetFieldsEnabled(bool) override {}
  void SetLabelText(std::string_view text) override;
  void SetNumberText(std::string_view text) override;
  void SetChargeText(std::string_view text) override;
  void ShowPortError() override {}

  const config::FieldTexts& Texts() const { return texts_; }
  // The fields for the next exchange: a write's texts, or none for a query.
  void SetTexts(config::FieldTexts texts) { texts_ = std::move(texts); }

 protected:
  void SetFrequencyText(int n, std::string_view text) override;
  void SetLevelText(std::string_view text) override;
  void SelectMode(int i) override;

 private:
  std::string port_name_;
  config::FieldTexts texts_;
};

}  // namespace krt::cli
