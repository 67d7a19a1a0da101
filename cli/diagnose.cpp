/*
 * Runs one diagnosis of a serial port for `krt01 diagnose` and gives it either as text lines
 * written while it runs or as one JSON object at the end. RunDiagnose builds the clock, POSIX
 * serial port, trace and udev facts, hands them to a Diagnosis, and wraps that in a ShownDiagnosis
 * so the run loop steps it and each newly completed check line is printed. The JSON helpers each
 * turn one part of the diagnosis input (mapping, device, open result, driver readings, check) into
 * a member of the object DiagnosisJson assembles. Empty strings and absent optionals become JSON
 * null. The order is Begin, Show, RunLoop, Show, then the status and the conclusion.
 */
#include "cli/diagnose.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "cli/interrupt.h"
#include "cli/session.h"
#include "link/posix_serial_port.h"
#include "link/udev_device_facts.h"
#include "protocol/frames.h"
#include "trace/clock.h"
#include "trace/trace.h"

namespace krt::cli {
namespace {

using Json = nlohmann::ordered_json;

// A diagnosis as a member of the loop, writing each check's line as soon as it is there.
class ShownDiagnosis final : public LoopMember {
 public:
  // Holds the diagnosis by reference, so the Diagnosis must outlive this member.
  ShownDiagnosis(Diagnosis& diagnosis, std::ostream* out) : diagnosis_(diagnosis), out_(out) {}

  bool Active() const override { return diagnosis_.Active(); }
  LoopWait Waiting() const override { return diagnosis_.Waiting(); }
  void Step() override {
    diagnosis_.Step();
    Show();
  }
  void Show() {
    if (out_ == nullptr) return;
    const std::vector<CheckLine>& checks = diagnosis_.Checks();
    // shown_ counts the lines already written, so each call writes only the lines added since the
    // last one.
    for (; shown_ < checks.size(); ++shown_) *out_ << FormatCheckLine(checks[shown_]);
    out_->flush();
  }

 private:
  Diagnosis& diagnosis_;
  std::ostream* out_;  // null for --json
  std::size_t shown_ = 0;
};

// An empty text becomes null, so a fact the device did not report reads as null rather than "".
Json OrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

// Bytes as upper-case hex pairs separated by spaces, e.g. {0x0A, 0xFF} gives "0A FF"; no bytes
// give "". Four chars hold two digits and the terminator.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", b);
    if (!text.empty()) text += ' ';
    text += byte;
  }
  return text;
}

Json MappingJson(const PortResolution& port) {
  Json j;
  j["device"] = port.device ? Json(*port.device) : Json(nullptr);
  j["from_environment"] = port.from_environment;
  j["resolved"] = OrNull(port.resolved);
  j["found"] = port.found;
  j["skipped"] = Json::array();
  for (const SkippedDevice& d : port.skipped) {
    j["skipped"].push_back({{"device", d.path}, {"reason", d.reason}});
  }
  return j;
}

Json DeviceJson(const DeviceSnapshot& d) {
  Json j;
  j["exists"] = d.exists;
  j["character_device"] = d.character_device;
  j["by_id"] = OrNull(d.status.by_id);
  const DeviceFacts& f = d.status.facts;
  j["vendor_id"] = OrNull(f.vendor_id);
  j["product_id"] = OrNull(f.product_id);
  j["manufacturer"] = OrNull(f.manufacturer);
  j["product"] = OrNull(f.product);
  j["serial"] = OrNull(f.serial);
  j["driver"] = OrNull(f.driver);
  j["console"] = d.status.console;
  j["busy"] = OrNull(d.status.busy);
  j["open_in"] = d.status.open_in;
  if (d.access) {
    // The owner's name when there is one, otherwise the numeric uid; the group likewise falls back
    // to the gid.
    j["owner"] = d.access->owner.empty() ? Json(d.access->uid) : Json(d.access->owner);
    j["group"] = d.access->group.empty() ? Json(d.access->gid) : Json(d.access->group);
    j["mode"] = ModeString(d.access->mode);
  } else {
    // Without access facts all three keys are present and null.
    j["owner"] = j["group"] = j["mode"] = nullptr;
  }
  return j;
}

// kOther falls out of the switch to "other", as does any value not listed.
const char* ErrorKindName(PortError::Kind kind) {
  switch (kind) {
    case PortError::Kind::kMissing:
      return "missing";
    case PortError::Kind::kPermission:
      return "permission";
    case PortError::Kind::kBusy:
      return "busy";
    case PortError::Kind::kNotSerial:
      return "not_serial";
    case PortError::Kind::kSettings:
      return "settings";
    case PortError::Kind::kOther:
      break;
  }
  return "other";
}

Json OpenJson(const DiagnosisInput& input) {
  Json j;
  const std::optional<PortError>& error = input.open.error;
  // "opened" is true exactly when no open error was recorded.
  j["opened"] = !error;
  j["error"] =
      error ? Json{{"kind", ErrorKindName(error->kind)}, {"reason", error->reason}} : Json(nullptr);
  if (input.device.access) {
    // Group membership is worked out only when the device's access facts are known; otherwise
    // "group" is null.
    const GroupMembership m = MembershipOf(*input.device.access, input.open.user);
    j["group"] = {{"may_use", m.group_may_use}, {"in_group", m.in_group}, {"joined", m.joined}};
  } else {
    j["group"] = nullptr;
  }
  return j;
}

Json CountsJson(const LineErrorCounts& c) {
  return {{"framing", c.framing},
          {"parity", c.parity},
          {"overrun", c.overrun},
          {"buffer_overrun", c.buffer_overrun},
          {"break", c.breaks}};
}

// The line as the driver reported it while the port was open.
void DriverJson(const OpenSnapshot& open, Json& j) {
  if (const std::optional<LineSettingsReadBack>& s = open.settings) {
    j["line_settings"] = {
        {"input_baud", s->input_baud},       {"output_baud", s->output_baud},
        {"data_bits", s->data_bits},         {"parity", std::string(1, s->parity)},
        {"stop_bits", s->stop_bits},         {"hardware_flow", s->hardware_flow},
        {"software_flow", s->software_flow}, {"raw", s->raw}};
  } else {
    j["line_settings"] = nullptr;
  }
  if (const std::optional<ModemLines>& m = open.lines) {
    j["modem_lines"] = {{"dsr", m->dsr}, {"cts", m->cts}, {"dcd", m->dcd},
                        {"ri", m->ri},   {"dtr", m->dtr}, {"rts", m->rts}};
  } else {
    j["modem_lines"] = nullptr;
  }
  // The "after" counts are reported only beside "before" ones; with no "before" the whole member
  // is null.
  if (open.errors_before) {
    j["error_counters"] = {
        {"before", CountsJson(*open.errors_before)},
        {"after", open.errors_after ? CountsJson(*open.errors_after) : Json(nullptr)}};
  } else {
    j["error_counters"] = nullptr;
  }
}

Json AnswersJson(const AnswerOutcome& outcome) {
  // Both outcome.frequency and Refused::index select from these five names, so an index must stay
  // below 5.
  constexpr const char* kNames[5] = {"F1", "F2", "F3", "F4", "sync"};
  Json j;
  j["complete"] = outcome.Complete();
  j["frequencies"] = Json::array();
  for (std::size_t i = 0; i < 5; ++i) {
    if (outcome.frequency[i]) j["frequencies"].push_back(kNames[i]);
  }
  j["label"] = outcome.label;
  j["battery"] = outcome.battery;
  j["refused"] = Json::array();
  // Only the first refused_count entries of refused are filled.
  for (uint8_t i = 0; i < outcome.refused_count; ++i) {
    const AnswerOutcome::Refused& r = outcome.refused[i];
    j["refused"].push_back(
        {{"frequency", kNames[r.index]},
         {"reason", r.why == Refusal::kChecksum ? "bad checksum" : "bad generator number"}});
  }
  j["outcome"] = OrNull(DescribeOutcome(outcome));
  return j;
}

Json CheckJson(const CheckRecord& c) {
  if (!c.ran) return nullptr;
  Json j;
  j["sent"] = Hex(c.sent);
  j["received"] = Hex(c.received);
  j["received_ms"] = c.received_ms;
  j["after_read"] = Hex(c.after);
  j["after_read_ms"] = c.after_ms;
  j["read_ended_ms"] = c.read_ended_ms;
  // To a tenth of a millisecond: the times measured are whole milliseconds.
  const auto tenths = [](double ms) { return std::round(ms * 10) / 10; };
  // "first" is the line time for the sent bytes plus one reply byte, "reply" for the sent bytes
  // plus a whole reply; tenths rounds, e.g. 3.14159 ms gives 3.1.
  j["line_needs_ms"] = {{"first", tenths(LineTimeMs(c.sent.size() + 1))},
                        {"reply", tenths(LineTimeMs(c.sent.size() + kReplySize))}};
  j["failure"] = OrNull(c.failure);
  j["answers"] = c.outcome ? AnswersJson(*c.outcome) : Json(nullptr);
  return j;
}

Json FindingJson(const Finding& f) {
  Json j;
  j["finding"] = std::string(FindingId(f.kind));
  j["text"] = f.text;
  // Each optional member is written only when set, so an unset one is an absent key rather than
  // null.
  if (!f.generators.empty()) j["generators"] = f.generators;
  if (f.bytes) j["bytes"] = *f.bytes;
  if (f.charge) j["charge"] = *f.charge;
  if (f.damaged) j["damaged"] = *f.damaged;
  if (f.late_ms) j["late_ms"] = *f.late_ms;
  if (f.errors) j["errors"] = *f.errors;
  if (f.reply) j["reply"] = *f.reply;
  return j;
}

}  // namespace

std::string DiagnosisJson(const Diagnosis& diagnosis, int status) {
  const DiagnosisInput& input = diagnosis.Input();
  Json j;
  j["format"] = 1;
  j["port"] = diagnosis.PortName();
  j["mapping"] = MappingJson(input.port);
  j["device"] = DeviceJson(input.device);
  j["open"] = OpenJson(input);
  DriverJson(input.open, j);
  j["check"] = CheckJson(input.check);
  j["checks"] = Json::array();
  for (const CheckLine& line : diagnosis.Checks()) {
    j["checks"].push_back({{"check", line.name}, {"text", line.text}, {"more", line.more}});
  }
  j["findings"] = Json::array();
  for (const Finding& f : diagnosis.Result().findings) j["findings"].push_back(FindingJson(f));
  const Verdict& v = diagnosis.Result().verdict;
  j["verdict"] = {
      {"finding", std::string(FindingId(v.kind))}, {"cause", v.cause}, {"advice", v.advice}};
  j["status"] = status;
  // Indent of two spaces; the replace handler swaps invalid UTF-8 (from device names or facts) for
  // a replacement character instead of throwing.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

int RunDiagnose(const Invocation& inv, const std::string& port, const DeviceTree& tree,
                std::ostream& out, std::ostream& err) {
  SteadyClock clock;
  PosixSerialPort serial(clock, tree);
  Trace trace(clock);
  const UdevDeviceFacts facts;
  Diagnosis diagnosis(port, tree, serial, clock, trace, &facts);
  // A null stream for --json keeps the check lines out of the output, leaving only the object.
  ShownDiagnosis shown(diagnosis, inv.json ? nullptr : &out);
  if (!inv.json) out << DiagnosisHeading(port);
  // Show right after Begin prints any line Begin produced before the loop starts.
  diagnosis.Begin();
  shown.Show();
  LoopMember* const members[] = {&shown};
  RunLoop(members, clock);
  // Catches lines added after the loop's last Step.
  shown.Show();

  // The status is taken before the interrupt check, so the JSON carries the Check's status even
  // when the process returns 128 + N.
  const int status = StatusOf(diagnosis.Exchange());
  if (inv.json) {
    out << DiagnosisJson(diagnosis, status);
  } else {
    out << FormatConclusion(diagnosis.Result());
  }
  if (inv.trace) err << trace.TextUtf8();
  // An interrupt overrides the status: the message goes to err and the exit code is 128 plus the
  // signal number.
  if (Interrupted()) {
    err << "krt01: interrupted; the port was closed\n";
    return 128 + InterruptSignal();
  }
  return status;
}

}  // namespace krt::cli
