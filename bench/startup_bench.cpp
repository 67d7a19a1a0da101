// Start-up time, peak memory and idle CPU of the configuration window, each beside a bare Qt
// Widgets window with the same controls, measured in the same invocation.
//
//   startup_bench [--runs N] [--idle-seconds S] [--samples]
//
// Every sample runs in a fresh child process, so the start-up time covers the whole process
// start and the peak memory is the child's own. The window's child is this program run again
// with --child: it sets up its application object as krt01-configure does
// (krt::SetUpApplication) and creates the window. The bare window's child is startup_bare, a
// program with Qt Widgets and the window icon only. Each child reports over a pipe
// (bench/startup_child.h) the moment its window has been exposed and painted for the first
// time, with its CPU time until then, what controls it has, and, in the first sample of each
// kind, the CPU time that S seconds idle in the event loop took after a one-second settle.
// With --samples every pair is printed as well as the medians. The timings are only printed;
// the exit status is non-zero when a child failed or the two windows' controls differ.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "bench/startup_child.h"
#include "ui/main.h"

namespace {

// Below this much CPU in the idle period a ratio would only compare scheduler noise.
constexpr double kIdleRatioFloorMs = 10.0;

struct Sample {
  double start_ms = 0;
  double cpu_to_shown_ms = 0;
  double idle_cpu_ms = -1;  // -1: not measured in this sample
  long peak_kib = 0;
  std::string about;
  std::string census;
};

// Runs the window's child (`self` --child) or the bare window's (startup_bare) once.
bool RunSample(const char* self, const char* kind, double idle_seconds, const std::string& size,
               Sample& out) {
  const bool bare = std::strcmp(kind, "minimal") == 0;
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  const std::string fd_arg = std::to_string(pipefd[1]);
  const std::string idle_arg = std::to_string(idle_seconds);
  const int64_t t0 = krt::bench::NowNs();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(pipefd[0]);
    if (bare) {
      execl(KRT01_STARTUP_BARE_PATH, "startup_bare", fd_arg.c_str(), idle_arg.c_str(), size.c_str(),
            nullptr);
    } else {
      execl(self, self, "--child", fd_arg.c_str(), idle_arg.c_str(), nullptr);
    }
    _exit(127);
  }
  close(pipefd[1]);
  FILE* in = fdopen(pipefd[0], "r");
  char line[512];
  bool shown = false;
  while (in && std::fgets(line, sizeof line, in)) {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    long long at = 0;
    double value = 0;
    if (!shown && std::sscanf(line, "shown %lld %lf", &at, &value) == 2) {
      out.start_ms = static_cast<double>(at - t0) / 1e6;
      out.cpu_to_shown_ms = value * 1000.0;
      shown = true;
    } else if (std::sscanf(line, "idle %lf", &value) == 1) {
      out.idle_cpu_ms = value * 1000.0;
    } else if (text.rfind("about ", 0) == 0) {
      out.about = text.substr(6);
    } else if (text.rfind("census ", 0) == 0) {
      out.census = text.substr(7);
    }
  }
  if (in) {
    std::fclose(in);
  } else {
    close(pipefd[0]);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  out.peak_kib = ru.ru_maxrss;
  const bool idled = idle_seconds <= 0 || out.idle_cpu_ms >= 0;
  return shown && idled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first three fields of /proc/loadavg, to tell how busy the machine was.
std::string LoadAverage() {
  char text[128] = {};
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "unknown";
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  double one = 0, five = 0, fifteen = 0;
  if (!read || std::sscanf(text, "%lf %lf %lf", &one, &five, &fifteen) != 3) return "unknown";
  char out[64];
  std::snprintf(out, sizeof out, "%.2f %.2f %.2f", one, five, fifteen);
  return out;
}

template <typename Field>
double Median(const std::vector<Sample>& samples, Field field) {
  std::vector<double> v;
  for (const Sample& s : samples) v.push_back(static_cast<double>(s.*field));
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "startup_bench: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: startup_bench [--runs N] [--idle-seconds S] [--samples]\n"
               "  (defaults: 5 runs, 20 idle seconds)\n");
  return why ? 2 : 0;
}

void PrintRow(const char* what, double window, double minimal, const char* format) {
  char a[32], b[32];
  std::snprintf(a, sizeof a, format, window);
  std::snprintf(b, sizeof b, format, minimal);
  std::printf("%-30s %12s %12s %8.3f\n", what, a, b, window / minimal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    return krt::bench::RunChild("startup_bench", std::atoi(argv[2]), std::atof(argv[3]),
                                [](QApplication& app) -> std::unique_ptr<QWidget> {
                                  krt::SetUpApplication(app);
                                  return std::make_unique<krt::TForm1>();
                                });
  }
  int runs = 5;
  double idle_seconds = 20;
  bool print_samples = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(nullptr);
    if (arg == "--samples") {
      print_samples = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("an option lacks its value");
    char* end = nullptr;
    if (arg == "--runs") {
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 1000) return Usage("--runs wants a count >= 1");
      runs = static_cast<int>(n);
    } else if (arg == "--idle-seconds") {
      idle_seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(idle_seconds > 0) || idle_seconds > 3600) {
        return Usage("--idle-seconds wants a number of seconds > 0");
      }
    } else {
      return Usage("unknown option");
    }
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  const std::string load_before = LoadAverage();
  // The first run of each only warms the disk and font caches, and tells the window's size
  // for the minimal one; then the two alternate, the first of each pair in turn, and the
  // first pair also idles.
  Sample warm;
  std::string size = "368x272";
  const bool warmed = RunSample(self, "window", 0, size, warm);
  int width = 0, height = 0;
  if (warmed && std::sscanf(warm.about.c_str(), "%dx%d", &width, &height) == 2) {
    size = std::to_string(width) + "x" + std::to_string(height);
  }
  if (!warmed || !RunSample(self, "minimal", 0, size, warm)) {
    std::fprintf(stderr, "startup_bench: a child failed\n");
    return 1;
  }
  std::vector<Sample> window_samples, minimal_samples;
  for (int r = 0; r < runs; ++r) {
    Sample a, b;
    const double idle = r == 0 ? idle_seconds : 0;
    const bool window_first = r % 2 == 0;
    const bool ok =
        window_first
            ? RunSample(self, "window", idle, size, a) && RunSample(self, "minimal", idle, size, b)
            : RunSample(self, "minimal", idle, size, b) && RunSample(self, "window", idle, size, a);
    if (!ok) {
      std::fprintf(stderr, "startup_bench: a child failed\n");
      return 1;
    }
    window_samples.push_back(a);
    minimal_samples.push_back(b);
  }
  if (print_samples) {
    std::printf("%-5s %-7s %28s %28s\n", "pair", "first", "window: start, CPU ms, KiB",
                "minimal: start, CPU ms, KiB");
    for (int r = 0; r < runs; ++r) {
      const Sample& a = window_samples[static_cast<std::size_t>(r)];
      const Sample& b = minimal_samples[static_cast<std::size_t>(r)];
      std::printf("%-5d %-7s %10.1f %8.1f %8ld %10.1f %8.1f %8ld\n", r + 1,
                  r % 2 == 0 ? "window" : "minimal", a.start_ms, a.cpu_to_shown_ms, a.peak_kib,
                  b.start_ms, b.cpu_to_shown_ms, b.peak_kib);
    }
  }
  const Sample& w0 = window_samples.front();
  const Sample& m0 = minimal_samples.front();

  std::printf("%d runs each; window %s, minimal %s\n", runs, w0.about.c_str(), m0.about.c_str());
  std::printf("load average (1, 5, 15 min) before: %s, after: %s\n", load_before.c_str(),
              LoadAverage().c_str());
  std::printf("window controls:  %s\nminimal controls: %s\n", w0.census.c_str(), m0.census.c_str());
  std::printf("%-30s %12s %12s %8s\n", "", "window", "minimal", "ratio");
  PrintRow("start to shown, median ms", Median(window_samples, &Sample::start_ms),
           Median(minimal_samples, &Sample::start_ms), "%.1f");
  PrintRow("CPU to shown, median ms", Median(window_samples, &Sample::cpu_to_shown_ms),
           Median(minimal_samples, &Sample::cpu_to_shown_ms), "%.1f");
  PrintRow("peak memory, median KiB", Median(window_samples, &Sample::peak_kib),
           Median(minimal_samples, &Sample::peak_kib), "%.0f");
  char what[64];
  std::snprintf(what, sizeof what, "CPU while idle %g s, ms", idle_seconds);
  const double wi = w0.idle_cpu_ms, mi = m0.idle_cpu_ms;
  if (mi >= kIdleRatioFloorMs) {
    PrintRow(what, wi, mi, "%.1f");
  } else {
    std::printf("%-30s %12.1f %12.1f %8s\n", what, wi, mi, "-");
    std::printf(
        "  (no ratio: the minimal window idles below %.0f ms of CPU; the window uses "
        "%.3f%% of one core)\n",
        kIdleRatioFloorMs, wi / (idle_seconds * 10.0));
  }

  if (w0.census != m0.census) {
    std::fprintf(stderr, "startup_bench: the minimal window's controls differ from the window's\n");
    return 1;
  }
  return 0;
}
