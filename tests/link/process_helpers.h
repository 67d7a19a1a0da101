#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>

namespace krt::testing {

// A child process that stays alive, doing nothing, until the object goes.
class LiveChild {
 public:
  LiveChild() {
    if (::pipe(pipe_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_[1]);
      char byte;
      (void)!::read(pipe_[0], &byte, 1);
      ::_exit(0);
    }
    ::close(pipe_[0]);
  }
  ~LiveChild() {
    ::close(pipe_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;

  int pid() const { return static_cast<int>(pid_); }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// The pid of a child that has exited and been reaped: no process has it (until the kernel
// hands it out again, which takes a full turn of the pid space).
inline int DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<int>(pid);
}

// How many descriptors this process has open, the one that reads /proc/self/fd included, so
// that two counts compare.
inline int CountOpenFds() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{}));
}

}  // namespace krt::testing
