#include "cli/commands.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/apply.h"
#include "cli/diagnose.h"
#include "cli/find.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/values.h"
#include "config/settings_file.h"
#include "link/port_text.h"
#include "link/ports.h"
#include "link/udev_device_facts.h"
#include "protocol/answer.h"
#include "protocol/editing.h"
#include "protocol/fields.h"

namespace krt::cli {
namespace {

int UsageError(std::ostream& err, const std::string& message) {
  err << "krt01: " << message << '\n';
  return kExitUsage;
}

// A signal stops the run where it is noticed: after the exchange under way, with the port
// closed, or after the settings file was read (a wait on standard input ends at the signal).
// Thrown to Run(), which alone turns it into the status.
struct Stopped {
  const char* what_is_left;  // "the port was closed"
};

// Runs one exchange of the command; a signal that came during it stops the run there.
Exchange RunUnlessStopped(Session& session, Command command, const config::FieldTexts& texts = {}) {
  Exchange exchange = session.Run(command, texts);
  if (Interrupted()) throw Stopped{"the port was closed"};
  return exchange;
}

int RunPorts(const Invocation& inv, const DeviceTree& tree, std::ostream& out) {
  const UdevDeviceFacts facts;
  const PortsReport report = ListPorts(tree, &facts);
  out << (inv.json ? PortsJson(report) : FormatPorts(report));
  return kExitDone;
}

// A generator can report a level code outside 10-71, which the window shows as a level no
// code of the settings message carries (code 255 as 256,8). A file states what was read, and
// no level a file can hold is that: the level becomes unknown in `read`, with a line on `err`
// that names it as shown and its code.
void UnknownLevelOutsideItsCodes(config::FieldTexts& read, std::ostream& err) {
  std::optional<std::string>& level = read.field[kFieldLevel];
  if (!level || NormaliseFieldText(*level, kFieldLevel) == *level) return;
  // CodeToLevel gives each code a level of its own, so the text names one code.
  std::string code;
  for (unsigned c = 0; c <= 0xFF && code.empty(); ++c) {
    if (FormatLevel(CodeToLevel(static_cast<uint8_t>(c))) == *level) {
      code = " (code " + std::to_string(c) + ")";
    }
  }
  err << "krt01: level: the generator reported " << ShownText(kFieldLevel, *level) << code
      << ", which is none of its levels " << ShownText(kFieldLevel, FormatLevel(kLevelMin))
      << " to " << WithSeparator(FormatLevel(kLevelMax)) << "; written as null\n";
  level.reset();
}

int RunCheck(const Invocation& inv, const std::string& port, const DeviceTree& tree,
             std::ostream& out, std::ostream& err) {
  Session session(port, tree, err, inv.trace);
  const Exchange check = RunUnlessStopped(session, Command::kQuery);
  session.Report(check, true, true);
  if (check.result.port_error) return kExitPort;
  if (!inv.json) {
    out << FormatListing(check.texts);
    return StatusOf(check);
  }
  config::FieldTexts read = check.texts;
  UnknownLevelOutsideItsCodes(read, err);
  const config::SettingsFromFields values = config::SettingsFromFieldTexts(read);
  for (const std::string& note : values.notes) err << "krt01: " << note << '\n';
  const config::Result<std::string> file = config::FormatSettingsFile(values.settings);
  if (!file) {
    err << "krt01: " << file.error.message << '\n';
    return kExitIncomplete;
  }
  out << *file.value;
  return StatusOf(check);
}

int RunWrite(Write write, const Invocation& inv, const std::string& port, const DeviceTree& tree,
             std::ostream& err) {
  std::optional<config::Settings> file;
  if (inv.from) {
    config::Result<config::Settings> read = ReadSettingsFileNamed(*inv.from);
    // A signal cuts a wait on standard input short, which reads as a failure of its own.
    if (Interrupted()) throw Stopped{"nothing was sent"};
    if (!read) return UsageError(err, read.error.message);
    file = std::move(read.value);
  }
  config::Result<GivenValues> given = GatherValues(write, inv, file ? &*file : nullptr);
  if (!given) return UsageError(err, given.error.message);
  config::FieldTexts texts = given.value->texts;
  const std::vector<std::string> not_given = MissingValues(write, texts);
  if (write == Write::kSettings && not_given.size() == MissingValues(write, {}).size()) {
    return UsageError(err,
                      "set: nothing to set; give --f1 ... --f4, --level, --mode, --label, or "
                      "--from a file with any of them");
  }
  if (write == Write::kNumber && !texts.field[kFieldNumber]) {
    return UsageError(err, "number: no generator number; give N (1-8), or --from a file with one");
  }
  for (const std::string& change : given.value->changes) err << "krt01: " << change << '\n';

  Session session(port, tree, err, inv.trace);
  if (!not_given.empty()) {
    const Exchange check = RunUnlessStopped(session, Command::kQuery);
    std::vector<std::string> kept_changes;
    texts = FillFrom(write, std::move(texts), check.texts, &kept_changes);
    const std::vector<std::string> missing = MissingValues(write, texts);
    session.Report(check, !missing.empty(), true);
    // Values read through a port that failed on the way are not trusted to be written back.
    if (const int status = StatusOf(check); status == kExitPort) return status;
    if (!missing.empty()) {
      err << "krt01: nothing written: " << JoinedList(missing)
          << (missing.size() == 1 ? " was" : " were")
          << " neither given nor read from the generator\n";
      return check.result.answers->Empty() ? kExitNoAnswer : kExitIncomplete;
    }
    for (const std::string& change : kept_changes) err << "krt01: " << change << '\n';
  }

  const Exchange written = RunUnlessStopped(
      session, write == Write::kSettings ? Command::kSettings : Command::kNumber, texts);
  session.Report(written, true);
  if (const int status = StatusOf(written); status != kExitDone) return status;
  if (!inv.verify) return kExitDone;

  const Exchange check = RunUnlessStopped(session, Command::kQuery);
  const Comparison comparison = CompareReadBack(write, texts, check.texts);
  session.Report(check, !comparison.unread.empty(), true);
  if (const int status = StatusOf(check); status == kExitPort) return status;
  // Named by the port, as the exchange's own lines are.
  const std::string verify = "krt01: " + PrintablePath(port) + ": verify: ";
  for (const std::string& difference : comparison.differences) {
    err << verify << difference << '\n';
  }
  if (!comparison.unread.empty()) {
    err << verify << JoinedList(comparison.unread) << " not read back\n";
  }
  if (!comparison.differences.empty()) return kExitDifference;
  if (!comparison.unread.empty()) {
    return check.result.answers->Empty() ? kExitNoAnswer : kExitIncomplete;
  }
  return kExitDone;
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const DeviceTree& tree) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv, out, err);
  if (!parsed.invocation) return parsed.status;
  const Invocation& inv = *parsed.invocation;
  if (inv.subcommand == Subcommand::kPorts) return RunPorts(inv, tree, out);
  if (inv.subcommand == Subcommand::kApply) return RunApply(inv, tree, out, err);
  if (inv.subcommand == Subcommand::kFind) return RunFind(inv, tree, out, err);

  const config::Result<std::string> port = PortFromOption(inv.port);
  if (!port) return UsageError(err, port.error.message);
  try {
    switch (inv.subcommand) {
      case Subcommand::kCheck:
        return RunCheck(inv, *port.value, tree, out, err);
      case Subcommand::kSet:
        return RunWrite(Write::kSettings, inv, *port.value, tree, err);
      case Subcommand::kNumber:
        return RunWrite(Write::kNumber, inv, *port.value, tree, err);
      case Subcommand::kDiagnose:
        return RunDiagnose(inv, *port.value, tree, out, err);
      case Subcommand::kPorts:
      case Subcommand::kApply:
      case Subcommand::kFind:
        break;
    }
  } catch (const Stopped& stopped) {
    err << "krt01: interrupted; " << stopped.what_is_left << '\n';
    return 128 + InterruptSignal();
  }
  return kExitUsage;
}

}  // namespace

int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
         const DeviceTree& tree) {
  SetDecimalSeparator(LocaleDecimalSeparator());
  const int status = Run(argc, argv, out, err, tree);
  // A listing or a settings file that did not reach its file is no success (a full disk, a
  // closed pipe).
  if (!out.flush()) {
    err << "krt01: standard output could not be written\n";
    return status == kExitDone ? kExitUsage : status;
  }
  return status;
}

}  // namespace krt::cli
