#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace krt::testing {

// How a child program ended and what it wrote.
struct ChildRun {
  int status = -1;  // the exit status; -1 when it could not be started or did not exit
  std::string out;
  std::string err;
};

// A program started as a child with `args`, standard input from the file `input`, standard
// output and error captured, in ChildEnvironment(env) (tests/support/spawn.h: without any
// KRT01_COM1 .. KRT01_COM4). Wait() reaps it; the destructor does too, when nobody did.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}, const std::string& input = "/dev/null")
      : pid_(Spawn(program, args, env, {input, dir_ / "out", dir_ / "err"})) {}
  ~Child() {
    if (pid_ > 0) Wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  ChildRun Wait() {
    ChildRun run;
    if (pid_ <= 0) return run;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = ReadText(dir_ / "out");
    run.err = ReadText(dir_ / "err");
    return run;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// Runs the program to its end (see Child).
inline ChildRun RunChild(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = "/dev/null") {
  return Child(program, args, env, input).Wait();
}

}  // namespace krt::testing
