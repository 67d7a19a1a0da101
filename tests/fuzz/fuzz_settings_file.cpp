// Feeds arbitrary text to the settings-file reader.
//
// A refused file gets one message that is safe to print as it stands (PrintableText changes
// nothing in it), short, and that starts with its key when it names one. A file that is read
// holds only values the generator can hold; written again, it reads back to the same values and
// the same text, and those values go through the window's fields unchanged and without notes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "config/settings_file.h"
#include "trace/utf8.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace krt::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<Settings> read = ParseSettingsFile(text);
  if (!read) {
    const Error& error = read.error;
    Require(!error.message.empty());
    Require(krt::PrintableText(error.message, std::string::npos) == error.message);
    Require(error.message.size() < 300);
    if (!error.key.empty()) Require(error.message.rfind(ShownGiven(error.key) + ": ", 0) == 0);
    return 0;
  }
  const Settings& settings = *read.value;
  Require(!CheckSettings(settings));
  const Result<std::string> written = FormatSettingsFile(settings);
  Require(written.value.has_value());
  const Result<Settings> again = ParseSettingsFile(*written.value);
  Require(again.value.has_value() && *again.value == settings);
  Require(*FormatSettingsFile(*again.value).value == *written.value);

  const SettingsFromFields through_fields =
      SettingsFromFieldTexts(FieldTextsFromSettings(settings));
  Require(through_fields.notes.empty());
  Require(through_fields.settings == settings);
  return 0;
}
