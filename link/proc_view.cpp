/*
 * Finds out from the proc file system who holds a device. ParseProcLocks turns /proc/locks text
 * into granted-lock entries, ReadProcLocks feeds it the file's contents, and FileLockTakers
 * filters those entries down to the flock() takers of one device and inode. ProcessesWithOpen
 * walks the numeric process directories and matches each descriptor's link against the wanted
 * paths, while DescribeProcess and ProcessExists name a pid or tell whether it is still there.
 * Nothing is cached: each call reads /proc afresh, and a file or directory that cannot be opened
 * gives an empty result rather than an error.
 */
#include "link/proc_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "link/port_text.h"

namespace krt {
namespace {

// "fe:01:1234": the device in hexadecimal, the inode in decimal.
bool ParseFileId(const std::string& text, FileLockEntry& entry) {
  std::istringstream in(text);
  char colon1 = 0;
  char colon2 = 0;
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long long inode = 0;
  in >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> inode;
  // The peek rejects trailing text, so "fe:01:12x" fails rather than giving inode 12; "fe:01:1234"
  // gives major 254, minor 1, inode 1234.
  if (!in || colon1 != ':' || colon2 != ':' || in.peek() != EOF) return false;
  entry.dev_major = static_cast<uint32_t>(major);
  entry.dev_minor = static_cast<uint32_t>(minor);
  entry.inode = inode;
  return true;
}

bool AllDigits(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

}  // namespace

std::vector<FileLockEntry> ParseProcLocks(std::string_view text) {
  std::vector<FileLockEntry> locks;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string number;
    std::string type;
    std::string mandatory;
    std::string access;
    std::string pid;
    std::string file;
    words >> number >> type;
    // A blocked waiter's line carries "->" in the type column, so it is dropped before the other
    // columns are read.
    if (type == "->") continue;
    words >> mandatory >> access >> pid >> file;
    // A line with too few words, or whose first word lacks the colon of a lock number, is skipped.
    if (!words || number.empty() || number.back() != ':') continue;
    FileLockEntry entry;
    entry.flock = type == "FLOCK";
    // stoi throws on text with no leading number, and the used-count check rejects partly numeric
    // text such as "12ab", so only a whole integer becomes the pid.
    try {
      std::size_t used = 0;
      entry.pid = std::stoi(pid, &used);
      if (used != pid.size()) continue;
    } catch (const std::exception&) {
      continue;
    }
    if (!ParseFileId(file, entry)) continue;
    locks.push_back(std::move(entry));
  }
  return locks;
}

std::string DescribeProcess(const std::string& proc_dir, int pid) {
  // An unreadable or empty comm file leaves the name empty, and the pid alone then describes the
  // process.
  std::ifstream comm(proc_dir + "/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  if (name.empty()) return "process " + std::to_string(pid);
  return PrintableText(name, 32) + " (pid " + std::to_string(pid) + ")";
}

std::vector<FileLockEntry> ReadProcLocks(const std::string& proc_dir) {
  std::ifstream file(proc_dir + "/locks");
  // A missing file reads as an empty string, which parses to no locks.
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return ParseProcLocks(text);
}

std::vector<int> FileLockTakers(const std::vector<FileLockEntry>& locks, dev_t dev, ino_t inode) {
  std::vector<int> pids;
  for (const FileLockEntry& lock : locks) {
    // The lock line stores the device as two numbers, so st_dev is split with major() and minor()
    // to compare; the find keeps a pid holding several locks on the file from being listed twice.
    if (lock.flock && lock.dev_major == major(dev) && lock.dev_minor == minor(dev) &&
        lock.inode == inode && std::find(pids.begin(), pids.end(), lock.pid) == pids.end()) {
      pids.push_back(lock.pid);
    }
  }
  return pids;
}

bool ProcessExists(const std::string& proc_dir, int pid) {
  // Zero and negative pids, such as the -1 of an open-file-description lock, are answered false
  // without touching the file system.
  return pid > 0 && ::access((proc_dir + "/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

std::vector<std::vector<int>> ProcessesWithOpen(const std::string& proc_dir,
                                                const std::vector<std::string>& resolved) {
  // One list per path, so an unreadable proc_dir still returns as many (empty) lists as were asked
  // for.
  std::vector<std::vector<int>> openers(resolved.size());
  DIR* proc = ::opendir(proc_dir.c_str());
  if (proc == nullptr) return openers;
  while (const dirent* process = ::readdir(proc)) {
    const std::string name = process->d_name;
    // Only numeric entries are processes; "self" and the like are skipped.
    if (!AllDigits(name)) continue;
    const int pid = std::atoi(name.c_str());
    const int fd_dir =
        ::openat(::dirfd(proc), (name + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A process that ended meanwhile, or whose fd directory this user may not open, is skipped.
    if (fd_dir < 0) continue;
    DIR* fds = ::fdopendir(fd_dir);
    // Once fdopendir succeeds the DIR owns fd_dir and closedir closes it; only on failure must it
    // be closed by hand.
    if (fds == nullptr) {
      ::close(fd_dir);
      continue;
    }
    char target[PATH_MAX];
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      // readlinkat writes no terminating null, so the link is taken by the returned length.
      const ssize_t length = ::readlinkat(fd_dir, fd->d_name, target, sizeof target);
      if (length <= 0) continue;
      const std::string_view link(target, static_cast<std::size_t>(length));
      for (std::size_t i = 0; i < resolved.size(); ++i) {
        std::vector<int>& pids = openers[i];
        // An empty path never matches, so a path that could not be resolved gets no openers.
        if (!resolved[i].empty() && link == resolved[i] &&
            std::find(pids.begin(), pids.end(), pid) == pids.end()) {
          pids.push_back(pid);
        }
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  // readdir gives processes in no defined order, hence the sort.
  for (std::vector<int>& pids : openers) std::sort(pids.begin(), pids.end());
  return openers;
}

}  // namespace krt
