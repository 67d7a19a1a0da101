#include "link/com_names.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace krt {
namespace {

struct DeviceGroup {
  std::string_view prefix;
  bool needs_uart;  // only listed when the kernel knows a UART behind it
};

// COM order: USB adapters first, as they are what a generator is usually plugged into, then
// CDC-ACM devices, then on-board ports.
constexpr std::array<DeviceGroup, 3> kGroups = {{
    {"ttyUSB", false},
    {"ttyACM", false},
    {"ttyS", true},
}};

// The number after `prefix` in `name`, or nothing when anything but decimal digits follows
// (ttySAC0 is not a ttyS).
std::optional<unsigned long> DeviceNumber(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return {};
  std::string_view digits = name.substr(prefix.size());
  if (digits.size() > 9) return {};
  unsigned long number = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

// The kernel keeps a ttyS node for every possible on-board port; those with no hardware
// report UART type 0 and would swallow COM numbers.
bool HasUart(const DeviceTree& tree, const std::string& name) {
  std::ifstream type_file(tree.sys_tty_dir + "/" + name + "/type");
  long type = 0;
  if (!(type_file >> type)) return false;
  return type != 0;
}

// ListSerialDevices with the active consoles already read. A console carries the kernel's
// messages and often a login prompt: an exchange would set it to 19200 8N2 raw and talk over
// both.
std::vector<std::string> SerialDevices(const DeviceTree& tree,
                                       const std::vector<std::string>& consoles,
                                       std::vector<SkippedDevice>* skipped) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tree.dev_dir, error)) {
    names.push_back(entry.path().filename().string());
  }

  std::vector<std::string> devices;
  for (const DeviceGroup& group : kGroups) {
    std::vector<std::pair<unsigned long, std::string>> found;
    for (const std::string& name : names) {
      std::optional<unsigned long> number = DeviceNumber(name, group.prefix);
      if (!number) continue;
      if (group.needs_uart && !HasUart(tree, name)) continue;
      found.emplace_back(*number, name);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [number, name] : found) {
      std::string path = tree.dev_dir + "/" + name;
      if (std::find(consoles.begin(), consoles.end(), name) != consoles.end()) {
        if (skipped) skipped->push_back({std::move(path), "kernel console"});
        continue;
      }
      devices.push_back(std::move(path));
    }
  }
  return devices;
}

}  // namespace

std::string ResolvedPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string resolved(real);
  std::free(real);
  return resolved;
}

std::vector<std::string> ActiveConsoles(const DeviceTree& tree) {
  std::ifstream active(tree.sys_tty_dir + "/console/active");
  std::vector<std::string> consoles;
  std::string name;
  while (active >> name) consoles.push_back(name);
  return consoles;
}

std::vector<std::string> ListSerialDevices(const DeviceTree& tree,
                                           std::vector<SkippedDevice>* skipped) {
  return SerialDevices(tree, ActiveConsoles(tree), skipped);
}

ComMap DescribeComNames(const DeviceTree& tree) {
  ComMap map;
  map.consoles = ActiveConsoles(tree);
  const std::vector<std::string> devices = SerialDevices(tree, map.consoles, &map.skipped);
  for (std::size_t index = 0; index < kComCount; ++index) {
    ComMapping port;
    port.com_name = "COM" + std::to_string(index + 1);
    const std::string variable = "KRT01_" + port.com_name;
    const char* mapped = tree.getenv ? tree.getenv(variable.c_str()) : nullptr;
    if (mapped != nullptr && *mapped != '\0') {
      port.device = mapped;
      port.from_environment = true;
    } else if (index < devices.size()) {
      port.device = devices[index];
    }
    map.ports.push_back(std::move(port));
  }
  return map;
}

std::optional<std::string> ResolveComName(std::string_view com_name, const DeviceTree& tree) {
  if (!com_name.empty() && com_name.front() == '/') return std::string(com_name);
  if (com_name.size() != 4 || com_name.substr(0, 3) != "COM") return {};
  const char digit = com_name[3];
  if (digit < '1' || digit > static_cast<char>('0' + kComCount)) return {};
  const std::size_t index = static_cast<std::size_t>(digit - '1');
  return DescribeComNames(tree).ports[index].device;
}

}  // namespace krt

namespace krt {

std::string DeviceIdentity(std::string_view port_name, const DeviceTree& tree) {
  const std::optional<std::string> device = ResolveComName(port_name, tree);
  const std::string resolved = device ? ResolvedPath(*device) : std::string();
  return resolved.empty() ? std::string(port_name) : resolved;
}

}  // namespace krt
