/*
 * Gathers what can be learned about each COM mapping's device without opening an idle one, and
 * turns the result into console lines and tooltips. Describe resolves and stats every mapped
 * device once, then scans for openers of all devices in one pass and reads the locks file once
 * before filling each PortStatus. A holder is looked for in a fixed order: a UUCP lock file, then
 * a file lock, then exclusive mode, and exclusive mode only when some process is already seen with
 * the device open. PortLineParts feeds both PortLine and PortTooltip, so the line and the tooltip
 * carry the same facts.
 */
#include "link/ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "link/port_text.h"
#include "link/posix_serial_port.h"
#include "link/proc_view.h"
#include "link/uucp_lock.h"

namespace krt {
namespace {

namespace fs = std::filesystem;

// Byte limit for each USB string and driver name shown; paths use kMaxShownPathBytes instead.
constexpr std::size_t kMaxShownFact = 64;

// What is looked up once per mapped device.
struct Device {
  std::string path;
  std::string resolved;  // empty when the path leads nowhere
  // Empty when stat() fails; then neither lock search has device numbers or an inode to match, and
  // both report no holder.
  std::optional<struct stat> info;
};

// The first link in directory order whose resolved target equals `resolved`; a missing by-id
// directory sets `error`, the loop runs zero times and the result is empty.
std::string ByIdLink(const DeviceTree& tree, const std::string& resolved) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(tree.dev_dir + "/serial/by-id", error)) {
    const std::string link = entry.path().string();
    if (ResolvedPath(link) == resolved) return link;
  }
  return {};
}

std::string LockFileHolder(const DeviceTree& tree, const Device& device) {
  std::optional<DeviceNumbers> numbers;
  // Lock names by major and minor number are only asked for when stat() showed a character device.
  if (device.info && S_ISCHR(device.info->st_mode)) {
    numbers = DeviceNumbers{major(device.info->st_rdev), minor(device.info->st_rdev)};
  }
  const LockNames names = LockFileNames(device.path, device.resolved, numbers);
  const std::optional<LockHolder> holder = FindLockHolder(tree.lock_dirs, names.checked, false);
  if (!holder) return {};
  return "lock file " + PrintablePath(holder->file) + " of " +
         DescribeProcess(tree.proc_dir, holder->pid);
}

std::string FileLockHolder(const DeviceTree& tree, const Device& device,
                           const std::vector<FileLockEntry>& locks) {
  if (!device.info) return {};
  const std::vector<int> takers = FileLockTakers(locks, device.info->st_dev, device.info->st_ino);
  if (takers.empty()) return {};
  // The taker may have ended and left the lock to a child; then who holds it is not known.
  for (int pid : takers) {
    // The first taker still alive is named; when none is alive the generic phrase below is used.
    if (ProcessExists(tree.proc_dir, pid))
      return "locked by " + DescribeProcess(tree.proc_dir, pid);
  }
  return "locked by another program";
}

// Empty parts are skipped so an absent fact leaves no stray separator: {"", "serial A5",
// "ftdi_sio"} joined with ", " gives "serial A5, ftdi_sio".
std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

std::string Shown(const std::string& fact) {
  return PrintableText(fact, kMaxShownFact);
}

}  // namespace

std::string FactsText(const DeviceFacts& f) {
  // The ids are dropped only when both are empty: vendor "0403" with no product id gives "0403:".
  const std::string ids = f.vendor_id.empty() && f.product_id.empty()
                              ? ""
                              : Shown(f.vendor_id) + ":" + Shown(f.product_id);
  const std::string serial = f.serial.empty() ? "" : "serial " + Shown(f.serial);
  const std::string details = Join({ids, serial, Shown(f.driver)}, ", ");
  // The manufacturer stands in for a missing product; with no name the details stand alone, with
  // no details the name does.
  const std::string name = Shown(f.product.empty() ? f.manufacturer : f.product);
  if (name.empty()) return details;
  return details.empty() ? name : name + " (" + details + ")";
}

namespace {

// PortLine's parts, the device first; PortLine joins them with "; ".
std::vector<std::string> PortLineParts(const PortStatus& port) {
  const ComMapping& mapping = port.mapping;
  std::string line = mapping.com_name + ": ";
  // A mapping without a device ends here, so it never gets console, busy or opener parts.
  if (!mapping.device) return {line + "no device"};
  line += PrintablePath(*mapping.device);
  if (mapping.from_environment) line += " (KRT01_" + mapping.com_name + ")";

  if (const std::string facts = FactsText(port.facts); !facts.empty()) line += " — " + facts;

  std::vector<std::string> parts = {line};
  if (port.console) parts.push_back("kernel console");
  // Busy takes the place of the opener list, since the exclusive-mode phrase already lists the
  // openers.
  if (!port.busy.empty()) {
    parts.push_back("busy: " + port.busy);
  } else if (!port.open_in.empty()) {
    parts.push_back("open in " + Join(port.open_in, ", "));
  }
  return parts;
}

}  // namespace

namespace {

// DescribePorts with the active consoles already read.
std::vector<PortStatus> Describe(const DeviceTree& tree, const std::vector<ComMapping>& mappings,
                                 const DeviceFactsSource* facts,
                                 const std::vector<std::string>& consoles) {
  // `devices` runs parallel to `mappings`; an unmapped entry keeps an empty path and resolved
  // path.
  std::vector<Device> devices;
  for (const ComMapping& mapping : mappings) {
    Device device;
    if (mapping.device) {
      device.path = *mapping.device;
      device.resolved = ResolvedPath(device.path);
      struct stat info {};
      if (::stat(device.path.c_str(), &info) == 0) device.info = info;
    }
    devices.push_back(std::move(device));
  }
  std::vector<std::string> resolved;
  for (const Device& device : devices) resolved.push_back(device.resolved);
  // openers[i] belongs to resolved[i], found in one scan of <proc_dir>.
  const std::vector<std::vector<int>> openers = ProcessesWithOpen(tree.proc_dir, resolved);
  const std::vector<FileLockEntry> locks = ReadProcLocks(tree.proc_dir);

  std::vector<PortStatus> ports;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    PortStatus port;
    port.mapping = mappings[i];
    const Device& device = devices[i];
    if (port.mapping.device) {
      if (!device.resolved.empty()) {
        port.by_id = ByIdLink(tree, device.resolved);
        // Consoles are matched by the resolved file name, so "/dev/ttyS0" is compared as "ttyS0".
        const std::string name = fs::path(device.resolved).filename().string();
        port.console = std::find(consoles.begin(), consoles.end(), name) != consoles.end();
      }
      if (facts) port.facts = facts->Lookup(device.path);
      for (int pid : openers[i]) port.open_in.push_back(DescribeProcess(tree.proc_dir, pid));
      port.busy = LockFileHolder(tree, device);
      if (port.busy.empty()) port.busy = FileLockHolder(tree, device, locks);
      // TerminalExclusive opens the device, so it is reached only when someone already has it
      // open; an unknown answer counts as not exclusive.
      if (port.busy.empty() && !port.open_in.empty() &&
          TerminalExclusive(device.path).value_or(false)) {
        port.busy = "exclusive mode, open in " + Join(port.open_in, ", ");
      }
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace

std::vector<PortStatus> DescribePorts(const DeviceTree& tree,
                                      const std::vector<ComMapping>& mappings,
                                      const DeviceFactsSource* facts) {
  // DescribePorts reads the active consoles itself, while ListPorts takes them from
  // DescribeComNames.
  return Describe(tree, mappings, facts, ActiveConsoles(tree));
}

PortsReport ListPorts(const DeviceTree& tree, const DeviceFactsSource* facts) {
  const ComMap map = DescribeComNames(tree);
  return {Describe(tree, map.ports, facts, map.consoles), map.skipped};
}

std::string PortLine(const PortStatus& port) {
  return Join(PortLineParts(port), "; ");
}

std::vector<std::string> PortTooltip(const PortsReport& report, std::size_t index) {
  if (index >= report.ports.size()) return {};
  std::vector<std::string> tip = PortLineParts(report.ports[index]);
  if (!report.ports[index].by_id.empty()) {
    tip.push_back("by-id: " + PrintablePath(report.ports[index].by_id));
  }
  // Skipped devices concern only the automatic numbering, so a port set from the environment, or a
  // report with nothing skipped, ends here.
  if (report.ports[index].mapping.from_environment || report.skipped.empty()) return tip;
  std::vector<std::string> skipped;
  for (const SkippedDevice& device : report.skipped) {
    skipped.push_back(PrintablePath(device.path) + " (" + device.reason + ")");
  }
  tip.push_back("skipped: " + Join(skipped, ", "));
  return tip;
}

std::string FormatPorts(const PortsReport& report) {
  std::string text;
  for (const PortStatus& port : report.ports) {
    text += PortLine(port) + "\n";
    // The by-id line is indented under its port line and written only when a link was found.
    if (!port.by_id.empty()) text += "      by-id: " + PrintablePath(port.by_id) + "\n";
  }
  for (const SkippedDevice& device : report.skipped) {
    text += "skipped: " + PrintablePath(device.path) + " (" + device.reason + ")\n";
  }
  return text;
}

}  // namespace krt
