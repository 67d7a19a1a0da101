#include "link/proc_view.h"

#include <fstream>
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
  if (!in || colon1 != ':' || colon2 != ':' || in.peek() != EOF) return false;
  entry.dev_major = static_cast<uint32_t>(major);
  entry.dev_minor = static_cast<uint32_t>(minor);
  entry.inode = inode;
  return true;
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
    if (type == "->") continue;
    words >> mandatory >> access >> pid >> file;
    if (!words || number.empty() || number.back() != ':') continue;
    FileLockEntry entry;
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
  std::ifstream comm(proc_dir + "/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  if (name.empty()) return "process " + std::to_string(pid);
  return PrintableText(name, 32) + " (pid " + std::to_string(pid) + ")";
}

}  // namespace krt
