#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "link/com_names.h"
#include "tests/support/temp_dir.h"

namespace krt::testing {

// A /dev, /sys/class/tty, /proc and UUCP lock folder of its own, in a fresh temporary folder
// removed at the end, and an environment of its own (`env`, read through tree.getenv): what
// code that takes a DeviceTree sees instead of the system's. Devices are plain files, so
// nothing here is ever a real port. `tree` points at it all and may be changed by a test
// (a missing dev_dir, other lock folders); the object cannot be copied or moved, since
// tree.getenv reads `env` through it.
class FakeDeviceTree {
 public:
  FakeDeviceTree() {
    Clear();
    tree.dev_dir = Path("dev");
    tree.sys_tty_dir = Path("sys");
    tree.proc_dir = Path("proc");
    tree.lock_dirs = {Path("lock")};
    tree.getenv = [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
  }
  FakeDeviceTree(const FakeDeviceTree&) = delete;
  FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

  // The temporary folder everything is in; empty when it could not be made.
  const std::string& root() const { return root_.path(); }
  // `name` under the fake /dev, /sys/class/tty and so on: Path("dev/ttyS0").
  std::string Path(const std::string& name) const { return root_ / name; }
  std::string Dev(const std::string& name) const { return Path("dev/" + name); }

  // Empties the tree: no device, console, process or lock file; `env` is left alone.
  void Clear() {
    std::error_code ignored;
    for (const char* dir : {"dev", "sys", "proc", "lock"}) {
      std::filesystem::remove_all(Path(dir), ignored);
    }
    for (const char* dir : {"dev/serial/by-id", "sys/console", "proc", "lock"}) {
      std::filesystem::create_directories(Path(dir), ignored);
    }
  }

  // The device /dev/<name>; with a `uart_type` of 0 or more also <sys>/<name>/type holding it
  // (0 is the kernel's "no UART here"), without one no <sys>/<name> at all.
  void AddDevice(const std::string& name, int uart_type = -1) {
    std::ofstream(Dev(name)).put('\n');
    if (uart_type < 0) return;
    std::filesystem::create_directories(Path("sys/" + name));
    std::ofstream(Path("sys/" + name + "/type")) << uart_type << "\n";
  }
  // The active kernel consoles, by device name: "tty0 ttyS0".
  void SetConsoles(const std::string& names) {
    std::ofstream(Path("sys/console/active")) << names << "\n";
  }
  // A process in the fake /proc: its name, and a descriptor open on each of `files`, from 3 up.
  void AddProcess(int pid, const std::string& comm, const std::vector<std::string>& files) {
    const std::string dir = Path("proc/" + std::to_string(pid));
    std::filesystem::create_directories(dir + "/fd");
    std::ofstream(dir + "/comm") << comm << "\n";
    int fd = 3;
    for (const std::string& file : files) {
      std::filesystem::create_symlink(file, dir + "/fd/" + std::to_string(fd++));
    }
  }
  // A line in the fake /proc/locks: `pid` holds an flock on the existing `file`. False when
  // `file` does not exist.
  bool AddFlock(int pid, const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    std::ofstream(Path("proc/locks"), std::ios::app)
        << "1: FLOCK  ADVISORY  WRITE " << pid << " " << std::hex << major(info.st_dev) << ":"
        << minor(info.st_dev) << ":" << std::dec << info.st_ino << " 0 EOF\n";
    return true;
  }

  DeviceTree tree;
  std::map<std::string, std::string> env;

 private:
  TempDir root_;
};

}  // namespace krt::testing
