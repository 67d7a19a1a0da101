// Query exchanges through the real port and sequencer against krt01-sim --pace on a
// pseudo-terminal, ticked every 20 ms like the window's timer.
//
//   exchange_bench [--exchanges N]
//
// Each exchange is timed from StartQuery() to the tick after which the sequencer is no longer
// busy, and set beside the time the line itself needs for the 26-byte query and the 96-byte
// reply. The timings are only printed. The exit status is non-zero when an exchange did not
// read and parse a whole reply, or the emulator could not be started.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "link/posix_serial_port.h"
#include "link/sequencer.h"
#include "trace/clock.h"
#include "trace/messages.h"
#include "trace/trace.h"

namespace krt {
namespace {

constexpr int64_t kTickNs = 20'000'000;
constexpr double kTickMs = 20.0;
constexpr int kQueryBytes = 26;
constexpr int kReplyBytes = 96;
constexpr double kByteMs = 11 * 1000.0 / 19200.0;
constexpr double kLineMs = (kQueryBytes + kReplyBytes) * kByteMs;
// The pty takes the query at once; only the reply comes at the line rate.
constexpr double kPacedMs = kReplyBytes * kByteMs;
// Far beyond the 692 ms read deadline: an exchange still busy then is stuck.
constexpr int64_t kStuckNs = 5'000'000'000;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// A periodic timer on fixed 20 ms boundaries. A boundary missed on a loaded machine is
// skipped, not made up for, as a window timer does.
class Ticker {
 public:
  Ticker() : origin_(NowNs()) {}
  // Sleeps to the next boundary; returns it.
  int64_t SleepToNextBoundary() {
    const int64_t periods = (NowNs() - origin_) / kTickNs + 1;
    last_ = origin_ + periods * kTickNs;
    SleepUntil(last_);
    return last_;
  }
  int64_t LastBoundary() const { return last_; }

 private:
  int64_t origin_;
  int64_t last_ = 0;
};

// The "Приём: получено 96 байт" record without its time stamp.
std::string FullReplyRecord() {
  char text[128];
  std::snprintf(text, sizeof text, msg::kReceived, 0u, static_cast<unsigned>(kReplyBytes));
  std::string record(text);
  return record.substr(record.find(" - ") + 3);
}

// Empty when the exchange read and parsed the whole reply; otherwise what went wrong.
std::string Verdict(std::string_view trace, const bench::BenchWindow& window,
                    const Sequencer& sequencer, const std::vector<std::string>& reports,
                    bool stuck) {
  if (stuck) return "still busy after 5 s";
  if (window.port_errors != 0) return "the port did not open";
  if (!reports.empty()) return "port failure: " + reports.front();
  if (trace.find(FullReplyRecord()) == std::string_view::npos) return "no full 96-byte reply";
  if (const std::size_t at = trace.find("ERROR"); at != std::string_view::npos) {
    return "parser: " + std::string(trace.substr(at, trace.find('\n', at) - at));
  }
  if (sequencer.PortOpen() || !window.AllEnabled()) return "did not end with the port closed";
  return {};
}

double Percentile(const std::vector<double>& sorted, double p) {
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[i];
}

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "exchange_bench: %s\n", why);
  std::fprintf(why ? stderr : stdout,
               "usage: exchange_bench [--exchanges N]  (N >= 1, default 50)\n");
  return why ? 2 : 0;
}

int Run(int exchanges) {
  bench::SimChild sim(KRT01_SIM_PATH, {"--pace"});
  if (sim.Link().empty()) {
    std::fprintf(stderr, "exchange_bench: %s did not start\n", KRT01_SIM_PATH);
    return 1;
  }
  const std::string device = sim.Device();
  SteadyClock clock;
  // COM1 is the emulator's pty and nothing else: no real device may answer instead.
  PosixSerialPort port(
      clock, DeviceTree{sim.Dir(), sim.Dir(), [&device](const char* name) {
                          return std::string_view(name) == "KRT01_COM1" ? device.c_str() : nullptr;
                        }});
  Trace trace(clock);
  bench::BenchWindow window;
  std::vector<std::string> reports;
  Sequencer sequencer(port, trace, window,
                      [&reports](std::string_view line) { reports.emplace_back(line); });

  std::vector<double> times_ms;
  std::vector<int> ticks;
  int failed = 0;
  Ticker ticker;
  for (int i = 0; i < exchanges; ++i) {
    // Two idle periods between clicks; the click itself falls at a phase that moves through
    // the whole period over 20 exchanges, as a user's click is not tied to the timer.
    ticker.SleepToNextBoundary();
    ticker.SleepToNextBoundary();
    SleepUntil(ticker.LastBoundary() + (i * 7 % 20) * 1'000'000);

    trace.TraceCheck(true);
    reports.clear();
    const int64_t start = NowNs();
    sequencer.StartQuery();
    int tick_count = 0;
    bool stuck = false;
    while (sequencer.Busy()) {
      if (NowNs() - start > kStuckNs) {
        stuck = true;
        break;
      }
      ticker.SleepToNextBoundary();
      sequencer.Tick();
      ++tick_count;
    }
    const int64_t end = NowNs();
    const std::string why = Verdict(trace.Text(), window, sequencer, reports, stuck);
    if (!why.empty()) {
      ++failed;
      std::fprintf(stderr, "exchange %d: %s\n", i + 1, why.c_str());
      if (stuck) break;
      continue;
    }
    times_ms.push_back(static_cast<double>(end - start) / 1e6);
    ticks.push_back(tick_count);
  }

  std::printf("%d query exchanges against krt01-sim --pace on %s\n", exchanges, device.c_str());
  std::printf("line time, %d bytes out and %d back at 19200 baud, 11 bits a byte: %.1f ms\n",
              kQueryBytes, kReplyBytes, kLineMs);
  std::printf(
      "of which paced by the emulator: the %d bytes back, %.1f ms (the pty takes the query"
      " at once)\n",
      kReplyBytes, kPacedMs);
  if (!times_ms.empty()) {
    std::sort(times_ms.begin(), times_ms.end());
    std::sort(ticks.begin(), ticks.end());
    const double median = Percentile(times_ms, 0.5);
    std::printf("%-8s %10s %14s %18s %18s\n", "", "ms", "ratio to line", "over line, periods",
                "over reply, periods");
    const std::pair<const char*, double> rows[] = {
        {"best", times_ms.front()}, {"median", median}, {"worst", times_ms.back()}};
    for (const auto& [name, ms] : rows) {
      std::printf("%-8s %10.1f %14.2f %18.2f %18.2f\n", name, ms, ms / kLineMs,
                  (ms - kLineMs) / kTickMs, (ms - kPacedMs) / kTickMs);
    }
    std::printf("ticks per exchange: fewest %d, median %d, most %d\n", ticks.front(),
                ticks[ticks.size() / 2], ticks.back());
    std::printf("median overhead within two timer periods (%.0f ms): %s\n", 2 * kTickMs,
                median - kLineMs <= 2 * kTickMs ? "yes" : "no");
  }
  std::printf("exchanges with a whole parsed reply: %zu of %d\n", times_ms.size(), exchanges);
  return failed == 0 && static_cast<int>(times_ms.size()) == exchanges ? 0 : 1;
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
  return krt::Run(exchanges);
}
