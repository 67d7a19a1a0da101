#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the proc file system tells about other processes: their names, their file locks and
// the files they have open.
namespace krt {

// A granted lock as /proc/locks lists it: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF".
struct FileLockEntry {
  bool flock = false;      // an flock() lock ("FLOCK"), the only kind that keeps flock() out
  int pid = 0;             // the process that took it; -1 for an open-file-description lock
  uint32_t dev_major = 0;  // the file system's device, as st_dev gives it
  uint32_t dev_minor = 0;
  uint64_t inode = 0;
};

// The granted locks of a /proc/locks text. Waiters ("->" lines) and lines that do not read as
// a lock are left out.
std::vector<FileLockEntry> ParseProcLocks(std::string_view text);

// The granted locks in <proc_dir>/locks; none when it cannot be read.
std::vector<FileLockEntry> ReadProcLocks(const std::string& proc_dir);

// The processes that took the flock() locks on the file with st_dev `dev` and st_ino `inode`, as
// `locks` lists them, each once. A lock outlives its taker in a child it forked, which the
// list does not name.
std::vector<int> FileLockTakers(const std::vector<FileLockEntry>& locks, dev_t dev, ino_t inode);

// <proc_dir>/<pid> is there: the process has not ended (or is a zombie).
bool ProcessExists(const std::string& proc_dir, int pid);

// The pids with a descriptor on each of `resolved` (same order, each list sorted); a
// descriptor's link names the file it has open by its real path. Processes this user may not
// look into are skipped. Plain directory calls: a desktop has thousands of descriptors, and
// this runs on a hover.
std::vector<std::vector<int>> ProcessesWithOpen(const std::string& proc_dir,
                                                const std::vector<std::string>& resolved);

// "minicom (pid 1234)", from <proc_dir>/<pid>/comm; "process 1234" when the name is unknown.
std::string DescribeProcess(const std::string& proc_dir, int pid);

}  // namespace krt
