#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <utility>

namespace krt::testing {

// Another process that takes hold of something (a port, a lock, an exclusive open) and keeps
// it while a test looks at what that does to the code under test.
//
// The child is forked; it runs `take` at once and tells the parent whether that worked, which
// the constructor waits for (holds()). Then it does nothing until Release(), which makes it
// run `let_go` and end, or Kill(), which ends it by SIGKILL still holding; the destructor
// releases. Both reap it before they return, so what it held is let go when they do. A child
// whose parent dies is killed (PR_SET_PDEATHSIG), and it leaves by _exit, so that no test
// framework or static destructor runs in it a second time.
//
// `take` and `let_go` run in a fork of a process that may have other threads: keep them to
// system calls and code that takes no lock another thread might have held at the fork.
class HoldingChild {
 public:
  explicit HoldingChild(
      std::function<bool()> take = [] { return true; }, std::function<void()> let_go = [] {}) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    // A socket rather than a pipe, so that telling a child that is gone already raises no
    // SIGPIPE here (MSG_NOSIGNAL).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, release_) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      release_[0] = release_[1] = -1;
      return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      ::close(ready[0]);
      ::close(release_[1]);
      const char ok = take() ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      // One byte lets it go. End of file does too, but only once every copy of the write end
      // is closed, and a sibling forked later holds one.
      char byte;
      (void)!::read(release_[0], &byte, 1);
      let_go();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    release_[0] = -1;
    char ok = 'n';
    holds_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~HoldingChild() { Release(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // `take` returned true in the child.
  bool holds() const { return holds_; }
  // The child's pid while it runs, -1 once it has been reaped or when it never started.
  int pid() const { return static_cast<int>(pid_); }

  // Makes the child run `let_go` and end, and reaps it.
  void Release() {
    if (release_[1] >= 0) {
      (void)!::send(release_[1], "g", 1, MSG_NOSIGNAL);
      ::close(release_[1]);
      release_[1] = -1;
    }
    Reap();
  }
  // Ends the child by SIGKILL, holding what it took, and reaps it.
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Release();
  }

 private:
  void Reap() {
    if (pid_ <= 0) return;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holds_ = false;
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

}  // namespace krt::testing
