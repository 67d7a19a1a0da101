#include "cli/listing.h"

#include <string_view>

#include "cli/values.h"
#include "link/port_text.h"
#include "protocol/fields.h"

namespace krt::cli {
namespace {

constexpr std::string_view kUnknown = "unknown";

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
  return PrintableText(*text, kMaxShownPathBytes);
}

}  // namespace

std::string FormatListing(const config::FieldTexts& texts) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    Line(out, "F" + std::to_string(i + 1), Field(texts, kFieldF1 + i), "MHz");
  }
  Line(out, "Level", Field(texts, kFieldLevel));
  Line(out, "Mode", texts.mode ? ShownMode(*texts.mode) : std::string(kUnknown));
  Line(out, "Label", Field(texts, kFieldLabel));
  Line(out, "Number", Field(texts, kFieldNumber));
  Line(out, "Sync", Field(texts, kFieldSync), "MHz");
  Line(out, "Battery",
       texts.battery ? PrintableText(*texts.battery, kMaxShownPathBytes) : std::string(kUnknown));
  return out;
}

}  // namespace krt::cli
