/*
 * Holds the command line's window as plain field texts: each setter stores what an answer set, and
 * the getters hand a write its texts back, with a field that has no value read as an empty text
 * and an unknown mode as -1.
 */
#include "cli/cli_window.h"

#include <utility>

#include "protocol/fields.h"

namespace krt::cli {

CliWindow::CliWindow(std::string port_name, config::FieldTexts texts)
    : port_name_(std::move(port_name)), texts_(std::move(texts)) {}

std::string CliWindow::FieldText(int kind) const {
  // A kind outside the field table gives an empty text instead of reading past the array.
  if (kind < 0 || kind >= kFieldKindCount) return {};
  return texts_.field[static_cast<std::size_t>(kind)].value_or(std::string());
}

int CliWindow::ModeIndex() const {
  return texts_.mode.value_or(-1);
}

void CliWindow::SetLabelText(std::string_view text) {
  texts_.field[kFieldLabel] = std::string(text);
}

void CliWindow::SetNumberText(std::string_view text) {
  texts_.field[kFieldNumber] = std::string(text);
}

void CliWindow::SetChargeText(std::string_view text) {
  texts_.battery = std::string(text);
}

void CliWindow::SetFrequencyText(int n, std::string_view text) {
  texts_.field[static_cast<std::size_t>(kFrequencyFields[n])] = std::string(text);
}

void CliWindow::SetLevelText(std::string_view text) {
  texts_.field[kFieldLevel] = std::string(text);
}

void CliWindow::SelectMode(int i) {
  texts_.mode = i;
}

}  // namespace krt::cli
