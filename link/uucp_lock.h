#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// UUCP lock files: the convention by which terminal programs and serial libraries tell each
// other that a port is taken. A file LCK..<device> in a lock folder (/run/lock, /var/lock)
// holds the pid of the process using the device, as ASCII, ten characters right-aligned and a
// newline. The name is the device path without "/dev/", every '/' replaced by '_'
// (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3, /tmp/link -> LCK.._tmp_link); some
// programs also write LCK.<major>.<minor> with the device numbers in three decimal digits.
namespace krt {

struct DeviceNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
};

struct LockNames {
  // The file this program takes: named after the device the path resolves to, so that a
  // symbolic link (/dev/serial/by-id/...) and the device share one lock. Empty when that name
  // is longer than a file name may be.
  std::string own;
  // Every name another program may have used for the device: `own` first, then the name of
  // the path as given when it differs, then the device-number name when `numbers` is given.
  std::vector<std::string> checked;
};

// The lock file names for the device at `path`, which resolves (through symbolic links) to
// `resolved`; an empty `resolved` is taken as `path`.
LockNames LockFileNames(std::string_view path, std::string_view resolved,
                        std::optional<DeviceNumbers> numbers);

// The pid a lock file holds: ASCII digits after optional blanks, ended by a newline, a blank
// or the end of the file (what follows is not looked at); or, from old writers, a binary int
// in native byte order: exactly four bytes, one of them zero. Nothing for anything else, or a
// pid below 1.
std::optional<int> ParseLockPid(std::string_view content);

// What this program writes into its lock file: "%10d\n".
std::string LockFileContent(int pid);

// A live process holding a lock file for the device.
struct LockHolder {
  std::string file;  // the lock file's path
  int pid = 0;
};

// Looks in each of `dirs` for the files `names`. Returns the first held by a live process
// other than this one. A file whose pid is dead is stale and ignored; with `remove_stale` it
// is also removed where the folder allows. A file that holds no pid, or this process's pid,
// is ignored. Folders that are missing or unreadable are skipped.
std::optional<LockHolder> FindLockHolder(const std::vector<std::string>& dirs,
                                         const std::vector<std::string>& names, bool remove_stale);

// This program's lock file for one device, held from Acquire until Release.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Returns the live holder when another process holds one of `names.checked` in `dirs`
  // (stale files are removed on the way); nothing is taken then. Otherwise takes
  // `names.own` in the first folder of `dirs` that allows it, created whole at once (written
  // under a temporary name, then linked into place), and returns nothing. No folder that
  // allows it, or a leftover file that holds no pid, means the lock is simply not taken.
  std::optional<LockHolder> Acquire(const std::vector<std::string>& dirs, const LockNames& names);

  // Removes the lock file taken, if it still holds this process's pid. Safe at any time.
  void Release();

  // The lock file taken, empty when none is held.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace krt
