/*
 * Turns option values and settings files into the field texts a write sends, and checks what a
 * generator reads back against what was written. GatherValues takes a settings file's texts and
 * lets each given option replace its field, refusing out-of-range values unless --clamp is set.
 * MissingValues lists what is still absent. FillFrom completes the texts from an earlier read and
 * notes each value the generator will show differently. CompareReadBack uses ExpectedReadBack to
 * predict what a Check should show, then sorts each field into unread, differing or matching. The
 * decimal separator is file-wide state: SetDecimalSeparator sets it, and every number ShownText
 * shows uses it.
 */
#include "cli/values.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "config/bench_file.h"
#include "config/option_values.h"
#include "config/settings_file.h"
#include "link/port_text.h"
#include "protocol/editing.h"
#include "protocol/field_facts.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "trace/cp1251.h"

namespace krt::cli {
namespace {

// Stays '.' until SetDecimalSeparator changes it; WithSeparator reads it for every shown number.
char decimal_separator = '.';

// The options of the settings write, in the order they are looked at (and the message's).
constexpr int kSettingsKinds[] = {kFieldF1, kFieldF2, kFieldF3, kFieldF4, kFieldLevel, kFieldLabel};
// The number write's fields, in the same order as its message.
constexpr int kNumberKinds[] = {kFieldNumber, kFieldSync};

// Any write other than kSettings gets the number write's kinds.
std::vector<int> KindsOf(Write write) {
  if (write == Write::kSettings) return {std::begin(kSettingsKinds), std::end(kSettingsKinds)};
  return {std::begin(kNumberKinds), std::end(kNumberKinds)};
}

// The option a value came with, as messages name it: "--f1"; the number, an argument, by its
// name.
std::string OptionName(int kind) {
  const std::string_view option = Facts(kind).option;
  // A kind whose option does not begin with "--" (the number, an argument) is named by its value
  // name instead.
  return std::string(option.starts_with("--") ? option : Facts(kind).name);
}

std::string TrimmedLeft(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

// The generator's three mode bits as a Check shows them.
int ModeAsRead(int sent) {
  // Only the low three bits count, so 9 reads as mode 1, before ClampModeIndex limits the index.
  return ClampModeIndex(sent & 7);
}

// The refusal of an option value outside its field's range.
config::Error OutsideRange(int kind, std::string_view given, std::string_view nearest) {
  const FieldFacts& f = Facts(kind);
  // The given text is quoted and followed by the field's unit, if it has one; the nearest value is
  // written the way ShownText shows it.
  std::string value = '"' + config::ShownGiven(given) + '"';
  if (!f.unit.empty()) value += " " + std::string(f.unit);
  return config::KeyError(OptionName(kind), value + " is outside " + std::string(f.range) +
                                                "; the nearest is " + ShownText(kind, nearest) +
                                                " (--clamp takes that)");
}

// What a Check shows of a generator that took the message built from `sent`: frequencies and
// the number limited and formatted, the level snapped to its code, the mode as its three bits
// select it, the label as the text frame carries it (up to a zero byte, at most 16, blanks
// after). Only the write's values; a value `sent` lacks stays nullopt.
config::FieldTexts ExpectedReadBack(Write write, const config::FieldTexts& sent) {
  config::FieldTexts expected;
  for (int kind : KindsOf(write)) {
    const std::size_t k = static_cast<std::size_t>(kind);
    if (!sent.field[k]) continue;
    const std::string& text = *sent.field[k];
    if (kind == kFieldLabel) {
      // find gives npos when there is no zero byte, so min then yields kLabelSize. The cut label
      // is padded with blanks to kLabelSize, so "ab" is compared as "ab" followed by blanks.
      std::string label = text.substr(0, std::min(text.find('\0'), kLabelSize));
      label.resize(kLabelSize, ' ');
      expected.field[k] = std::move(label);
    } else {
      expected.field[k] = NormaliseFieldText(text, kind);
    }
  }
  // Only the settings write carries a mode.
  if (write == Write::kSettings && sent.mode) expected.mode = ModeAsRead(*sent.mode);
  return expected;
}

}  // namespace

std::string_view ValueName(int kind) {
  // Out-of-range kinds give an empty name instead of reaching Facts.
  return kind >= 0 && kind < kFieldKindCount ? Facts(kind).name : std::string_view();
}

char LocaleDecimalSeparator() {
  // The locale is asked for without making it the program's: the C library's number
  // conversions, and the JSON writer's, stay in the C locale.
  const locale_t locale = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  // If the environment's locale cannot be built, or its radix is neither ',' nor '.', the
  // separator is '.'. The character is copied before freelocale because radix points into the
  // locale.
  if (locale == static_cast<locale_t>(0)) return '.';
  const char* radix = ::nl_langinfo_l(RADIXCHAR, locale);
  const char separator = radix != nullptr && (radix[0] == ',' || radix[0] == '.') ? radix[0] : '.';
  ::freelocale(locale);
  return separator;
}

void SetDecimalSeparator(char separator) {
  decimal_separator = separator;
}

char DecimalSeparator() {
  return decimal_separator;
}

std::string WithSeparator(std::string_view text) {
  std::string out(text);
  // Every comma becomes the current separator and dots stay as they are, so with '.' set, "12,5"
  // shows as "12.5".
  std::replace(out.begin(), out.end(), ',', decimal_separator);
  return out;
}

std::string ShownText(int kind, std::string_view text) {
  // Numbers lose their leading blanks. Labels lose their trailing blanks, are converted from
  // CP1251 to UTF-8 and are quoted. Both are bounded by kMaxShownPathBytes.
  if (kind != kFieldLabel) {
    return PrintableText(WithSeparator(TrimmedLeft(text)), kMaxShownPathBytes);
  }
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return '"' + PrintableText(Cp1251ToUtf8(text), kMaxShownPathBytes) + '"';
}

std::string ShownMode(int mode) {
  // Any index outside kModeFacts shows as "no mode".
  if (mode >= 0 && mode < kModeCount) return std::string(kModeFacts[mode].caption);
  return "no mode";
}

config::Result<config::Settings> ReadSettingsFileNamed(const std::string& name) {
  // "-" reads standard input through /dev/stdin and is called "standard input" in messages.
  const std::string path = name == "-" ? "/dev/stdin" : name;
  const std::string shown = name == "-" ? "standard input" : PrintablePath(name);
  config::Result<std::string> text = config::ReadFileBounded(path);
  if (!text) return {std::nullopt, {"", shown + ": " + text.error.message}};
  config::Result<config::Settings> settings = config::ParseSettingsFile(*text.value);
  if (settings) return settings;
  // A file with "generators" is a bench file, which apply reads; the two readers agree on
  // every other file.
  const config::Result<config::ApplyFile> apply = config::ParseApplyFile(*text.value);
  // The file is called a bench file when the apply reader sees a bench file in it, or when both
  // readers refuse it with different messages. Equal messages mean an ordinary settings error,
  // which is reported with its key.
  if (apply ? apply.value->bench : apply.error.message != settings.error.message) {
    const std::string named = name == "-" ? "-" : PrintablePath(name);
    return {std::nullopt,
            {"", shown + ": a bench file: use krt01 apply " + named +
                     "; --from takes a settings file (docs/settings-file.md)"}};
  }
  return {std::nullopt, {settings.error.key, shown + ": " + settings.error.message}};
}

config::Result<GivenValues> GatherValues(Write write, const Invocation& invocation,
                                         const config::Settings* file) {
  GivenValues given;
  config::FieldTexts from_file;
  // The file's texts come first, and each given option then replaces its own field; kinds outside
  // this write stay nullopt.
  if (file != nullptr) from_file = config::FieldTextsFromSettings(*file);
  for (int kind : KindsOf(write)) {
    const std::size_t k = static_cast<std::size_t>(kind);
    given.texts.field[k] = from_file.field[k];
    const std::optional<std::string>& option = invocation.values[k];
    if (!option) continue;
    if (kind == kFieldLabel) {
      // A label has its own conversion and is never range-checked.
      config::Result<std::string> label = config::OptionLabelText(*option, OptionName(kind));
      if (!label) return {std::nullopt, label.error};
      given.texts.field[k] = std::move(label.value);
      continue;
    }
    config::Result<config::OptionText> text =
        config::OptionFieldText(*option, kind, OptionName(kind));
    if (!text) return {std::nullopt, text.error};
    // With --clamp the limited text is taken; without it, the refusal names the nearest allowed
    // value.
    if (text.value->outside_range && !invocation.clamp) {
      return {std::nullopt, OutsideRange(kind, *option, text.value->text)};
    }
    // Each value the conversion altered is reported as "name: given became shown".
    if (text.value->changed) {
      given.changes.push_back(std::string(ValueName(kind)) + ": " +
                              PrintableText(*option, kMaxShownPathBytes) + " became " +
                              ShownText(kind, text.value->text));
    }
    given.texts.field[k] = std::move(text.value->text);
  }
  if (write == Write::kSettings) {
    // The mode also comes from the file first, then from --mode.
    given.texts.mode = from_file.mode;
    if (invocation.mode) {
      config::Result<int> mode = config::OptionMode(*invocation.mode, "--mode");
      if (!mode) return {std::nullopt, mode.error};
      given.texts.mode = *mode.value;
    }
  }
  return {std::move(given), {}};
}

std::vector<std::string> MissingValues(Write write, const config::FieldTexts& texts) {
  std::vector<std::string> missing;
  for (int kind : KindsOf(write)) {
    // Missing names are listed in message order.
    if (!texts.field[static_cast<std::size_t>(kind)]) missing.emplace_back(ValueName(kind));
    // The mode frame comes after the level frame in the message.
    if (kind == kFieldLevel && write == Write::kSettings && !texts.mode) {
      missing.emplace_back(kModeValueName);
    }
  }
  return missing;
}

config::FieldTexts FillFrom(Write write, config::FieldTexts given, const config::FieldTexts& read,
                            std::vector<std::string>* changes) {
  for (int kind : KindsOf(write)) {
    const std::size_t k = static_cast<std::size_t>(kind);
    // Only fields that were not given but were read get filled; a given value always wins.
    if (given.field[k] || !read.field[k]) continue;
    given.field[k] = read.field[k];
    // This predicts what the generator will show for the filled value. When that differs from what
    // was read, for example a number the formatting rounds, the change is reported.
    const std::string sent = ExpectedReadBack(write, given).field[k].value_or(std::string());
    if (changes != nullptr && sent != *read.field[k]) {
      changes->push_back(std::string(ValueName(kind)) + ": the generator's " +
                         ShownText(kind, *read.field[k]) + " is written as " +
                         ShownText(kind, sent));
    }
  }
  // A mode that was not given is taken from the read, even when the read has none.
  if (write == Write::kSettings && !given.mode) given.mode = read.mode;
  return given;
}

Comparison CompareReadBack(Write write, const config::FieldTexts& sent,
                           const config::FieldTexts& read) {
  const config::FieldTexts expected = ExpectedReadBack(write, sent);
  Comparison out;
  const auto compare = [&out](int kind, const std::optional<std::string>& got,
                              const std::string& wanted) {
    // A Difference is kept for unread and differing fields; an equal field returns before it is
    // added.
    const Difference d{kind, got, wanted};
    const std::string name(kind == kModeKind ? kModeValueName : ValueName(kind));
    if (!got) {
      out.unread.push_back(name);
    } else if (*got != wanted) {
      out.differences.push_back(name + " reads " + ShownRead(d) + ", written " + ShownWritten(d));
    } else {
      return;
    }
    out.changes.push_back(d);
  };
  const auto mode_text = [](const std::optional<int>& mode) -> std::optional<std::string> {
    if (!mode) return std::nullopt;
    // The mode is compared as decimal text, and Shown turns it back with atoi.
    return std::to_string(*mode);
  };
  for (int kind : KindsOf(write)) {
    const std::size_t k = static_cast<std::size_t>(kind);
    // Only fields the write carries are compared. The mode is checked right after the level,
    // matching the message's frame order.
    if (expected.field[k]) compare(kind, read.field[k], *expected.field[k]);
    if (kind == kFieldLevel && expected.mode) {
      compare(kModeKind, mode_text(read.mode), *mode_text(expected.mode));
    }
  }
  return out;
}

namespace {

std::string Shown(int kind, const std::string& text) {
  if (kind != kModeKind) return ShownText(kind, text);
  // A mode's text is its decimal index, so it is shown by its caption.
  return ShownMode(std::atoi(text.c_str()));
}

}  // namespace

std::string ShownRead(const Difference& d) {
  // A field that was not read shows as "unknown".
  return d.read ? Shown(d.kind, *d.read) : "unknown";
}

std::string ShownWritten(const Difference& d) {
  return Shown(d.kind, d.written);
}

}  // namespace krt::cli
