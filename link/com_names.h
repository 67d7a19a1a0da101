#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krt {

// Where COM names are looked up, lock files live and processes are seen. Tests point these at
// a fake tree. New members go at the end, so that positional initialisers stay valid.
struct DeviceTree {
  std::string dev_dir = "/dev";
  std::string sys_tty_dir = "/sys/class/tty";
  // Returns the value of an environment variable, or nullptr.
  std::function<const char*(const char*)> getenv = [](const char* name) -> const char* {
    return std::getenv(name);
  };
  // Folders of UUCP lock files (LCK..ttyUSB0), looked at in this order; the port takes its
  // own lock file in the first one it can write to. A missing or read-only folder is skipped.
  std::vector<std::string> lock_dirs = {"/run/lock", "/var/lock"};
  // The proc file system: its locks file and the open descriptors of processes.
  std::string proc_dir = "/proc";
};

constexpr std::size_t kComCount = 4;

// A device the automatic COM numbering passed over, and why ("kernel console").
struct SkippedDevice {
  std::string path;
  std::string reason;
};

// What COM1..COM4 map to at one moment.
struct ComMapping {
  std::string com_name;               // "COM1".."COM4"
  std::optional<std::string> device;  // the device path, nothing when none is behind the name
  bool from_environment = false;      // named by KRT01_COMn rather than numbered automatically
};
struct ComMap {
  std::vector<ComMapping> ports;       // COM1..COM4, in order
  std::vector<SkippedDevice> skipped;  // serial devices left out of the automatic numbering
  std::vector<std::string> consoles;   // the active kernel consoles the numbering went by
};

// `path` with every symbolic link resolved (realpath), empty when it leads nowhere.
std::string ResolvedPath(const std::string& path);

// The kernel's active consoles, by device name ("tty0", "ttyS0"), as listed in
// <sys_tty_dir>/console/active. Empty when that file is missing.
std::vector<std::string> ActiveConsoles(const DeviceTree& tree);

// The serial devices present, in COM order: /dev/ttyUSB*, then /dev/ttyACM*, then the
// /dev/ttyS* with a real UART behind them (the kernel reports a UART type other than 0 in
// <sys_tty_dir>/ttySn/type), each group in numeric order. A device that is an active kernel
// console is left out, and listed in `skipped` when given.
std::vector<std::string> ListSerialDevices(const DeviceTree& tree,
                                           std::vector<SkippedDevice>* skipped = nullptr);

// COM1..COM4 now: COMn is KRT01_COMn when set and not empty (even when it names a console),
// otherwise element n - 1 of ListSerialDevices. The consoles are read once, for both.
ComMap DescribeComNames(const DeviceTree& tree);

// What tells two port names apart as devices: the path `port_name` resolves to (a COM name
// through `tree`, then every link), or the name as given where it leads nowhere. Two names
// with the same identity are one device, which may not have two exchanges at once.
std::string DeviceIdentity(std::string_view port_name, const DeviceTree& tree);

// The device path for "COM1".."COM4", as DescribeComNames maps it; a name that starts with "/"
// is a device path already and comes back as it is. Nothing for an unknown name or a COM
// number with no device behind it.
std::optional<std::string> ResolveComName(std::string_view com_name, const DeviceTree& tree);

}  // namespace krt
