#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace krt::testing {

// How a child program ended and what it wrote.
struct ChildRun {
  int status = -1;  // the exit status; -1 when it could not be started or did not exit
  std::string out;
  std::string err;
};

// A program started as a child with `args`, standard input from the file `input`, standard
// output and error captured. Its environment is this process's without any KRT01_COM1 ..
// KRT01_COM4, so that no real serial device is reached by accident, with `env` added (a
// variable there replaces this process's). Wait() reaps
// it; the destructor does too, when nobody did.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {},
        const std::string& input = "/dev/null") {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.rfind("KRT01_COM", 0) == 0) continue;
      // A variable given in `env` replaces this process's: the first of two would win.
      const std::string name(entry.substr(0, entry.find('=')));
      if (env.count(name) != 0) continue;
      environment.emplace_back(entry);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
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
