// `krt01 check` as a user runs it, from exec to exit, against krt01-sim --pace on a
// pseudo-terminal, set beside the time the line itself needs for the 26-byte query and the
// 96-byte reply; `krt01 --version`, which starts and ends the same process without an
// exchange, for the cost of its start; and /bin/true, for what starting any process costs on
// the machine at the time.
//
//   cli_bench [--runs N]
//
// The timings are only printed. The exit status is non-zero when a run did not exit 0 with
// every value printed, or the emulator could not be started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

namespace krt {
namespace {

constexpr int kQueryBytes = 26;
constexpr int kReplyBytes = 96;
constexpr double kByteMs = 11 * 1000.0 / 19200.0;
constexpr double kLineMs = (kQueryBytes + kReplyBytes) * kByteMs;
constexpr double kGoal = 1.3;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;     // user and system time of the child
  long max_rss_kib = 0;  // its peak resident set
  int status = -1;
  std::string out;
};

// `args` run as a child with COM1 mapped to `device`, standard output to `out_path`; timed
// from just before posix_spawn to the return of wait4.
Run Spawn(std::vector<std::string> args, const std::string& device, const std::string& out_path) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("KRT01_COM", 0) != 0) environment.emplace_back(*e);
  }
  environment.push_back("KRT01_COM1=" + device);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Run run;
  pid_t pid = -1;
  const int64_t start = NowNs();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall_ms = static_cast<double>(NowNs() - start) / 1e6;
  run.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::ifstream in(out_path);
  run.out.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

struct Summary {
  double best, median, worst;
};

Summary Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "cli_bench: %s\n", why);
  std::fprintf(why ? stderr : stdout, "usage: cli_bench [--runs N]  (N >= 1, default 50)\n");
  return why ? 2 : 0;
}

int Bench(int runs) {
  bench::SimChild sim(KRT01_SIM_PATH, {"--pace"});
  if (sim.Link().empty()) {
    std::fprintf(stderr, "cli_bench: %s did not start\n", KRT01_SIM_PATH);
    return 1;
  }
  const std::string device = sim.Device();
  const std::string out_path = sim.Dir() + "/out";

  std::vector<double> check_ms, check_cpu, start_ms, true_ms;
  std::vector<double> check_rss;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    const Run version = Spawn({KRT01_PATH, "--version"}, device, out_path);
    if (version.status != 0) {
      std::fprintf(stderr, "run %d: krt01 --version exited %d\n", i + 1, version.status);
      ++failed;
      continue;
    }
    start_ms.push_back(version.wall_ms);
    const Run nothing = Spawn({"/bin/true"}, device, out_path);
    if (nothing.status == 0) true_ms.push_back(nothing.wall_ms);

    const Run check = Spawn({KRT01_PATH, "check"}, device, out_path);
    const bool whole = check.out.find("Battery:") != std::string::npos &&
                       check.out.find("unknown") == std::string::npos;
    if (check.status != 0 || !whole) {
      std::fprintf(stderr, "run %d: krt01 check exited %d with:\n%s", i + 1, check.status,
                   check.out.c_str());
      ++failed;
      continue;
    }
    check_ms.push_back(check.wall_ms);
    check_cpu.push_back(check.cpu_ms);
    check_rss.push_back(static_cast<double>(check.max_rss_kib));
    // Apart, as two commands typed or scripted one after the other would be.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::printf("%d runs of `krt01 check` against krt01-sim --pace on %s\n", runs, device.c_str());
  std::printf("line time, %d bytes out and %d back at 19200 baud, 11 bits a byte: %.1f ms\n",
              kQueryBytes, kReplyBytes, kLineMs);
  if (!check_ms.empty()) {
    const Summary wall = Summarise(check_ms);
    const Summary start = Summarise(start_ms);
    std::printf("%-30s %8s %8s %8s\n", "", "best", "median", "worst");
    std::printf("%-30s %8.1f %8.1f %8.1f\n", "exec to exit, ms", wall.best, wall.median,
                wall.worst);
    std::printf("%-30s %8.2f %8.2f %8.2f\n", "ratio to the line time", wall.best / kLineMs,
                wall.median / kLineMs, wall.worst / kLineMs);
    std::printf("%-30s %8.1f %8.1f %8.1f\n", "krt01 --version, ms", start.best, start.median,
                start.worst);
    if (!true_ms.empty()) {
      const Summary nothing = Summarise(true_ms);
      std::printf("%-30s %8.1f %8.1f %8.1f\n", "/bin/true, ms", nothing.best, nothing.median,
                  nothing.worst);
    }
    const Summary cpu = Summarise(check_cpu);
    const Summary rss = Summarise(check_rss);
    std::printf("%-30s %8.1f %8.1f %8.1f\n", "CPU time of check, ms", cpu.best, cpu.median,
                cpu.worst);
    std::printf("%-30s %8.0f %8.0f %8.0f\n", "peak memory of check, KiB", rss.best, rss.median,
                rss.worst);
    std::printf("median within %.1f x the line time (%.1f ms): %s\n", kGoal, kGoal * kLineMs,
                wall.median <= kGoal * kLineMs ? "yes" : "no");
  }
  std::printf("runs with every value read: %zu of %d\n", check_ms.size(), runs);
  std::ifstream load("/proc/loadavg");
  std::string averages;
  if (std::getline(load, averages))
    std::printf("load average after the runs: %s\n", averages.c_str());
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace krt

int main(int argc, char** argv) {
  int runs = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return krt::Usage(nullptr);
    if (arg != "--runs" || i + 1 >= argc) return krt::Usage("unknown or incomplete option");
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || n < 1 || n > 100000) return krt::Usage("--runs wants a count >= 1");
    runs = static_cast<int>(n);
  }
  return krt::Bench(runs);
}
