#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/find.h"
#include "cli/generator_job.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/values.h"
#include "link/port_text.h"
#include "link/ports.h"
#include "link/udev_device_facts.h"
#include "protocol/answer.h"

namespace krt::cli {
namespace {

// The devices to ask, in the order they are listed: the devices COM1-COM4 map to (KRT01_COMn
// included, a console too when named there), then every other serial device with hardware
// behind it, consoles left out.
std::vector<ComMapping> Candidates(const DeviceTree& tree) {
  std::vector<ComMapping> candidates;
  std::vector<std::string> seen;
  const auto add = [&](ComMapping mapping) {
    const std::string same = DeviceIdentity(*mapping.device, tree);
    if (std::find(seen.begin(), seen.end(), same) != seen.end()) return;
    seen.push_back(same);
    candidates.push_back(std::move(mapping));
  };
  for (const ComMapping& port : DescribeComNames(tree).ports) {
    if (port.device) add(port);
  }
  for (const std::string& device : ListSerialDevices(tree)) add({"", device, false});
  return candidates;
}

// Why the device is not asked: another program holds it, as the port would refuse it (a lock
// file, an flock, its exclusive mode), or has it open, which may be a session that a query
// would disturb (a terminal program, a getty) - unless a KRT01_COMn names the device, which
// says the user means it. Empty when it may be asked.
std::string InUse(const PortStatus& device) {
  if (!device.busy.empty()) return device.busy;
  if (!device.open_in.empty() && !device.mapping.from_environment) {
    return "open in " + JoinedList(device.open_in);
  }
  return {};
}

std::string DeviceName(const PortStatus& device) {
  std::string name = PrintablePath(*device.mapping.device);
  if (!device.mapping.com_name.empty()) name += " (" + device.mapping.com_name + ")";
  return name;
}

bool NotAsked(const JobOutcome& o) {
  return o.result == JobOutcome::Result::kNotReached ||
         o.result == JobOutcome::Result::kInterrupted;
}

// What answered on a device that was to be asked.
std::string Answered(const JobOutcome& o) {
  if (o.result == JobOutcome::Result::kFailed) return "failed: " + o.reason;
  if (NotAsked(o)) return "not asked: " + o.reason;
  if (!o.check || !o.check->answers || o.check->answers->Empty()) {
    return "no generator (no answer)";
  }
  if (NoAnswerTaken(*o.check->answers)) {
    const unsigned received = o.check->answers->received;
    return "no generator (" + std::to_string(received) + (received == 1 ? " byte" : " bytes") +
           " came back, none a generator's answer)";
  }
  const config::FieldTexts& t = o.read;
  std::vector<std::string> parts;
  if (t.field[kFieldNumber]) parts.push_back("generator " + *t.field[kFieldNumber]);
  if (t.field[kFieldLabel])
    parts.push_back("label " + ShownText(kFieldLabel, *t.field[kFieldLabel]));
  if (t.battery) parts.push_back("battery" + PrintableText(*t.battery, 8));
  std::string said = parts.empty() ? "answers, but no label or battery answer" : JoinedList(parts);
  if (!o.check->answers->Complete()) said += " (" + DescribeOutcome(*o.check->answers) + ")";
  return said;
}

bool FoundGenerator(const JobOutcome& o) {
  return o.result == JobOutcome::Result::kProbed && o.check && o.check->answers &&
         o.check->answers->Complete();
}

std::string ResultName(const JobOutcome* o, const PortStatus& device) {
  if (o == nullptr) return device.busy.empty() ? "in use" : "busy";
  if (o->result == JobOutcome::Result::kFailed) return "failed";
  if (NotAsked(*o)) return "not asked";
  if (FoundGenerator(*o)) return "generator";
  if (o->check && o->check->answers && !NoAnswerTaken(*o->check->answers)) return "incomplete";
  return "no generator";
}

}  // namespace

int RunFind(const Invocation& inv, const DeviceTree& tree, std::ostream& out, std::ostream& err) {
  const UdevDeviceFacts facts;
  const std::vector<PortStatus> devices = DescribePorts(tree, Candidates(tree), &facts);
  const SteadyClock clock;
  std::vector<std::unique_ptr<GeneratorJob>> jobs(devices.size());
  std::vector<LoopMember*> members;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!InUse(devices[i]).empty()) continue;
    JobPlan plan;
    plan.probe = true;
    jobs[i] = std::make_unique<GeneratorJob>(*devices[i].mapping.device, tree, clock,
                                             std::move(plan), InterruptSignal, nullptr);
    members.push_back(jobs[i].get());
  }
  for (const auto& job : jobs) {
    if (job) job->Begin();
  }
  RunLoop(members, clock);

  int found = 0, busy = 0, not_asked = 0;
  int stopped = 0;  // the status of a device a signal kept from being asked
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const PortStatus& device = devices[i];
    const JobOutcome* o = jobs[i] ? &jobs[i]->Outcome() : nullptr;
    const std::string in_use = InUse(device);
    if (o && FoundGenerator(*o)) ++found;
    if (!o) ++busy;
    if (o && NotAsked(*o)) {
      ++not_asked;
      stopped = o->status;
    }
    if (inv.trace && jobs[i]) {
      err << "krt01: trace of " << PrintablePath(*device.mapping.device) << ":\n"
          << jobs[i]->TraceText();
    }
    if (inv.json) {
      out << FindJsonLine(device, ResultName(o, device), o, in_use);
      continue;
    }
    const std::string held = device.busy.empty() ? "in use: " : "busy: ";
    out << DeviceName(device) << ": " << (o ? Answered(*o) : held + in_use + "; not asked") << '\n';
    if (const std::string f = FactsText(device.facts); !f.empty()) out << "    " << f << '\n';
    if (!device.by_id.empty()) out << "    by-id: " << PrintablePath(device.by_id) << '\n';
  }
  // A signal that kept a device from being asked decides the status; one that came once every
  // device had been asked stopped nothing.
  const int status = stopped != 0 ? stopped : found > 0 ? kExitDone : kExitNoAnswer;
  if (inv.json) {
    out << SummaryJsonLine({{"devices", static_cast<int>(devices.size())},
                            {"generators", found},
                            {"busy", busy},
                            {"not_asked", not_asked}},
                           status);
  } else {
    out << "find: " << devices.size() << (devices.size() == 1 ? " device, " : " devices, ") << found
        << (found == 1 ? " generator" : " generators") << " found"
        << (busy > 0 ? ", " + std::to_string(busy) + " busy or in use and not asked" : "")
        << (not_asked > 0 ? ", " + std::to_string(not_asked) + " not asked: interrupted" : "")
        << '\n';
  }
  if (devices.empty()) {
    err << "krt01: no serial device found; a pseudo-terminal or any other device is asked only "
           "when a KRT01_COMn names it (KRT01_COM1=/dev/pts/3 krt01 find)\n";
  }
  return status;
}

}  // namespace krt::cli
