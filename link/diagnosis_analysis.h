#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/com_names.h"
#include "link/port_text.h"
#include "link/ports.h"
#include "link/serial_port.h"
#include "protocol/answer.h"
#include "protocol/window_ops.h"

// Why a generator is silent: what was seen of the port, the device and one Check, turned into
// findings worded for a field technician and a verdict. Pure: everything here works on the
// snapshots the diagnosis (link/diagnosis.h) took, and touches no device or file.
namespace krt {

// The generator's line: 19200 baud, each byte a start bit, 8 data bits and 2 stop bits.
inline constexpr double kByteTimeMs = 11 * 1000.0 / 19200;
constexpr double LineTimeMs(std::size_t bytes) {
  return static_cast<double>(bytes) * kByteTimeMs;
}

// How much later than the line allows an answer may come before it counts as slow: more than
// a generator's turnaround and an adapter's latency timer left at its usual 16 ms, and far
// less than the 692 ms a Check waits.
inline constexpr double kSlowMarginMs = 100;
// Below this charge the generator may stop answering.
inline constexpr unsigned kLowBatteryPercent = 20;

// What the port name stands for, and why.
struct PortResolution {
  std::string port_name;              // "COM1".."COM4" or a device path, as given
  std::optional<std::string> device;  // the device it stands for; nothing when none
  bool from_environment = false;      // KRT01_COMn named it
  // Where the device's symbolic links lead, when that is another path; empty otherwise.
  std::string resolved;
  // A COM name numbered automatically: the serial devices found, in COM order, and the ones
  // left out.
  std::vector<std::string> found;
  std::vector<SkippedDevice> skipped;
};

// What the system says about the device before it is opened.
struct DeviceSnapshot {
  bool exists = false;
  bool character_device = false;
  PortStatus status;                 // facts, stable name, console mark, holder, openers
  std::optional<FileAccess> access;  // owner, group and mode, when it exists
};

// How the open went and, while the port was open, what the driver reported.
struct OpenSnapshot {
  std::optional<PortError> error;  // nothing: it opened
  UserAccess user;                 // this process's groups and the account's
  std::optional<LineSettingsReadBack> settings;
  std::optional<ModemLines> lines;
  std::optional<LineErrorCounts> errors_before;  // just after the open
  std::optional<LineErrorCounts> errors_after;   // just before the close
};

// The one Check as it went on the line. Times are milliseconds after the request's write
// started.
struct CheckRecord {
  bool ran = false;  // the request was written
  std::vector<uint8_t> sent;
  std::vector<uint8_t> received;  // what the Check's own read took
  std::vector<uint32_t> received_ms;
  std::vector<uint8_t> after;  // what arrived after the Check's read had ended
  std::vector<uint32_t> after_ms;
  uint32_t read_ended_ms = 0;
  std::string failure;                   // an I/O failure met on the way, empty when none
  std::optional<AnswerOutcome> outcome;  // the parser's, of the Check's own bytes
};

struct DiagnosisInput {
  PortResolution port;
  DeviceSnapshot device;
  OpenSnapshot open;
  CheckRecord check;
};

// The patterns the analysis recognises, each a finding of its own.
enum class FindingKind : uint8_t {
  kMissing,          // no device behind the name, or the path does not exist
  kPermission,       // this user may not open the device
  kBusy,             // another program holds it
  kNotSerial,        // the path is no serial device
  kSettingsRefused,  // the device did not take 19200 8N2
  kOpenFailed,       // any other reason the open failed
  kConsole,          // the device is a kernel console
  kLineFailure,      // the line hung up or failed during the Check
  kEcho,             // the request came back at the start of the reply
  kTwoGenerators,    // answers with two different generator numbers
  kNothing,          // nothing at all came back
  kNoFrames,         // bytes, but no answer in them
  kSlow,             // answers much later than the line allows
  kStrayBytes,       // answers, and bytes or damaged answers that belong to none
  kLineErrors,       // the driver counted framing, parity, overrun or break errors
  kIncomplete,       // the Check's answer was not complete
  kDsrLow,           // DSR low, where the driver reports it
  kLowBattery,       // a battery below kLowBatteryPercent
  kComplete,         // every answer of the Check came
};

// The finding's name for programs: "echo", "two_generators", ...
std::string_view FindingId(FindingKind kind);

struct Finding {
  Finding(FindingKind k, std::string t) : kind(k), text(std::move(t)) {}

  FindingKind kind;
  std::string text;  // one line for a field technician
  // What it rests on, for programs; only what the kind has is set.
  std::vector<unsigned> generators;  // kTwoGenerators: the numbers, in the order first seen
  std::optional<unsigned> bytes;     // kEcho: bytes echoed; kStrayBytes, kNoFrames: bytes
  std::optional<unsigned> damaged;   // kStrayBytes: answers damaged on the way
  std::optional<unsigned> charge;    // kLowBattery: percent
  std::optional<unsigned> late_ms;   // kSlow: beyond what the line needs
  std::optional<unsigned> errors;    // kLineErrors: new errors during the Check
  std::optional<bool> reply;         // kEcho: a reply follows the echo
};

// Where this user stands with the device's group.
struct GroupMembership {
  bool group_may_use = false;  // the group has read and write access
  bool in_group = false;       // this process is in it now
  bool joined = false;         // the account is in it in the group database (from the next login)
};
GroupMembership MembershipOf(const FileAccess& file, const UserAccess& user);

// The most likely cause and what to try, in plain words.
struct Verdict {
  FindingKind kind = FindingKind::kComplete;  // the finding it rests on
  std::string cause;
  std::string advice;
};

struct Analysis {
  std::vector<Finding> findings;  // most likely cause first
  Verdict verdict;
};

// Every pattern `input` shows, and the verdict from the most telling one. A port that did not
// open gives its reason; a Check gives what its bytes show: read and what came after the read
// taken together, an echo of the request taken off the front first.
Analysis Analyse(const DiagnosisInput& input);

// A window that shows nothing and has no controls: for parsing a reply again without showing
// it anywhere, and the base of a diagnosis's own window.
class QuietWindow : public WindowOps {
 public:
  std::string FieldText(int) const override { return {}; }
  int PortIndex() const override { return 0; }
  int ModeIndex() const override { return 0; }
  void SetButtonEnabled(CommandButton, bool) override {}
  void SetFieldsEnabled(bool) override {}
  void SetLabelText(std::string_view) override {}
  void SetNumberText(std::string_view) override {}
  void SetChargeText(std::string_view) override {}
  void ShowPortError() override {}

 protected:
  void SetFrequencyText(int, std::string_view) override {}
  void SetLevelText(std::string_view) override {}
  void SelectMode(int) override {}
};

// One check's result as the report shows it: "open: opened ...", with lines that go under it
// (a byte listing).
struct CheckLine {
  std::string name;  // "port", "open", "line settings", ...
  std::string text;
  std::vector<std::string> more;
};

// The checks, in the order the diagnosis completes them: what the name stands for; the
// device; the open; with the port open, the line settings, the modem lines and the error
// counters; after the Check, its bytes and timing, the bytes themselves, the parser's answers
// and the error counters' change.
CheckLine PortCheck(const PortResolution& port);
CheckLine DeviceCheck(const DiagnosisInput& input);
CheckLine OpenCheck(const DiagnosisInput& input);
std::vector<CheckLine> OpenLineChecks(const OpenSnapshot& open);
std::vector<CheckLine> ExchangeChecks(const DiagnosisInput& input);

// "  open:           opened ..." and its further lines, each ending in a newline. Every text
// from the system or the device is made printable where it is put in.
std::string FormatCheckLine(const CheckLine& line);
// "Findings:" with one "  - " line each, then "Verdict: " and "What to try: ".
std::string FormatConclusion(const Analysis& analysis);

}  // namespace krt
