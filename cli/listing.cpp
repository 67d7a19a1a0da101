/*
 * Builds the text `krt01 check` prints from a Check's field texts. It writes one captioned line
 * per value, in a fixed order: the four frequencies, level, mode, label, number, sync and battery.
 */
#include "cli/listing.h"

#include <string_view>

#include "cli/values.h"
#include "link/port_text.h"
#include "protocol/field_facts.h"

namespace krt::cli {
namespace {

constexpr std::string_view kUnknown = "unknown";

// Pads "caption:" to ten characters so the values line up; "F1:" gets seven blanks. The unit
// follows only a known value, so a missing one reads just "unknown".
void Line(std::string& out, std::string_view caption, std::string_view value,
          std::string_view unit = {}) {
  std::string line(caption);
  line += ':';
  line.resize(10, ' ');
  line += value;
  if (!unit.empty() && value != kUnknown) {
    line += ' ';
    line += unit;
  }
  out += line + '\n';
}

// The field's text as it stands, with only what a terminal cannot show escaped.
std::string Field(const config::FieldTexts& texts, int kind) {
  const auto& text = texts.field[static_cast<std::size_t>(kind)];
  if (!text) return std::string(kUnknown);
  if (kind == kFieldLabel) return ShownText(kind, *text);
  // Values other than the label go through WithSeparator, then PrintableText, cut to
  // kMaxShownPathBytes.
  return PrintableText(WithSeparator(*text), kMaxShownPathBytes);
}

}  // namespace

std::string FormatListing(const config::FieldTexts& texts) {
  std::string out;
  const auto field = [&](int kind) {
    Line(out, Facts(kind).listing, Field(texts, kind), Facts(kind).unit);
  };
  for (int kind : {kFieldF1, kFieldF2, kFieldF3, kFieldF4, kFieldLevel}) field(kind);
  Line(out, "Mode", texts.mode ? ShownMode(*texts.mode) : std::string(kUnknown));
  for (int kind : {kFieldLabel, kFieldNumber, kFieldSync}) field(kind);
  Line(out, kBatteryFacts.listing,
       texts.battery ? PrintableText(*texts.battery, kMaxShownPathBytes) : std::string(kUnknown));
  return out;
}

}  // namespace krt::cli
