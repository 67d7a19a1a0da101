#include "cli/apply.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/generator_job.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/values.h"
#include "config/bench_file.h"
#include "config/settings_file.h"
#include "link/port_text.h"
#include "protocol/answer.h"

namespace krt::cli {
namespace {

// One generator of the run: where it is and what it should hold.
struct Target {
  std::string port;  // as given: "COM2", "/dev/serial/by-id/..."
  config::Settings wanted;
};

// The generators of the file, and what kind of file named them.
struct Targets {
  std::vector<Target> list;
  bool bench = false;
};

// "f1 5.000 → 12.250, label "" → "BENCH 3"".
std::string ChangeList(const std::vector<Difference>& changes) {
  std::string list;
  for (const Difference& d : changes) {
    if (!list.empty()) list += ", ";
    list += std::string(d.kind == kModeKind ? config::kModeKey : config::FieldKey(d.kind)) + " " +
            ShownRead(d) + " → " + ShownWritten(d);
  }
  return list;
}

// " (written: label "" → "BENCH 3")" for what went out before a job stopped short; "" for
// nothing.
std::string Written(const std::vector<Difference>& changes) {
  return changes.empty() ? "" : " (written: " + ChangeList(changes) + ")";
}

// A reason as the rest of a line: "No answer from the generator" -> "no answer from the
// generator".
std::string Sentence(std::string reason) {
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && reason[1] >= 'a' &&
      reason[1] <= 'z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

// "/dev/ttyUSB0: generator 3: changed: f1 5.000 → 12.250".
std::string ResultLine(const GeneratorJob& job) {
  const JobOutcome& o = job.Outcome();
  std::string line = PrintablePath(job.PortName()) + ": ";
  const config::FieldTexts& read = o.read_back ? *o.read_back : o.read;
  if (const auto& number = read.field[kFieldNumber]) line += "generator " + *number + ": ";
  switch (o.result) {
    case JobOutcome::Result::kUnchanged:
      return line + "unchanged";
    case JobOutcome::Result::kChanged:
      return line + "changed: " + ChangeList(o.changes);
    case JobOutcome::Result::kWouldChange:
      return line + "would change: " + ChangeList(o.changes);
    case JobOutcome::Result::kProbed:
      return line + "read";
    case JobOutcome::Result::kFailed:
      // After a write the reason says how far it got, and what went out follows it.
      return line + (o.wrote ? o.reason + Written(o.changes) : "failed: " + Sentence(o.reason)) +
             (o.status == kExitDifference
                  ? ""
                  : " — krt01 diagnose --port " + PrintablePath(job.PortName()) + " for details");
    case JobOutcome::Result::kNotReached:
      return line + "not reached" + (o.reason.empty() ? "" : ": " + o.reason);
    case JobOutcome::Result::kInterrupted:
      return line + o.reason + Written(o.changes);
  }
  return line;
}

// The targets of the file: a bench file's generators, or a settings file's values for every
// --port. Two names for one device would have two exchanges at once on one line, so names that
// resolve to one device are refused.
config::Result<Targets> ReadTargets(const Invocation& inv, const DeviceTree& tree) {
  const std::string shown = *inv.file == "-" ? "standard input" : PrintablePath(*inv.file);
  config::Result<std::string> text =
      config::ReadFileBounded(*inv.file == "-" ? "/dev/stdin" : *inv.file);
  if (!text) return {std::nullopt, {"", shown + ": " + text.error.message}};
  config::Result<config::ApplyFile> file = config::ParseApplyFile(*text.value);
  if (!file) return {std::nullopt, {file.error.key, shown + ": " + file.error.message}};

  Targets targets;
  targets.bench = file.value->bench;
  std::vector<std::pair<std::string, std::string>> devices;  // resolved, as named
  const auto add = [&](const std::string& given, const std::string& where,
                       const config::Settings& wanted) -> std::optional<config::Error> {
    config::Result<std::string> port = PortFromOption(given);
    if (!port) return port.error;
    const std::string same = DeviceIdentity(*port.value, tree);
    for (const auto& [other, named] : devices) {
      if (other == same) {
        return config::Error{"port", where + PrintablePath(given) + " is the device " +
                                         PrintablePath(named) + " names already"};
      }
    }
    devices.emplace_back(same, given);
    targets.list.push_back({*port.value, wanted});
    return std::nullopt;
  };
  if (file.value->bench) {
    if (!inv.ports.empty()) {
      return {std::nullopt,
              {"--port", "--port: " + shown +
                             " is a bench file, which names its "
                             "generators' ports itself"}};
    }
    for (const config::BenchGenerator& g : file.value->generators) {
      const std::string where = shown + ": generator " + std::to_string(g.entry) + ": port: ";
      if (auto error = add(g.port, where, g.wanted)) return {std::nullopt, *error};
    }
    return {std::move(targets), {}};
  }
  if (inv.ports.empty()) {
    return {std::nullopt,
            {"--port", shown + " is a settings file: give the generators' ports "
                               "with --port, or use a bench file"}};
  }
  for (const std::string& given : inv.ports) {
    if (auto error = add(given, "--port: ", file.value->settings)) return {std::nullopt, *error};
  }
  return {std::move(targets), {}};
}

// One line on `err` for each generator number the file gives to more than one generator. Two
// generators on separate ports may well share a number, so the run goes on; but a settings file
// read from one generator (krt01 check --json) carries its number to every port.
void TellSharedNumbers(const Targets& targets, std::ostream& err) {
  std::map<uint32_t, std::vector<std::string>> ports;
  for (const Target& t : targets.list) {
    if (t.wanted.number) ports[*t.wanted.number].push_back(PrintablePath(t.port));
  }
  for (const auto& [number, names] : ports) {
    if (names.size() < 2) continue;
    err << "krt01: number " << number << " would go to "
        << (names.size() == targets.list.size() ? "every generator"
                                                : std::to_string(names.size()) + " generators")
        << ": " << JoinedList(names)
        << (targets.bench ? "; for a number each, give each generator's entry its own \"number\""
                          : "; for a number each, use a bench file with a number per generator")
        << " (docs/bench-file.md)\n";
  }
}

struct Tally {
  int changed = 0, unchanged = 0, would_change = 0, failed = 0, interrupted = 0, not_reached = 0;
  int status = kExitDone;

  void Count(const JobOutcome& o) {
    switch (o.result) {
      case JobOutcome::Result::kChanged:
        ++changed;
        break;
      case JobOutcome::Result::kUnchanged:
      case JobOutcome::Result::kProbed:
        ++unchanged;
        break;
      case JobOutcome::Result::kWouldChange:
        ++would_change;
        break;
      case JobOutcome::Result::kFailed:
        ++failed;
        break;
      case JobOutcome::Result::kInterrupted:
        ++interrupted;
        break;
      case JobOutcome::Result::kNotReached:
        ++not_reached;
        break;
    }
    status = std::max(status, o.status);
  }
};

std::string SummaryLine(std::size_t generators, const Tally& t) {
  std::vector<std::string> parts;
  const auto part = [&parts](int count, const char* what) {
    if (count > 0) parts.push_back(std::to_string(count) + " " + what);
  };
  part(t.changed, "changed");
  part(t.unchanged, "unchanged");
  part(t.would_change, "would change");
  part(t.failed, "failed");
  part(t.interrupted, "interrupted");
  part(t.not_reached, "not reached");
  return "apply: " + std::to_string(generators) +
         (generators == 1 ? " generator: " : " generators: ") + JoinedList(parts);
}

}  // namespace

int RunApply(const Invocation& inv, const DeviceTree& tree, std::ostream& out, std::ostream& err) {
  const config::Result<Targets> targets = ReadTargets(inv, tree);
  if (Interrupted()) {
    err << "krt01: interrupted; nothing was sent\n";
    return 128 + InterruptSignal();
  }
  if (!targets) {
    err << "krt01: " << targets.error.message << '\n';
    return kExitUsage;
  }
  TellSharedNumbers(*targets.value, err);

  const SteadyClock clock;
  Tally tally;
  const auto finished = [&](const GeneratorJob& job) {
    tally.Count(job.Outcome());
    for (const std::string& line : job.Outcome().report) err << "krt01: " << line << '\n';
    if (inv.trace)
      err << "krt01: trace of " << PrintablePath(job.PortName()) << ":\n" << job.TraceText();
    out << (inv.json ? ApplyJsonLine(job) : ResultLine(job) + "\n");
    out.flush();
  };
  std::vector<std::unique_ptr<GeneratorJob>> jobs;
  std::vector<LoopMember*> members;
  for (const Target& target : targets.value->list) {
    JobPlan plan;
    plan.dry_run = inv.dry_run;
    plan.wanted = target.wanted;
    jobs.push_back(std::make_unique<GeneratorJob>(target.port, tree, clock, std::move(plan),
                                                  InterruptSignal, finished));
    members.push_back(jobs.back().get());
  }
  for (const auto& job : jobs) job->Begin();
  RunLoop(members, clock);

  // A signal that stopped a generator short gave it 128 + N, the highest status there is; one
  // that came when nothing was left to start stopped nothing, and the results stand.
  const int status = tally.status;
  if (inv.json) {
    out << SummaryJsonLine({{"generators", static_cast<int>(jobs.size())},
                            {"changed", tally.changed},
                            {"unchanged", tally.unchanged},
                            {"would_change", tally.would_change},
                            {"failed", tally.failed},
                            {"interrupted", tally.interrupted},
                            {"not_reached", tally.not_reached}},
                           status);
  } else {
    out << SummaryLine(jobs.size(), tally) << '\n';
  }
  return status;
}

}  // namespace krt::cli
