#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace krt::testing {

// Where a child's standard input, output and error come from and go to: a path, opened for
// the child (output and error created or emptied), unless a descriptor of the caller's is
// given, which the child gets as it is.
struct ChildStreams {
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  std::string err = "/dev/null";
  int out_fd = -1;
  int err_fd = -1;
};

// The environment every child of a test runs in: this process's without KRT01_COM1 ..
// KRT01_COM4, so that no real serial device is reached by accident, with `env` added; a name
// given in `env` replaces the inherited variable of that name rather than standing beside it
// (getenv would find the inherited one first).
inline std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name.rfind("KRT01_COM", 0) == 0 || env.count(std::string(name)) != 0) continue;
    environment.emplace_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  return environment;
}

// Starts `program` with `args` in ChildEnvironment(env), its standard streams as `streams`
// say. The child starts with no signal blocked and with SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE at their default actions, whatever the test runner left ignored or blocked (a shell
// that starts a job in the background ignores SIGINT in it), so that a test which signals the
// child sees what a user would. Returns the child's pid, or -1 when it could not be started.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const ChildStreams& streams) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(env);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.in.c_str(), O_RDONLY, 0);
  const auto output = [&actions](int target, int fd, const std::string& path) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
  };
  output(STDOUT_FILENO, streams.out_fd, streams.out);
  output(STDERR_FILENO, streams.err_fd, streams.err);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace krt::testing
