/*
 * Converts generator settings between three forms: values in a settings file's units (MHz,
 * displayed levels, integers, UTF-8 labels), the Settings struct of exact generator codes, and the
 * window's field texts. Each *From* function checks one file value and returns a Result whose
 * error names the key through KeyError. CheckSettings turns an existing Settings back into file
 * units and reruns those same checks. FieldTextsFromSettings and SettingsFromFieldTexts go between
 * Settings and field texts: the first clamps as the window would, and the second writes a note for
 * each text it reinterprets or drops.
 */
#include "config/settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "protocol/editing.h"
#include "protocol/frames.h"
#include "trace/cp1251.h"
#include "trace/utf8.h"

namespace krt::config {
namespace {

// Shortest text that reads back as the same double: 12.3, 75, 4.875.
std::string NumberText(double x) {
  char buffer[32];
  // to_chars with no format gives the shortest text that reads back exactly, and 32 bytes is
  // enough for any double in that form.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
  return std::string(buffer, end);
}

std::string LevelText(unsigned tenths) {
  // Always one decimal digit: 720 gives "72.0" and 999 gives "99.9".
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

std::string Hex(unsigned value, int digits) {
  char buffer[16];
  // The width comes from `digits` and pads with zeros, so Hex(0x41, 4) is "0041"; longer values
  // keep all their digits.
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// Windows-1251 maps every byte but 0x98 to a character; the control bytes are characters too,
// but none can be typed into the label field.
bool IsLabelByte(unsigned char byte) {
  return byte >= 0x20 && byte != 0x7F && byte != 0x98;
}

std::string Quoted(std::string_view cp1251) {
  return '"' + Cp1251ToUtf8(cp1251) + '"';
}

}  // namespace

std::string ShownGiven(std::string_view text) {
  return PrintableText(text, kMaxShownGivenBytes, "...");
}

Error KeyError(std::string_view key, std::string_view message) {
  std::string text = ShownGiven(key);
  text += ": ";
  text += message;
  return {std::string(key), std::move(text)};
}

std::string_view ModeName(int mode) {
  // An empty result marks an invalid index, and CheckSettings relies on that.
  return mode >= 0 && mode < kModeCount ? kModeFacts[mode].name : std::string_view();
}

std::optional<int> ModeFromName(std::string_view name) {
  for (const ModeFacts& mode : kModeFacts) {
    if (mode.name == name) return mode.index;
  }
  return std::nullopt;
}

std::string_view FieldKey(int kind) {
  return kind >= 0 && kind < kFieldKindCount ? Facts(kind).key : std::string_view();
}

Result<uint32_t> FrequencyFromMegahertz(double mhz, int kind, std::string_view key) {
  const std::string given = NumberText(mhz);
  if (kind == kFieldSync) {
    // The negated form also refuses NaN, because every comparison with NaN is false. Sync alone
    // may go down to 4.875 MHz (code 39).
    if (!(mhz >= 4.875 && mhz <= 65)) {
      return {std::nullopt, KeyError(key, given + " MHz is outside 4.875 to 65 MHz")};
    }
  } else if (mhz != 0 && !(mhz >= 5 && mhz <= 65)) {
    return {std::nullopt, KeyError(key, given + " MHz is outside 5 to 65 MHz (0 is off)")};
  }
  // Multiplying by 8 is exact, and so is every 125 kHz step written in decimal.
  const double steps = mhz * 8;
  const double below = std::floor(steps);
  // For example, 12.3 MHz gives 98.4 steps, so the error names 12.25 and 12.375; 12.25 gives
  // exactly 98 and becomes code 98.
  if (steps != below) {
    return {
        std::nullopt,
        KeyError(key, given + " MHz is not a whole 125 kHz step (the nearest are " +
                          NumberText(below / 8) + " and " + NumberText((below + 1) / 8) + " MHz)")};
  }
  return {static_cast<uint32_t>(below), {}};
}

Result<unsigned> LevelFromNumber(double level, std::string_view key) {
  const std::string given = NumberText(level);
  if (!(level >= 72 && level <= 118)) {
    return {std::nullopt, KeyError(key, given + " is outside 72.0 to 118.0")};
  }
  // A decimal tenth is never exact in binary; 99.9 * 10 lands a rounding error from 999.
  const double tenths = std::nearbyint(level * 10);
  if (std::fabs(level * 10 - tenths) > 1e-6) {
    return {std::nullopt, KeyError(key, given + " has more than one decimal")};
  }
  const auto wanted = static_cast<unsigned>(tenths);
  const uint8_t code = LevelToCode(wanted);
  const unsigned snapped = CodeToLevel(code);
  // If the snapped level is below the wanted one, it is the lower neighbour and code + 1 gives the
  // upper; otherwise it is the upper and code - 1 gives the lower.
  if (snapped != wanted) {
    const unsigned low = snapped < wanted ? snapped : CodeToLevel(static_cast<uint8_t>(code - 1));
    const unsigned high = snapped < wanted ? CodeToLevel(static_cast<uint8_t>(code + 1)) : snapped;
    return {std::nullopt,
            KeyError(key, given + " is not one of the generator's levels (the nearest are " +
                              LevelText(low) + " and " + LevelText(high) + ")")};
  }
  return {wanted, {}};
}

Result<uint32_t> NumberFromInteger(long long number, std::string_view key) {
  // The range is checked on the long long before narrowing, so a huge value cannot wrap into
  // range.
  if (number < 1 || number > 8) {
    return {std::nullopt, KeyError(key, std::to_string(number) + " is outside 1 to 8")};
  }
  return {static_cast<uint32_t>(number), {}};
}

Result<unsigned> BatteryFromInteger(long long charge, std::string_view key) {
  if (charge < 0 || charge > 255) {
    return {std::nullopt, KeyError(key, std::to_string(charge) + " is outside 0 to 255")};
  }
  return {static_cast<unsigned>(charge), {}};
}

Result<std::string> LabelFromUtf8(std::string_view utf8, std::string_view key) {
  while (!utf8.empty() && utf8.back() == ' ') utf8.remove_suffix(1);
  std::string label;
  std::size_t characters = 0;
  // Malformed UTF-8 anywhere outranks the length, and the length outranks the first character
  // the label cannot hold, so the pass goes on past that character to count the rest.
  std::optional<Error> refused;
  // Every decoded character is counted, refused ones too, so the length error below sees the whole
  // text.
  for (std::string_view rest = utf8; !rest.empty(); ++characters) {
    const Utf8Char c = DecodeUtf8(rest);
    if (!c.valid) return {std::nullopt, KeyError(key, "is not valid UTF-8")};
    const std::string_view sequence = rest.substr(0, c.length);
    rest.remove_prefix(c.length);
    // After the first refusal the loop only decodes and counts; the label is no longer built.
    if (refused) continue;
    const std::string name = "U+" + Hex(c.code_point, 4);
    const std::optional<char> byte = EncodeCp1251(c.code_point);
    // C0 and C1 controls are tested by code point before the encoding result, so a control that
    // Windows-1251 could encode still gets the control message.
    if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point < 0xA0)) {
      refused = KeyError(key, "control character " + name + " is not allowed");
    } else if (!byte) {
      refused = KeyError(
          key, '"' + ShownGiven(sequence) + "\" (" + name + ") is not a Windows-1251 character");
    } else {
      label += *byte;
    }
  }
  // Each kept character is one Windows-1251 byte, so at most 16 characters also means at most 16
  // bytes.
  if (characters > kLabelSize) {
    return {std::nullopt, KeyError(key, std::to_string(characters) + " characters, at most " +
                                            std::to_string(kLabelSize))};
  }
  if (refused) return {std::nullopt, std::move(*refused)};
  return {std::move(label), {}};
}

std::optional<Error> CheckSettings(const Settings& s) {
  // Indices 0 to 3 are F1 to F4. Dividing a code by 8 is exact (520 gives 65.0), so the same range
  // checks run again; a code is always a whole step.
  for (int i = 0; i < 4; ++i) {
    if (!s.frequency[i]) continue;
    const auto code = FrequencyFromMegahertz(*s.frequency[i] / 8.0, i, FieldKey(i));
    if (!code) return code.error;
  }
  if (s.sync) {
    const auto code = FrequencyFromMegahertz(*s.sync / 8.0, kFieldSync, FieldKey(kFieldSync));
    if (!code) return code.error;
  }
  if (s.level) {
    // Tenths divided by 10 are inexact, but they stay within LevelFromNumber's 1e-6 tolerance (999
    // gives 99.9).
    const auto level = LevelFromNumber(*s.level / 10.0, FieldKey(kFieldLevel));
    if (!level) return level.error;
  }
  if (s.mode && ModeName(*s.mode).empty()) {
    return KeyError(kModeKey, std::to_string(*s.mode) + " is not a mode index (0 to 2)");
  }
  if (s.label) {
    const std::string_view key = FieldKey(kFieldLabel);
    if (s.label->size() > kLabelSize) {
      return KeyError(key, std::to_string(s.label->size()) + " characters, at most 16");
    }
    for (std::size_t i = 0; i < s.label->size(); ++i) {
      const auto byte = static_cast<unsigned char>((*s.label)[i]);
      if (!IsLabelByte(byte)) {
        // The byte position is counted from 1.
        return KeyError(key, "byte 0x" + Hex(byte, 2) + " at " + std::to_string(i + 1) +
                                 " is not a label character");
      }
    }
    // Reading a file drops trailing blanks, so a label ending in one would not read back equal.
    if (!s.label->empty() && s.label->back() == ' ') {
      return KeyError(key, Quoted(*s.label) + " ends in blanks, which are not kept");
    }
  }
  if (s.number) {
    const auto number = NumberFromInteger(*s.number, FieldKey(kFieldNumber));
    if (!number) return number.error;
  }
  if (s.battery) {
    // Battery has no field kind, so its key is the constant rather than FieldKey.
    const auto battery = BatteryFromInteger(*s.battery, kBatteryKey);
    if (!battery) return battery.error;
  }
  return std::nullopt;
}

FieldTexts FieldTextsFromSettings(const Settings& s) {
  FieldTexts t;
  for (int i = 0; i < 4; ++i) {
    // Unlike CheckSettings, this never refuses: out-of-range values are clamped or snapped to what
    // the window would show.
    if (s.frequency[i]) t.field[i] = FormatFrequency(ClampFrequency(*s.frequency[i], i));
  }
  if (s.sync) t.field[kFieldSync] = FormatFrequency(ClampFrequency(*s.sync, kFieldSync));
  if (s.level) t.field[kFieldLevel] = FormatLevel(CodeToLevel(LevelToCode(*s.level)));
  if (s.mode) t.mode = ClampModeIndex(*s.mode);
  // Cut to at most kLabelSize bytes; no padding is added here.
  if (s.label) t.field[kFieldLabel] = s.label->substr(0, kLabelSize);
  if (s.number) t.field[kFieldNumber] = FormatNumber(ClampNumber(*s.number));
  if (s.battery) {
    // The value is unsigned, so only the upper bound needs limiting before the narrowing cast.
    t.battery = FormatCharge(static_cast<uint8_t>(*s.battery > 255 ? 255 : *s.battery));
  }
  return t;
}

SettingsFromFields SettingsFromFieldTexts(const FieldTexts& t) {
  SettingsFromFields out;
  Settings& s = out.settings;
  const auto note = [&](std::string_view key, std::string_view text) {
    out.notes.push_back(std::string(key) + ": " + std::string(text));
  };

  // What Enter would make of the text is what the Set buttons send for it.
  const auto canonical = [&](int kind) -> std::optional<unsigned> {
    if (!t.field[kind]) return std::nullopt;
    const std::string& text = *t.field[kind];
    // A note is written only when normalising changed the text; the parse always uses the
    // normalised form.
    const std::string normal = NormaliseFieldText(text, kind);
    if (normal != text) note(FieldKey(kind), Quoted(text) + " was read as " + Quoted(normal));
    return ParseField(normal, kind);
  };
  for (int i = 0; i < 4; ++i) s.frequency[i] = canonical(i);
  s.sync = canonical(kFieldSync);
  s.level = canonical(kFieldLevel);
  s.number = canonical(kFieldNumber);

  // -1 means no item is selected and becomes unknown without a note; any other out-of-range index
  // gets a note.
  if (t.mode && *t.mode >= 0 && *t.mode < kModeCount) {
    s.mode = *t.mode;
  } else if (t.mode && *t.mode != -1) {
    note(kModeKey, "index " + std::to_string(*t.mode) + " is not a mode; written as unknown");
  }

  if (const auto& text = t.field[kFieldLabel]) {
    std::string label = *text;
    // The cut comes before blank stripping, so blanks that end up at the cut end are dropped too.
    if (label.size() > kLabelSize) {
      note(FieldKey(kFieldLabel),
           Quoted(label) + " was cut to 16 characters, as the generator gets it");
      label.resize(kLabelSize);
    }
    while (!label.empty() && label.back() == ' ') label.pop_back();
    bool representable = true;
    // The first bad byte stops the loop, and the whole label becomes unknown.
    for (std::size_t i = 0; i < label.size() && representable; ++i) {
      const auto byte = static_cast<unsigned char>(label[i]);
      if (IsLabelByte(byte)) continue;
      note(FieldKey(kFieldLabel), "byte 0x" + Hex(byte, 2) + " at " + std::to_string(i + 1) +
                                      " cannot be written to a file; written as unknown");
      representable = false;
    }
    if (representable) s.label = std::move(label);
  }

  if (const auto& text = t.battery) {
    // The battery display's only form is FormatCharge's: a blank, the digits, "%".
    unsigned value = 256;
    if (text->size() >= 3) {
      // Parses between the leading blank and the trailing "%": " 87%" gives 87. The round-trip
      // comparison below catches text like " 8x%" or "x87%", where from_chars stops early.
      std::from_chars(text->data() + 1, text->data() + text->size() - 1, value);
    }
    if (value <= 255 && FormatCharge(static_cast<uint8_t>(value)) == *text) {
      s.battery = value;
    } else {
      note(kBatteryKey, Quoted(*text) + " is not a charge reading; written as unknown");
    }
  }
  return out;
}

}  // namespace krt::config
