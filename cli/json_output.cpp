/*
 * Turns port reports and finished generator jobs into JSON text. ordered_json keeps keys in the
 * order they are set, so each object's keys come out in the order written here. Every text passes
 * through Dumped and ends in a newline: compact lines for apply, find and the summary, and a
 * two-space indented object for the ports report. Field values pass through ValueJson so they read
 * as the settings file writes them, and missing or empty texts become null.
 */
#include "cli/json_output.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "protocol/field_facts.h"
#include "protocol/fields.h"
#include "trace/cp1251.h"

namespace krt::cli {
namespace {

using Json = nlohmann::ordered_json;

// ensure_ascii false keeps UTF-8 as it is, and the replace handler puts U+FFFD in place of invalid
// UTF-8 bytes instead of throwing, so odd bytes from a device cannot stop the output. Indent -1
// gives one line.
std::string Dumped(const Json& j, int indent = -1) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace) + '\n';
}

// An empty text is written as null, never as "".
Json OrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

Json DeviceJson(const PortStatus& port) {
  Json j;
  j["com"] = OrNull(port.mapping.com_name);
  j["device"] = port.mapping.device ? Json(*port.mapping.device) : Json(nullptr);
  j["from_environment"] = port.mapping.from_environment;
  j["by_id"] = OrNull(port.by_id);
  const DeviceFacts& f = port.facts;
  j["vendor_id"] = OrNull(f.vendor_id);
  j["product_id"] = OrNull(f.product_id);
  j["manufacturer"] = OrNull(f.manufacturer);
  j["product"] = OrNull(f.product);
  j["serial"] = OrNull(f.serial);
  j["driver"] = OrNull(f.driver);
  j["console"] = port.console;
  j["busy"] = OrNull(port.busy);
  j["open_in"] = port.open_in;
  return j;
}

// A field's text as the settings file writes its value.
Json ValueJson(int kind, const std::string& text) {
  // The mode text holds a number: atoi reads its leading digits, and ModeName gives the name the
  // settings file uses.
  if (kind == kModeKind) return std::string(config::ModeName(std::atoi(text.c_str())));
  if (kind == kFieldLabel) {
    std::string label = Cp1251ToUtf8(text);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
  }
  // Other kinds are parsed and then scaled. A frequency is divided by 8, so 98 gives 12.25, and a
  // level by 10, so 999 gives 99.9. Any other kind stays a whole number.
  const unsigned value = ParseField(text, kind);
  if (IsFrequencyKind(kind)) return value / 8.0;
  if (kind == kFieldLevel) return value / 10.0;
  return value;
}

std::string Key(int kind) {
  return std::string(kind == kModeKind ? config::kModeKey : config::FieldKey(kind));
}

const char* ResultName(JobOutcome::Result result) {
  switch (result) {
    case JobOutcome::Result::kUnchanged:
      return "unchanged";
    case JobOutcome::Result::kChanged:
      return "changed";
    case JobOutcome::Result::kWouldChange:
      return "would change";
    case JobOutcome::Result::kProbed:
      return "read";
    case JobOutcome::Result::kFailed:
      return "failed";
    case JobOutcome::Result::kNotReached:
      return "not reached";
    case JobOutcome::Result::kInterrupted:
      return "interrupted";
  }
  return "";
}

// What a job read of the generator: its number, label and battery.
void GeneratorJson(const config::FieldTexts& read, Json& j) {
  const auto& number = read.field[kFieldNumber];
  j["number"] = number ? Json(ValueJson(kFieldNumber, *number)) : Json(nullptr);
  const auto& label = read.field[kFieldLabel];
  j["label"] = label ? Json(ValueJson(kFieldLabel, *label)) : Json(nullptr);
  // The battery comes through the settings conversion, so it is null whenever that conversion
  // yields none.
  const config::SettingsFromFields values = config::SettingsFromFieldTexts(read);
  j["battery"] = values.settings.battery ? Json(*values.settings.battery) : Json(nullptr);
}

}  // namespace

std::string PortsJson(const PortsReport& report) {
  Json j;
  j["ports"] = Json::array();
  for (const PortStatus& port : report.ports) j["ports"].push_back(DeviceJson(port));
  j["skipped"] = Json::array();
  for (const SkippedDevice& device : report.skipped) {
    j["skipped"].push_back({{"device", device.path}, {"reason", device.reason}});
  }
  return Dumped(j, 2);
}

std::string ApplyJsonLine(const GeneratorJob& job) {
  const JobOutcome& o = job.Outcome();
  Json j;
  j["port"] = job.PortName();
  // After a read-back, the line shows what the generator held at the end rather than what the
  // first Check read.
  GeneratorJson(o.read_back ? *o.read_back : o.read, j);
  j["result"] = ResultName(o.result);
  j["status"] = o.status;
  j["changes"] = Json::array();
  // Each change gives its settings-file key, the value first read (null when that answer was
  // missing) and the value written or to be written.
  for (const Difference& d : o.changes) {
    j["changes"].push_back({{"key", Key(d.kind)},
                            {"from", d.read ? ValueJson(d.kind, *d.read) : Json(nullptr)},
                            {"to", ValueJson(d.kind, d.written)}});
  }
  j["reason"] = OrNull(o.reason);
  return Dumped(j);
}

std::string FindJsonLine(const PortStatus& device, const std::string& result,
                         const JobOutcome* outcome, const std::string& in_use) {
  Json j = DeviceJson(device);
  j["result"] = result;
  // Number, label and battery appear only when a job ran and its Check produced a result;
  // otherwise these keys are absent, not null.
  if (outcome != nullptr && outcome->check) GeneratorJson(outcome->read, j);
  j["reason"] = outcome != nullptr ? OrNull(outcome->reason) : OrNull(in_use);
  return Dumped(j);
}

std::string SummaryJsonLine(const std::vector<std::pair<std::string, int>>& counts, int status) {
  Json summary;
  for (const auto& [name, count] : counts) summary[name] = count;
  summary["status"] = status;
  return Dumped(Json{{"summary", summary}});
}

}  // namespace krt::cli
