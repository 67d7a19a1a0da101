#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the proc file system tells about other processes: their names and their file locks.
namespace krt {

// A granted lock as /proc/locks lists it: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF".
struct FileLockEntry {
  int pid = 0;             // the holder; -1 for an open-file-description lock
  uint32_t dev_major = 0;  // the file system's device, as st_dev gives it
  uint32_t dev_minor = 0;
  uint64_t inode = 0;
};

// The granted locks of a /proc/locks text. Waiters ("->" lines) and lines that do not read as
// a lock are left out.
std::vector<FileLockEntry> ParseProcLocks(std::string_view text);

// "minicom (pid 1234)", from <proc_dir>/<pid>/comm; "process 1234" when the name is unknown.
std::string DescribeProcess(const std::string& proc_dir, int pid);

}  // namespace krt
