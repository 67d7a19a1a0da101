#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/spawn.h"

namespace krt::testing {

// How long the emulator may take on a loaded machine to print its path, make its link, or log
// what a test waits for.
inline constexpr auto kEmulatorStartBound = std::chrono::seconds(5);

// The emulator program (`program`, normally krt01-sim) as a child with `args`, started by
// Spawn (tests/support/spawn.h). Its first line on standard output is the pty's path, read
// within kEmulatorStartBound; its standard error goes to the file `log_path`, read back by
// Log(). path() is empty when it did not start or print its path. With `ptys` above 1 (for
// --generators), as many lines are read, paths() holding them in order. Always stopped
// (SIGTERM) and reaped by the destructor.
class Emulator {
 public:
  Emulator(const std::string& program, std::vector<std::string> args, const std::string& log_path,
           std::size_t ptys = 1)
      : log_path_(log_path) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    ChildStreams streams;
    streams.out_fd = out[1];
    streams.err = log_path;
    pid_ = Spawn(program, args, {}, streams);
    close(out[1]);
    for (std::size_t i = 0; pid_ > 0 && i < ptys; ++i) paths_.push_back(ReadLine(out[0]));
    if (!paths_.empty()) path_ = paths_.front();
    close(out[0]);
  }
  ~Emulator() { Stop(); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  const std::string& path() const { return path_; }
  const std::vector<std::string>& paths() const { return paths_; }
  // What it has written to its standard error so far.
  std::string Log() const { return ReadText(log_path_); }
  // Waits up to kEmulatorStartBound for its standard error to hold `text`.
  bool WaitForLog(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + kEmulatorStartBound;
    while (Log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The wait status once it has ended, -1 before.
  int status() const { return status_; }

  // Asks it to stop (SIGTERM) and waits; returns the wait status, or the earlier one (-1 if
  // it never ran) when it was gone already.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    return Reap();
  }
  // Waits until `link` points at the pty (a stale link may stand there until then).
  bool LinkAppears(const std::string& link) const {
    const auto until = std::chrono::steady_clock::now() + kEmulatorStartBound;
    std::error_code ignored;
    while (std::filesystem::read_symlink(link, ignored) != path_) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits up to `bound` for it to end on its own.
  bool EndsWithin(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = status;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid_ <= 0;
  }

 private:
  static std::string ReadLine(int fd) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + kEmulatorStartBound;
    char c = 0;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  int Reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = status;
    return status;
  }

  std::string log_path_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string path_;
  std::vector<std::string> paths_;
};

}  // namespace krt::testing
