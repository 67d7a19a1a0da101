// Feeds arbitrary command-line values to the option readers: the first byte picks the reader
// (a field kind 0-7 for OptionFieldText, 8 for OptionLabelText, 9 for OptionMode), the rest is
// the value as typed.
//
// A refused value gets one message that is safe to print as it stands and names its option. A
// value taken is a text the field holds as it is (Enter would leave it alone); saved to a file
// as "Save settings..." saves it, without a note, the file reads back to the same values and the
// field gets the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/option_values.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "protocol/editing.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "trace/utf8.h"

namespace {

using namespace krt::config;

constexpr std::string_view kOption = "--value";

void Require(bool ok) {
  if (!ok) std::abort();
}

void RequireShownError(const Error& error) {
  Require(error.key == kOption);
  Require(error.message.rfind(std::string(kOption) + ": ", 0) == 0);
  Require(krt::PrintableText(error.message, std::string::npos) == error.message);
  Require(error.message.size() < 300);
}

// The fields' texts written to a file and read back give the same values and texts.
void RequireFileRoundTrip(const FieldTexts& texts) {
  const SettingsFromFields values = SettingsFromFieldTexts(texts);
  Require(values.notes.empty());
  const Result<std::string> file = FormatSettingsFile(values.settings);
  Require(file.value.has_value());
  const Result<Settings> read = ParseSettingsFile(*file.value);
  Require(read.value.has_value() && *read.value == values.settings);
  Require(FieldTextsFromSettings(*read.value) == texts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int reader = data[0] % 10;
  const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);
  FieldTexts texts;
  if (reader == 9) {
    const Result<int> mode = OptionMode(value, kOption);
    if (!mode) {
      RequireShownError(mode.error);
      return 0;
    }
    texts.mode = *mode.value;
  } else if (reader == 8) {
    const Result<std::string> label = OptionLabelText(value, kOption);
    if (!label) {
      RequireShownError(label.error);
      return 0;
    }
    Require(label.value->size() <= krt::kLabelSize);
    texts.field[krt::kFieldLabel] = *label.value;
  } else {
    const Result<OptionText> field = OptionFieldText(value, reader, kOption);
    if (!field) {
      RequireShownError(field.error);
      return 0;
    }
    Require(reader != krt::kFieldLabel);
    Require(krt::NormaliseFieldText(field.value->text, reader) == field.value->text);
    texts.field[static_cast<std::size_t>(reader)] = field.value->text;
  }
  RequireFileRoundTrip(texts);
  return 0;
}
