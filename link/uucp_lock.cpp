#include "link/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/com_names.h"

namespace krt {
namespace {

constexpr std::string_view kDevPrefix = "/dev/";
constexpr std::size_t kMaxFileName = NAME_MAX;

std::string NameFor(std::string_view path) {
  if (path.substr(0, kDevPrefix.size()) == kDevPrefix) path.remove_prefix(kDevPrefix.size());
  std::string name = "LCK.." + std::string(path);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// The first line of the file, enough for any pid; nothing when it cannot be read.
std::optional<std::string> ReadLockFile(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// A process we may not signal (EPERM) is alive all the same.
bool Alive(int pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The lock folders, each once: /var/lock is often a link to /run/lock.
std::vector<std::string> DistinctDirs(const std::vector<std::string>& dirs) {
  std::vector<std::string> distinct;
  std::vector<std::string> seen;
  for (const std::string& dir : dirs) {
    std::string resolved = ResolvedPath(dir);
    if (resolved.empty()) continue;
    bool known = false;
    for (const std::string& s : seen) known = known || s == resolved;
    if (known) continue;
    seen.push_back(std::move(resolved));
    distinct.push_back(dir);
  }
  return distinct;
}

enum class Placed { kTaken, kExists, kNoFolder };

// Writes the lock under a temporary name and links it into place, so that no other program
// ever reads a half-written file; link() fails when the name exists, which makes taking the
// lock atomic.
Placed PlaceLockFile(const std::string& dir, const std::string& file) {
  std::string temp = dir + "/LTMP.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Placed::kNoFolder;
  const std::string content = LockFileContent(static_cast<int>(::getpid()));
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // Readable by all: other programs read the pid to see whether the lock is stale.
  ::fchmod(fd, 0644);
  ::close(fd);
  Placed placed = Placed::kNoFolder;
  if (written) {
    if (::link(temp.c_str(), file.c_str()) == 0) {
      placed = Placed::kTaken;
    } else if (errno == EEXIST) {
      placed = Placed::kExists;
    }
  }
  ::unlink(temp.c_str());
  return placed;
}

}  // namespace

LockNames LockFileNames(std::string_view path, std::string_view resolved,
                        std::optional<DeviceNumbers> numbers) {
  if (resolved.empty()) resolved = path;
  LockNames names;
  const std::string own = NameFor(resolved);
  if (own.size() <= kMaxFileName) {
    names.own = own;
    names.checked.push_back(own);
  }
  const std::string given = NameFor(path);
  if (given != own && given.size() <= kMaxFileName) names.checked.push_back(given);
  if (numbers) {
    char svr4[32];
    std::snprintf(svr4, sizeof svr4, "LCK.%03u.%03u", numbers->major, numbers->minor);
    names.checked.emplace_back(svr4);
  }
  return names;
}

std::optional<int> ParseLockPid(std::string_view content) {
  // A binary pid below 2^24 has a zero byte, which no text lock file holds.
  if (content.size() == sizeof(int32_t) && content.find('\0') != std::string_view::npos) {
    int32_t binary = 0;
    std::memcpy(&binary, content.data(), sizeof binary);
    if (binary < 1) return std::nullopt;
    return binary;
  }
  std::size_t i = 0;
  while (i < content.size() && content[i] == ' ') ++i;
  long long pid = 0;
  std::size_t digits = 0;
  while (i < content.size() && content[i] >= '0' && content[i] <= '9' && digits <= 10) {
    pid = pid * 10 + (content[i] - '0');
    ++i;
    ++digits;
  }
  const bool ended = i == content.size() || content[i] == '\n' || content[i] == ' ';
  if (digits == 0 || !ended || pid < 1 || pid > INT_MAX) return std::nullopt;
  return static_cast<int>(pid);
}

std::string LockFileContent(int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  return text;
}

std::optional<LockHolder> FindLockHolder(const std::vector<std::string>& dirs,
                                         const std::vector<std::string>& names, bool remove_stale) {
  const int self = static_cast<int>(::getpid());
  for (const std::string& dir : DistinctDirs(dirs)) {
    for (const std::string& name : names) {
      const std::string file = dir + "/" + name;
      const std::optional<std::string> content = ReadLockFile(file);
      if (!content) continue;
      const std::optional<int> pid = ParseLockPid(*content);
      // A file without a pid may be another program's, caught between creating and writing
      // it: it is left alone.
      if (!pid || *pid == self) continue;
      if (Alive(*pid)) return LockHolder{file, *pid};
      if (remove_stale) ::unlink(file.c_str());
    }
  }
  return std::nullopt;
}

std::optional<LockHolder> UucpLock::Acquire(const std::vector<std::string>& dirs,
                                            const LockNames& names) {
  Release();
  if (std::optional<LockHolder> holder = FindLockHolder(dirs, names.checked, true)) {
    return holder;
  }
  if (names.own.empty()) return std::nullopt;
  for (const std::string& dir : DistinctDirs(dirs)) {
    const std::string file = dir + "/" + names.own;
    const Placed placed = PlaceLockFile(dir, file);
    if (placed == Placed::kTaken) {
      path_ = file;
      return std::nullopt;
    }
    if (placed == Placed::kExists) {
      // Someone took it between the look and the link, or a file without a live pid sits
      // there; only a live holder refuses the port.
      return FindLockHolder({dir}, {names.own}, false);
    }
  }
  return std::nullopt;
}

void UucpLock::Release() {
  if (path_.empty()) return;
  const std::optional<std::string> content = ReadLockFile(path_);
  if (content && ParseLockPid(*content) == static_cast<int>(::getpid())) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace krt
