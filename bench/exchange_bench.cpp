// "Check" exchanges against krt01-sim --pace on a pseudo-terminal, timed on each path a user
// has to the generator, beside the time the line itself needs.
//
//   exchange_bench [--exchanges N]
//
// The emulator paces both directions at 19200 baud, 11 bits a byte: its generator gets the
// query's last byte 14.9 ms after the first went out, and the reply's last byte is on the pty
// 69.9 ms after the query's first byte at the earliest. An exchange here is timed from before
// the port is opened to after it is closed again, so no correct exchange can take less than
// the line time; a ratio below 1.0 is reported as a fault of the benchmark, with a non-zero
// exit status.
//
// Measured paths, one class each, taking turns exchange by exchange so that the load of the
// machine falls on all of them alike:
// - the window: the configuration window (TForm1) on the offscreen platform, from the click on
//   Check to the end of the event loop pass in which the exchange ended with the port closed;
//   its 20 ms timer starts at the click, the port watch wakes it on the descriptor;
// - the loop: RunExchange(), which the command line drives, from StartQuery() to its return;
//   it ticks every 20 ms from the call and steps at once on a wake of the descriptor;
// - the process: `krt01 check --port <pty>` as a shell runs it, from just before posix_spawn()
//   to the return of wait4(), so process start, loading, the exchange and the exit. Beside it,
//   in the same turn and outside its time, `krt01 --version` (the same process without an
//   exchange) and /bin/true (starting any process), for what process start costs on the
//   machine at that moment.
// The window is left out where it is not built, the process where krt01 is not.
//
// Timings are only printed. The exit status is non-zero when an exchange did not read and parse
// the whole reply, left an ERROR line in the trace, did not end with the port closed and every
// control enabled, when krt01 did not exit 0 printing every value the emulator holds, or when
// a time is below the line time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/child_runner.h"
#include "link/exchange_loop.h"
#include "link/posix_serial_port.h"
#include "link/sequencer.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "sim/wire.h"
#include "trace/clock.h"
#include "trace/cp1251.h"
#include "trace/messages.h"
#include "trace/trace.h"

#ifdef KRT01_BENCH_PROCESS
#include "cli/values.h"
#endif

#ifdef KRT01_BENCH_WINDOW
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "ui/main.h"
#include "ui/port_watch.h"
#endif

namespace krt {
namespace {

using bench::NowNs;

constexpr double kLineMs =
    static_cast<double>(sim::LineTimeNs(kQueryMessageSize + kReplySize)) / 1e6;
// Ratios of the median to the line time aimed at: a path inside one process, and one that
// starts a process for each exchange.
constexpr double kInProcessGoal = 1.05;
constexpr double kProcessGoal = 1.3;
// Far beyond the 692 ms read deadline: an exchange still running then is stuck.
constexpr int64_t kStuckNs = 5'000'000'000;
// Idle time before each exchange, plus 0-19 ms more, varied over 20 exchanges: a user's clicks
// are not tied to the emulator's or the machine's rhythm.
constexpr int kRestMs = 40;
// What the emulator holds; the window must show every value after each Check.
constexpr std::pair<const char*, const char*> kEmulatorSettings[] = {
    {"--f1", "12.250"},   {"--f2", "20.000"},     {"--f3", "30.125"}, {"--f4", "40.500"},
    {"--sync", "50.000"}, {"--level-code", "60"}, {"--mode", "1"},    {"--label", "BENCH"},
    {"--number", "3"},    {"--battery", "87"},
};
constexpr const char* kNoOpen = "the port did not open";
constexpr const char* kStuck = "still running after 5 s";

// The 1-minute load average of the machine, as "2.15".
std::string LoadAverage() {
  double load = 0;
  if (getloadavg(&load, 1) != 1) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", load);
  return text;
}

int RestMs(int exchange) {
  return kRestMs + exchange * 7 % 20;
}

// The "Приём: получено 96 байт" record without its time stamp, in Windows-1251.
std::string FullReplyRecord() {
  char text[128];
  std::snprintf(text, sizeof text, msg::kReceived, 0u, static_cast<unsigned>(kReplySize));
  std::string record(text);
  return record.substr(record.find(" - ") + 3);
}

// Empty when the trace of one exchange shows `full_reply` (left out when empty) and no
// ERROR line.
std::string TraceVerdict(std::string_view trace, std::string_view full_reply) {
  if (!full_reply.empty() && trace.find(full_reply) == std::string_view::npos) {
    return "no full 96-byte reply";
  }
  if (const std::size_t at = trace.find("ERROR"); at != std::string_view::npos) {
    return "parser: " + std::string(trace.substr(at, trace.find('\n', at) - at));
  }
  return {};
}

// One timed exchange, or why it went wrong.
struct Outcome {
  double ms = 0;
  std::string failure;
  int ticks = -1;              // timer ticks during it, where the path can count them
  long wakes = -1;             // port wakes during it, likewise
  double cpu_ms = -1;          // CPU time of the process, where the path starts one
  std::vector<double> beside;  // in the order of MeasuredPath::Beside()
};

// One way of running a Check. Once() runs and times one exchange; Rest() lets the path sit
// idle for `ms` between two exchanges, as its own program would.
class MeasuredPath {
 public:
  virtual ~MeasuredPath() = default;
  virtual const char* Name() const = 0;
  virtual Outcome Once() = 0;
  virtual void Rest(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // The ratio of the median to the line time this path should stay within.
  virtual double Goal() const { return kInProcessGoal; }
  // What Once() also times in each turn, apart from the exchange, as Outcome::beside: costs
  // the path pays besides the exchange, set beside its time for the reader and never against
  // the line time.
  virtual std::vector<const char*> Beside() const { return {}; }
};

// RunExchange() over the real port and sequencer, with a window that only counts.
class LoopPath final : public MeasuredPath {
 public:
  explicit LoopPath(const bench::SimChild& sim)
      : device_(sim.Device()),
        // COM1 is the emulator's pty and nothing else: no real device may answer instead.
        port_(clock_, DeviceTree{sim.Dir(), sim.Dir(),
                                 [this](const char* name) -> const char* {
                                   return std::string_view(name) == "KRT01_COM1" ? device_.c_str()
                                                                                 : nullptr;
                                 }}),
        trace_(clock_),
        sequencer_(port_, trace_, window_,
                   [this](std::string_view line) { reports_.emplace_back(line); }) {}

  const char* Name() const override { return "loop (RunExchange)"; }

  Outcome Once() override {
    trace_.TraceCheck(true);
    reports_.clear();
    Outcome out;
    const int64_t start = NowNs();
    sequencer_.StartQuery();
    RunExchange(sequencer_, clock_);
    out.ms = static_cast<double>(NowNs() - start) / 1e6;
    out.failure = Verdict();
    return out;
  }

 private:
  std::string Verdict() const {
    if (window_.port_errors != 0) return kNoOpen;
    if (!reports_.empty()) return "reported: " + reports_.front();
    if (std::string why = TraceVerdict(trace_.Text(), full_reply_); !why.empty()) return why;
    if (sequencer_.PortOpen() || !window_.AllEnabled()) {
      return "did not end with the port closed and every control enabled";
    }
    return {};
  }

  const std::string full_reply_ = FullReplyRecord();
  const std::string device_;
  SteadyClock clock_;
  PosixSerialPort port_;
  Trace trace_;
  bench::BenchWindow window_;
  std::vector<std::string> reports_;
  Sequencer sequencer_;
};

#ifdef KRT01_BENCH_WINDOW
// The offscreen platform notes every raise() of the trace view, which the verdict opens after
// each exchange; everything else gets through.
void DropPlatformNotes(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(text));
  if (type == QtFatalMsg) std::abort();
}

// The configuration window as the user has it, without the mouse: Check is clicked and the
// event loop runs until the exchange has ended.
class WindowPath final : public MeasuredPath {
 public:
  explicit WindowPath(const std::string& device) {
    setenv("KRT01_COM1", device.c_str(), 1);
    form_.show();
    watch_ = form_.findChild<PortWatch*>();
    QObject::connect(form_.Timer1, &QTimer::timeout, [this] { ++ticks_; });
    Rest(200);  // shown and painted before the first click
  }

  const char* Name() const override { return "window (TForm1, click to port closed)"; }

  Outcome Once() override {
    Outcome out;
    ShowStartValues();
    ticks_ = 0;
    const unsigned long wakes_before = watch_ ? watch_->Wakes() : 0;
    const Sequencer& exchange = form_.Exchange();
    const int64_t start = NowNs();
    form_.Button_Get->click();
    while (exchange.Busy() || exchange.PortOpen()) {
      if (NowNs() - start > kStuckNs) {
        out.failure = kStuck;
        return out;
      }
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    out.ms = static_cast<double>(NowNs() - start) / 1e6;
    out.ticks = ticks_;
    out.wakes = watch_ ? static_cast<long>(watch_->Wakes() - wakes_before) : -1;
    out.failure = Verdict();
    return out;
  }

  void Rest(int ms) override {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

 private:
  // What a window just opened shows, so that every value a Check shows must have come from
  // its own reply.
  void ShowStartValues() {
    for (int n = 0; n < 4; ++n) form_.ShowFrequency(FrequencyCode(0, 5), n);
    form_.ShowFrequency(FrequencyCode(875, 4), 4);
    form_.ShowLevel(LevelToCode(999));
    form_.SetModeIndex(0);
    form_.SetLabelText(std::string(kLabelSize, ' '));
    form_.SetNumberText("1");
    form_.SetChargeText("100%");
  }

  // Read after the timing. Every value the emulator holds must be shown, which takes all seven
  // answers of the reply, accepted. The trace is read through the trace view, opened for it and
  // closed again: from the exchange's port opening on it must show the whole reply received
  // and no ERROR line. The trace wraps now and then; when it did so inside the exchange, only
  // the part after the wrap is there to look at, all of it the exchange's own.
  std::string Verdict() {
    const QWidget* controls[] = {form_.MaskE_MHz_F1, form_.MaskE_MHz_F2,  form_.MaskE_MHz_F3,
                                 form_.MaskE_MHz_F4, form_.MaskE_Pwr_0,   form_.MaskE_TRKText,
                                 form_.MaskE_GenNum, form_.MaskE_MHz_F5,  form_.Button_Send,
                                 form_.Button_Get,   form_.Button_SetGNum};
    for (const QWidget* c : controls) {
      if (!c->isEnabled()) return "did not end with every control enabled";
    }
    if (form_.Timer1->isActive() || !watch_ || watch_->Armed()) {
      return "the timer or the port watch still runs after the exchange";
    }
    if (std::string why = ShownVerdict(); !why.empty()) return why;

    form_.ToggleTrace();
    const auto* view = form_.TraceWindow()->findChild<QPlainTextEdit*>();
    const std::string text = view ? Utf8ToCp1251(view->toPlainText().toStdString()) : "";
    form_.ToggleTrace();
    const std::string opened = std::string(msg::kPortOpened).substr(std::strlen("%5u - "));
    const std::size_t at = text.rfind(opened);
    if (at == std::string::npos) return TraceVerdict(text, "");
    return TraceVerdict(std::string_view(text).substr(at), full_reply_);
  }

  std::string ShownVerdict() const {
    // As in kEmulatorSettings.
    const std::pair<int, uint32_t> frequencies[] = {{kFieldF1, FrequencyCode(250, 12)},
                                                    {kFieldF2, FrequencyCode(0, 20)},
                                                    {kFieldF3, FrequencyCode(125, 30)},
                                                    {kFieldF4, FrequencyCode(500, 40)},
                                                    {kFieldSync, FrequencyCode(0, 50)}};
    for (const auto& [kind, code] : frequencies) {
      if (form_.FieldText(kind) != FormatFrequency(code)) {
        return "shows frequency " + form_.FieldText(kind) + ", not " + FormatFrequency(code);
      }
    }
    if (form_.FieldText(kFieldLevel) != FormatLevel(CodeToLevel(60))) return "level not shown";
    if (form_.ModeIndex() != 1) return "mode not shown";
    if (form_.FieldText(kFieldLabel) != "BENCH" + std::string(kLabelSize - 5, ' ')) {
      return "label not shown";
    }
    if (form_.FieldText(kFieldNumber) != "3") return "generator number not shown";
    if (form_.StaticTxt_AccCharge->text() != QStringLiteral(" 87%")) return "battery not shown";
    return {};
  }

  const std::string full_reply_ = FullReplyRecord();
  TForm1 form_;
  PortWatch* watch_ = nullptr;
  int ticks_ = 0;
};
#endif

#ifdef KRT01_BENCH_PROCESS
// `krt01 check --port <pty>` as a user's shell runs it, each exchange a fresh process. Its
// environment is the benchmark's without any KRT01_COMn (the window path maps COM1 in this
// process), so COM1-COM4 map to nothing set up here and only the port named on the command
// line can answer. Standard input is /dev/null; standard output and error go to memory files,
// read after the child has been reaped.
class ProcessPath final : public MeasuredPath {
 public:
  explicit ProcessPath(std::string device) : device_(std::move(device)), runner_(kStuckNs) {}

  const char* Name() const override { return "process (krt01 check, exec to exit)"; }
  double Goal() const override { return kProcessGoal; }
  std::vector<const char*> Beside() const override {
    return {"  krt01 --version: start, no exchange", "  /bin/true: any process's start"};
  }

  Outcome Once() override {
    Outcome out;
    if (!runner_.Ready()) {
      out.failure = "no memory file for the output";
      return out;
    }
    // Right before the check, so that they meet the machine as it is.
    for (const std::vector<std::string>& start : {std::vector<std::string>{KRT01_PATH, "--version"},
                                                  std::vector<std::string>{"/bin/true"}}) {
      const bench::ChildRun run = runner_.Run(start);
      if (run.status != 0) {
        out.failure = start.front() + " " + bench::Ending(run);
        return out;
      }
      out.beside.push_back(run.ms);
    }
    const bench::ChildRun check = runner_.Run({KRT01_PATH, "check", "--port", device_});
    out.ms = check.ms;
    out.cpu_ms = check.cpu_ms;
    if (check.stuck || check.status != 0) {
      out.failure = "krt01 check " + bench::Ending(check) + ": " + check.err;
    } else if (check.out != listing_) {
      out.failure = "krt01 check printed other values:\n" + check.out;
    } else if (!check.err.empty()) {
      out.failure = "krt01 check wrote to standard error: " + check.err;
    }
    return out;
  }

 private:
  // What krt01 prints for what the emulator holds (kEmulatorSettings), with the decimal
  // separator of the locale the child inherits, as krt01 prints numbers in it.
  static std::string Listing() {
    std::string text = kListing;
    std::replace(text.begin(), text.end(), ',', cli::LocaleDecimalSeparator());
    return text;
  }
  static constexpr const char* kListing =
      "F1:       12,250 MHz\n"
      "F2:       20,000 MHz\n"
      "F3:       30,125 MHz\n"
      "F4:       40,500 MHz\n"
      "Level:    109,7\n"
      "Mode:     Continuous\n"
      "Label:    \"BENCH\"\n"
      "Number:   3\n"
      "Sync:     50,000 MHz\n"
      "Battery:   87%\n";

  const std::string device_;
  const std::string listing_ = Listing();
  bench::ChildRunner runner_;
};
#endif

struct Series {
  std::vector<double> ms;
  std::vector<int> ticks;
  std::vector<long> wakes;
  std::vector<double> cpu_ms;
  std::vector<std::vector<double>> beside;  // one list per MeasuredPath::Beside() entry
  int failed = 0;
};

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "exchange_bench: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: exchange_bench [--exchanges N]  (N >= 1, default 50)\n");
  return why ? 2 : 0;
}

int Run(int exchanges, int argc, char** argv) {
  std::vector<std::string> args = {"--pace"};
  for (const auto& [option, value] : kEmulatorSettings) args.insert(args.end(), {option, value});
  bench::SimChild sim(KRT01_SIM_PATH, args);
  if (sim.Link().empty()) {
    std::fprintf(stderr, "exchange_bench: %s did not start\n", KRT01_SIM_PATH);
    return 1;
  }
  const std::string device = sim.Device();

#ifdef KRT01_BENCH_WINDOW
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  qInstallMessageHandler(DropPlatformNotes);
  // Before the paths: the window must go before the application does.
  QApplication app(argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  std::vector<std::unique_ptr<MeasuredPath>> paths;
  paths.push_back(std::make_unique<LoopPath>(sim));
#ifdef KRT01_BENCH_WINDOW
  paths.push_back(std::make_unique<WindowPath>(device));
#endif
#ifdef KRT01_BENCH_PROCESS
  paths.push_back(std::make_unique<ProcessPath>(device));
#endif

  const std::string load_before = LoadAverage();
  std::vector<Series> series(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) series[p].beside.resize(paths[p]->Beside().size());
  bool stop = false;
  for (int i = 0; i < exchanges && !stop; ++i) {
    // The loop path comes first: a port that cannot be opened shows there, before the
    // window would wait on its error box for a user.
    for (std::size_t p = 0; p < paths.size() && !stop; ++p) {
      paths[p]->Rest(RestMs(i));
      const Outcome out = paths[p]->Once();
      if (!out.failure.empty()) {
        ++series[p].failed;
        std::fprintf(stderr, "%s, exchange %d: %s\n", paths[p]->Name(), i + 1, out.failure.c_str());
        stop = out.failure == kNoOpen || out.failure == kStuck;
        continue;
      }
      series[p].ms.push_back(out.ms);
      if (out.ticks >= 0) series[p].ticks.push_back(out.ticks);
      if (out.wakes >= 0) series[p].wakes.push_back(out.wakes);
      if (out.cpu_ms >= 0) series[p].cpu_ms.push_back(out.cpu_ms);
      for (std::size_t b = 0; b < out.beside.size() && b < series[p].beside.size(); ++b) {
        series[p].beside[b].push_back(out.beside[b]);
      }
    }
  }

  std::printf("%d Check exchanges per path against krt01-sim --pace on %s\n", exchanges,
              device.c_str());
  std::printf("load average: %s before, %s after\n", load_before.c_str(), LoadAverage().c_str());
  std::printf("line time, %zu bytes out and %zu back at 19200 baud, 11 bits a byte: %.1f ms\n",
              kQueryMessageSize, kReplySize, kLineMs);
  std::printf("%-40s %8s %8s %8s %8s %8s %8s\n", "path", "median", "min", "max", "med/line",
              "min/line", "max/line");
  bool below_line = false;
  bool all_good = true;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const Series& s = series[p];
    if (s.failed != 0 || static_cast<int>(s.ms.size()) != exchanges) all_good = false;
    if (s.ms.empty()) {
      std::printf("%-40s no exchange succeeded\n", paths[p]->Name());
      continue;
    }
    const double median = Median(s.ms);
    const double lo = *std::min_element(s.ms.begin(), s.ms.end());
    const double hi = *std::max_element(s.ms.begin(), s.ms.end());
    std::printf("%-40s %8.1f %8.1f %8.1f %8.3f %8.3f %8.3f\n", paths[p]->Name(), median, lo, hi,
                median / kLineMs, lo / kLineMs, hi / kLineMs);
    const std::vector<const char*> beside = paths[p]->Beside();
    for (std::size_t b = 0; b < beside.size(); ++b) {
      const std::vector<double>& v = s.beside[b];
      if (v.empty()) continue;
      std::printf("%-40s %8.1f %8.1f %8.1f\n", beside[b], Median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    }
    if (!s.ticks.empty()) {
      std::printf("%-40s timer ticks per exchange: median %d, %d-%d\n", "", Median(s.ticks),
                  *std::min_element(s.ticks.begin(), s.ticks.end()),
                  *std::max_element(s.ticks.begin(), s.ticks.end()));
    }
    if (!s.wakes.empty()) {
      std::printf("%-40s port wakes per exchange: median %ld, %ld-%ld\n", "", Median(s.wakes),
                  *std::min_element(s.wakes.begin(), s.wakes.end()),
                  *std::max_element(s.wakes.begin(), s.wakes.end()));
    }
    if (!s.cpu_ms.empty()) {
      std::printf("%-40s CPU time of the process: median %.1f ms, %.1f-%.1f\n", "",
                  Median(s.cpu_ms), *std::min_element(s.cpu_ms.begin(), s.cpu_ms.end()),
                  *std::max_element(s.cpu_ms.begin(), s.cpu_ms.end()));
    }
    const double goal = paths[p]->Goal();
    std::printf("%-40s median within %.2f x line time: %s; whole replies: %zu of %d\n", "", goal,
                median <= goal * kLineMs ? "yes" : "no", s.ms.size(), exchanges);
    if (lo < kLineMs) {
      below_line = true;
      std::printf(
          "FAULT: %s took %.1f ms, below the %.1f ms the line needs: the benchmark does not "
          "measure what a wire allows\n",
          paths[p]->Name(), lo, kLineMs);
    }
  }
  return all_good && !below_line ? 0 : 1;
}

}  // namespace
}  // namespace krt

int main(int argc, char** argv) {
  int exchanges = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return krt::Usage(nullptr);
    if (arg != "--exchanges" || i + 1 >= argc) return krt::Usage("unknown or incomplete option");
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || n < 1 || n > 100000) return krt::Usage("--exchanges wants a count >= 1");
    exchanges = static_cast<int>(n);
  }
  return krt::Run(exchanges, argc, argv);
}
