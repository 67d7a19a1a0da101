// Start-up time, peak memory and idle CPU of the configuration window, each beside a minimal
// Qt Widgets window with the same controls, measured in the same invocation.
//
//   startup_bench [--runs N] [--idle-seconds S] [--samples]
//
// Every sample runs in a fresh child process (this program re-executed with --child), so the
// start-up time covers the whole process start and the peak memory is the child's own. The
// window's child sets up its application object as the program does (krt::SetUpApplication)
// before it creates the window; the minimal window gets the same window icon. The child
// reports over a pipe the moment its window has been exposed and painted for the first time,
// with its CPU time until then, what controls it has, and, in the first sample of each kind,
// the CPU time that S seconds idle in the event loop took after a one-second settle. With
// --samples every pair is printed as well as the medians. The timings are only printed; the
// exit status is non-zero when a child failed or the two windows' controls differ.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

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
#include "ui/main.h"

namespace {

// After the first paint the window may still be finishing things (fonts, input method); the
// idle measurement starts this long after it.
constexpr int kSettleMs = 1000;
// Below this much CPU in the idle period a ratio would only compare scheduler noise.
constexpr double kIdleRatioFloorMs = 10.0;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The scheduler's run time of the whole process, every thread, living or ended, since the
// fork (the kernel's sum_exec_runtime, in nanoseconds), not the tick-sampled user and system
// times.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The configuration window's controls (ui/main.cpp): 8 edits, 10 static texts, 3 buttons,
// 10 bevels, the port group with 4 items and the mode group with 3, each with its button
// group. No timer: the minimal window has nothing to poll. The controls are spread over a
// 368 x 272 grid stretched to `size`, so that both windows paint the same area.
std::unique_ptr<QWidget> MinimalWindow(QSize size) {
  auto w = std::make_unique<QWidget>();
  const double fx = size.width() / 368.0;
  const double fy = size.height() / 272.0;
  auto at = [fx, fy](QWidget* c, int x, int y, int width, int height) {
    c->setGeometry(static_cast<int>(x * fx), static_cast<int>(y * fy), static_cast<int>(width * fx),
                   static_cast<int>(height * fy));
  };
  int slot = 0;
  auto place = [&](QWidget* c) {
    at(c, 4 + (slot / 11) * 118, 4 + (slot % 11) * 24, 110, 20);
    ++slot;
  };
  for (int i = 0; i < 8; ++i) place(new QLineEdit(QStringLiteral(" 5,000"), w.get()));
  for (int i = 0; i < 10; ++i) {
    auto* label = new QLabel(QStringLiteral("Label:"), w.get());
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    place(label);
  }
  for (int i = 0; i < 3; ++i) place(new QPushButton(QStringLiteral("Set"), w.get()));
  for (int i = 0; i < 10; ++i) {
    auto* f = new QFrame(w.get());
    f->setFrameStyle(QFrame::Panel | QFrame::Raised);
    at(f, 2 + i * 4, 2 + i * 4, 60, 20);
    f->lower();
  }
  int top = 4;
  for (int items : {4, 3}) {
    auto* box = new QGroupBox(QStringLiteral("Group"), w.get());
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < items; ++i) {
      auto* r = new QRadioButton(QStringLiteral("Item"), box);
      at(r, 8, 20 + i * 22, 100, 20);
      group->addButton(r, i);
    }
    group->button(0)->setChecked(true);
    at(box, 240, top, 120, 28 + items * 22);
    top += 36 + items * 22;
  }
  w->setFixedSize(size);
  return w;
}

// The window's controls by kind, as one line the parent compares between the two windows.
std::string Census(const QWidget& window) {
  int edits = 0, labels = 0, buttons = 0, radios = 0, groups = 0, frames = 0;
  std::string other;
  for (const QWidget* c : window.findChildren<QWidget*>()) {
    if (qobject_cast<const QLineEdit*>(c)) {
      ++edits;
    } else if (qobject_cast<const QLabel*>(c)) {
      ++labels;
    } else if (qobject_cast<const QPushButton*>(c)) {
      ++buttons;
    } else if (qobject_cast<const QRadioButton*>(c)) {
      ++radios;
    } else if (qobject_cast<const QGroupBox*>(c)) {
      ++groups;
    } else if (c->metaObject() == &QFrame::staticMetaObject) {
      ++frames;
    } else {
      other += std::string(" ") + c->metaObject()->className();
    }
  }
  const auto button_groups = window.findChildren<QButtonGroup*>().size();
  char text[200];
  std::snprintf(text, sizeof text,
                "edits %d, texts %d, buttons %d, radio items %d, groups %d, bevels %d, "
                "button groups %lld, other:%s",
                edits, labels, buttons, radios, groups, frames,
                static_cast<long long>(button_groups), other.empty() ? " none" : other.c_str());
  return text;
}

// Reports the moment the window is first shown: its first expose and its first paint have
// both been handled (with widgets the expose paints and flushes the backing store; the paint
// is awaited as well in case a platform defers it).
class ChildApp final : public QApplication {
 public:
  ChildApp(int& argc, char** argv, int fd) : QApplication(argc, argv), fd_(fd) {}

  void Watch(QWidget* window, double idle_seconds) {
    window_ = window;
    idle_seconds_ = idle_seconds;
  }

  bool notify(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    const bool result = QApplication::notify(receiver, event);
    if (shown_ || !window_) return result;
    if (type == QEvent::Expose && receiver == window_->windowHandle() &&
        window_->windowHandle()->isExposed()) {
      exposed_ = true;
    } else if (type == QEvent::Paint && receiver == window_) {
      painted_ = true;
    }
    if (exposed_ && painted_) Shown();
    return result;
  }

 private:
  // Not inlined, so that a profile can stop at it: valgrind --dump-before=*ChildApp::Shown*.
  [[gnu::noinline]] void Shown() {
    shown_ = true;
    const int64_t at = NowNs();
    const double cpu = CpuSeconds();
    dprintf(fd_, "shown %lld %.6f\n", static_cast<long long>(at), cpu);
    const QSize size = window_->size();
    dprintf(fd_, "about %dx%d on %s\n", size.width(), size.height(),
            platformName().toStdString().c_str());
    dprintf(fd_, "census %s\n", Census(*window_).c_str());
    if (idle_seconds_ <= 0) {
      QTimer::singleShot(0, this, &QCoreApplication::quit);
      return;
    }
    QTimer::singleShot(kSettleMs, this, [this] {
      const double idle_start = CpuSeconds();
      QTimer::singleShot(static_cast<int>(idle_seconds_ * 1000), this, [this, idle_start] {
        dprintf(fd_, "idle %.6f\n", CpuSeconds() - idle_start);
        quit();
      });
    });
  }

  int fd_;
  QWidget* window_ = nullptr;
  double idle_seconds_ = 0;
  bool exposed_ = false;
  bool painted_ = false;
  bool shown_ = false;
};

// `size` is the minimal window's, "WxH".
int RunChild(std::string_view kind, int fd, double idle_seconds, const char* size) {
  int argc = 1;
  char name[] = "startup_bench";
  char* argv[] = {name, nullptr};
  ChildApp app(argc, argv, fd);
  std::unique_ptr<QWidget> window;
  if (kind == "window") {
    krt::SetUpApplication(app);
    window = std::make_unique<krt::TForm1>();
  } else {
    // A window on a desktop has an icon; the minimal one has the program's, so that the
    // icon's cost is in both.
    app.setWindowIcon(krt::WindowIcon());
    int width = 368, height = 272;
    std::sscanf(size, "%dx%d", &width, &height);
    window = MinimalWindow(QSize(std::max(width, 100), std::max(height, 100)));
  }
  app.Watch(window.get(), idle_seconds);
  window->show();
  return app.exec();
}

struct Sample {
  double start_ms = 0;
  double cpu_to_shown_ms = 0;
  double idle_cpu_ms = -1;  // -1: not measured in this sample
  long peak_kib = 0;
  std::string about;
  std::string census;
};

bool RunSample(const char* self, const char* kind, double idle_seconds, const std::string& size,
               Sample& out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  const std::string fd_arg = std::to_string(pipefd[1]);
  const std::string idle_arg = std::to_string(idle_seconds);
  const int64_t t0 = NowNs();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(pipefd[0]);
    execl(self, self, "--child", kind, fd_arg.c_str(), idle_arg.c_str(), size.c_str(), nullptr);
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
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
    return RunChild(argv[2], std::atoi(argv[3]), std::atof(argv[4]), argv[5]);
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
