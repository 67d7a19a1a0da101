#pragma once

// Programs run by a benchmark as a user's shell runs them, one at a time, each to its end:
// standard input /dev/null, standard output and error into memory files that are read after
// the child has been reaped, and the benchmark's environment without any KRT01_COMn, so that
// COM1-COM4 map to nothing set up here and only a port named on the command line can answer.
// Everything here is inline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

extern char** environ;

namespace krt::bench {

// One child process, run to its end.
struct ChildRun {
  double ms = 0;      // from just before the child was started to the return of wait4()
  double cpu_ms = 0;  // its user and system time
  // Its own peak resident set and its anonymous resident memory at exit, in KiB, where
  // RunTraced() measured them; -1 otherwise.
  long peak_kib = -1;
  long anon_kib = -1;
  int status = -1;  // the exit status; -1 when it did not exit
  bool started = false;
  bool stuck = false;
  std::string out;
  std::string err;
};

// "did not start", "exited 3", ...: how a run ended, for a failure message.
inline std::string Ending(const ChildRun& run) {
  if (!run.started) return "did not start";
  if (run.stuck) return "was still running at its time limit";
  return run.status < 0 ? "ended on a signal" : "exited " + std::to_string(run.status);
}

class ChildRunner {
 public:
  // A child still running `stuck_ns` after its start is killed and reported stuck.
  explicit ChildRunner(int64_t stuck_ns)
      : stuck_ns_(stuck_ns),
        out_(memfd_create("bench-out", MFD_CLOEXEC)),
        err_(memfd_create("bench-err", MFD_CLOEXEC)) {}
  ~ChildRunner() {
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  ChildRunner(const ChildRunner&) = delete;
  ChildRunner& operator=(const ChildRunner&) = delete;

  bool Ready() const { return out_ >= 0 && err_ >= 0; }

  // `args` (the program's path first) through posix_spawn(), timed. The child's peak memory
  // is not measured: a child of posix_spawn() starts in this process's memory, and the kernel
  // records that memory's high-water mark as the child's at exec; fork() copies the mark with
  // the page tables, so it is no better.
  ChildRun Run(std::vector<std::string> args) {
    Arguments a(std::move(args));
    Empty(out_);
    Empty(err_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_, STDERR_FILENO);
    ChildRun run;
    pid_t pid = -1;
    const int64_t start = NowNs();
    const int spawned =
        posix_spawn(&pid, a.argv[0], &actions, nullptr, a.argv.data(), a.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      run.err = std::strerror(spawned);
      return run;
    }
    run.started = true;
    run.stuck = !AwaitExit(pid);
    if (run.stuck) kill(pid, SIGKILL);
    Reap(pid, start, run);
    return run;
  }

  // `args` as Run() runs them, but forked and traced, for the child's own peak memory: the
  // child stops at its exit (PTRACE_O_TRACEEXIT) while its memory is still there, and its
  // VmHWM, the high-water mark of the address space its exec made, is read then. The time is
  // that of a traced process, which stops twice more than a plain one.
  ChildRun RunTraced(std::vector<std::string> args) {
    Arguments a(std::move(args));
    Empty(out_);
    Empty(err_);
    ChildRun run;
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int64_t start = NowNs();
    const pid_t pid = in < 0 ? -1 : fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork() and exec.
      if (dup2(in, STDIN_FILENO) < 0 || dup2(out_, STDOUT_FILENO) < 0 ||
          dup2(err_, STDERR_FILENO) < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        _exit(127);
      }
      execve(a.argv[0], a.argv.data(), a.envp.data());
      _exit(127);
    }
    if (in >= 0) close(in);
    if (pid < 0) return run;
    run.started = true;
    FollowTraced(pid, start, run);
    return run;
  }

 private:
  // argv and envp for a child, pointing into the strings kept here.
  struct Arguments {
    explicit Arguments(std::vector<std::string> given) : args(std::move(given)) {
      for (std::string& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).rfind("KRT01_COM", 0) != 0) envp.push_back(*e);
      }
      envp.push_back(nullptr);
    }
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::vector<char*> envp;
  };

  // Lets the traced child run from its exec stop to its end, reading its memory at the exit
  // stop, then reaps it. Signals other than the tracing's own go on to the child.
  void FollowTraced(pid_t pid, int64_t start, ChildRun& run) const {
    bool options_set = false;
    for (;;) {
      int status = 0;
      if (!AwaitTraced(pid, start, status)) {
        kill(pid, SIGKILL);
        run.stuck = true;
        break;
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        run.ms = static_cast<double>(NowNs() - start) / 1e6;
        run.out = Take(out_);
        run.err = Take(err_);
        return;
      }
      int pass_on = 0;
      if (!options_set) {  // the stop at exec
        options_set = true;
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        ReadMemory(pid, run);
      } else {
        pass_on = WSTOPSIG(status);
      }
      ptrace(PTRACE_CONT, pid, nullptr, pass_on);
    }
    Reap(pid, start, run);
  }

  // Waits for the traced child's next stop or its end, until its time is up; false then.
  bool AwaitTraced(pid_t pid, int64_t start, int& status) const {
    for (;;) {
      const pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) return true;
      if (got < 0 && errno != EINTR) return false;
      if (NowNs() - start > stuck_ns_) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  static void ReadMemory(pid_t pid, ChildRun& run) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) run.peak_kib = std::atol(line.c_str() + 6);
      if (line.rfind("RssAnon:", 0) == 0) run.anon_kib = std::atol(line.c_str() + 8);
    }
  }

  void Reap(pid_t pid, int64_t start, ChildRun& run) const {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.ms = static_cast<double>(NowNs() - start) / 1e6;
    run.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    if (!run.stuck && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = Take(out_);
    run.err = Take(err_);
  }

  // False when `pid` is still running after stuck_ns_. Waits on a pidfd, which wakes as
  // wait4() would; where the kernel has none, wait4() alone waits, without the limit.
  bool AwaitExit(pid_t pid) const {
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&p, 1, static_cast<int>(stuck_ns_ / 1'000'000));
    } while (ready < 0 && errno == EINTR);
    close(fd);
    return ready != 0;
#else
    (void)pid;
    return true;
#endif
  }

  static std::string Take(int fd) {
    std::string text;
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
      text.resize(static_cast<std::size_t>(st.st_size));
      const ssize_t n = pread(fd, text.data(), text.size(), 0);
      text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return text;
  }

  static void Empty(int fd) {
    if (fd < 0) return;
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::perror("benchmark");
  }

  const int64_t stuck_ns_;
  const int out_;
  const int err_;
};

}  // namespace krt::bench
