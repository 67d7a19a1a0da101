// `krt01 apply` against benches of 1, 2, 4 and 8 paced generators, each bench played by one
// `krt01-sim --pace --generators N`: the time of the whole run as a shell sees it, beside the
// one-generator time, and what each further port costs in memory.
//
//   apply_bench [--runs N]
//
// Each run applies a bench file that changes every value on every generator (the Check, the
// settings message and the number message, the read-back), then the same file again, which
// has nothing to change (the Check alone). The two files of a bench differ in every value, so
// that the runs take turns with them. The benches take turns run by run, so that the load of
// the machine falls on all of them alike; one changing run per bench before the first is a
// warm-up and not counted. Each apply is a fresh process, timed from just before
// posix_spawn() to the return of wait4().
//
// Memory, after the timed runs, three times each: the krt01 process's own peak resident set
// (VmHWM, read while it is stopped at its exit under ptrace), and the peak heap of the same
// command run inside this process (heap_count.h), each for a changing and an unchanged run per
// bench.
//
// Timings are only printed. Every apply is checked outside its timing: exit status 0, nothing
// on standard error, one line per generator and the summary, and the bytes each emulated
// generator received (both messages and two queries when changing, one query otherwise);
// after each changing run, `krt01 check --json` on every generator must show the file's values.
// The exit status is 1 when any of that fails, never for a time.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/child_runner.h"
#include "bench/heap_count.h"
#include "cli/commands.h"
#include "cli/generator_job.h"
#include "protocol/frames.h"

namespace krt {
namespace {

constexpr std::array<int, 4> kSizes = {1, 2, 4, 8};
// The largest bench's time over the one-generator time aimed at, changing and unchanged.
constexpr double kGoal = 1.25;
// Memory is measured this many times per bench and kind of run: it varies by a page or two
// from run to run, where the time varies by several per cent.
constexpr int kMemoryRuns = 3;
// A changing run takes about 1.4 s: one still running after 20 s is stuck.
constexpr int64_t kStuckNs = 20'000'000'000;
// What each generator receives from one apply.
constexpr std::uintmax_t kChangingBytes =
    2 * kQueryMessageSize + kSettingsMessageSize + kNumberMessageSize;
constexpr std::uintmax_t kUnchangedBytes = kQueryMessageSize;

// What generator k (from 1) holds after bench file `which` (0 or 1). The two files differ in
// every value, and file 0 from the emulator's own settings too (F1-F4 5 MHz, level 99.9,
// pilot signals, a blank label, number k, sync 4.875), so that the warm-up changes every value
// as well.
struct Values {
  std::array<double, 4> f;
  double level;
  const char* mode;
  std::string label;
  int number;
  double sync;
};

Values Wanted(int which, int k) {
  if (which == 0) {
    return {{12.25, 20.0, 30.125, 40.5},    109.7, "continuous",
            "BENCH A " + std::to_string(k), 9 - k, 50.0};
  }
  return {{6.0, 7.125, 8.25, 0.0}, 75.0, "scanning", "BENCH B " + std::to_string(k), k, 20.0};
}

// The bench file `which` for generators on `links`: the shared values under "settings", each
// generator's number and label in its entry.
std::string BenchFileText(int which, const std::vector<std::string>& links) {
  const Values v = Wanted(which, 1);
  char shared[256];
  std::snprintf(shared, sizeof shared,
                "{\"f1\": %.3f, \"f2\": %.3f, \"f3\": %.3f, \"f4\": %.3f, \"level\": %.1f, "
                "\"mode\": \"%s\", \"sync\": %.3f}",
                v.f[0], v.f[1], v.f[2], v.f[3], v.level, v.mode, v.sync);
  std::string text =
      std::string("{\n  \"format\": 1,\n  \"settings\": ") + shared + ",\n  \"generators\": [\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    const Values g = Wanted(which, static_cast<int>(i) + 1);
    text += "    {\"port\": \"" + links[i] + "\", \"number\": " + std::to_string(g.number) +
            ", \"label\": \"" + g.label + "\"}" + (i + 1 < links.size() ? ",\n" : "\n");
  }
  return text + "  ]\n}\n";
}

// Empty when `check` (`krt01 check --json` of generator k) shows the values of file `which`.
std::string HeldVerdict(const bench::ChildRun& check, int which, int k) {
  if (check.status != 0) return "krt01 check " + bench::Ending(check) + ": " + check.err;
  const nlohmann::json j = nlohmann::json::parse(check.out, nullptr, false);
  if (!j.is_object()) return "krt01 check --json printed no object:\n" + check.out;
  const Values v = Wanted(which, k);
  const std::pair<const char*, nlohmann::json> expected[] = {
      {"f1", v.f[0]},     {"f2", v.f[1]},       {"f3", v.f[2]},
      {"f4", v.f[3]},     {"level", v.level},   {"mode", v.mode},
      {"label", v.label}, {"number", v.number}, {"sync", v.sync},
  };
  for (const auto& [key, value] : expected) {
    if (!j.contains(key) || j[key] != value) {
      return std::string(key) + " is " + (j.contains(key) ? j[key].dump() : "missing") + ", not " +
             value.dump();
    }
  }
  return {};
}

// One bench: the emulator playing its generators, its two bench files, and what each of its
// generators has received so far.
class Bench {
 public:
  explicit Bench(int generators)
      : generators_(generators), sim_(KRT01_SIM_PATH, {"--pace"}, {generators, true}) {
    for (int which = 0; which < 2; ++which) {
      files_[which] = sim_.Dir() + (which == 0 ? "/bench-a.json" : "/bench-b.json");
      std::ofstream(files_[which]) << BenchFileText(which, sim_.Links());
    }
  }

  bool Up() const { return !sim_.Links().empty(); }
  double EmulatorCpuMs() const { return sim_.CpuMs(); }
  int Generators() const { return generators_; }
  const std::vector<std::string>& Links() const { return sim_.Links(); }
  const std::string& File(int which) const { return files_[which]; }

  // The bytes generator k (from 1) has received since the emulator started.
  std::uintmax_t Received(int k) const {
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(sim_.ReceivedFile(k), ignored);
    return size == static_cast<std::uintmax_t>(-1) ? 0 : size;
  }

  // The file the generators hold now: -1 for the emulator's own settings.
  int holds = -1;

 private:
  int generators_;
  bench::SimChild sim_;
  std::array<std::string, 2> files_;
};

// How one apply went: its time and, where measured, its memory; or why it was wrong.
struct Applied {
  double ms = 0;
  double cpu_ms = 0;
  double emulator_cpu_ms = 0;  // what the emulator used meanwhile, for a timed run
  long peak_kib = -1;
  long anon_kib = -1;
  int64_t heap_bytes = -1;
  std::string failure;
};

// The ways an apply is run: timed as a shell runs it, traced for its own peak memory, and
// inside this process for its heap.
enum class Way { kTimed, kTraced, kInProcess };

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty when an apply's exit status and output are those of a run that changed every
// generator (`changing`) or left every one unchanged: one line per generator, in any order,
// then the summary.
std::string OutputVerdict(int status, const std::string& out, const std::string& err,
                          const Bench& b, bool changing) {
  if (status != 0) return "exit status " + std::to_string(status) + ": " + err;
  if (!err.empty()) return "wrote to standard error: " + err;
  const std::vector<std::string> lines = Lines(out);
  const std::size_t n = b.Links().size();
  const std::string word = changing ? "changed" : "unchanged";
  const std::string summary = "apply: " + std::to_string(n) +
                              (n == 1 ? " generator: " : " generators: ") + std::to_string(n) +
                              " " + word;
  if (lines.size() != n + 1 || lines.back() != summary) return "printed:\n" + out;
  for (const std::string& link : b.Links()) {
    const auto line = std::find_if(lines.begin(), lines.end() - 1, [&](const std::string& l) {
      return l.rfind(link + ": generator ", 0) == 0;
    });
    const bool said =
        line != lines.end() - 1 && (changing ? line->find(": changed: ") != std::string::npos
                                             : line->ends_with(": unchanged"));
    if (!said) return "no \"" + word + "\" line for " + link + ":\n" + out;
  }
  return {};
}

// Empty when every generator received what `changing` needs since `before`: both messages
// and two queries, or one query and nothing written.
std::string ReceivedVerdict(const Bench& b, const std::vector<std::uintmax_t>& before,
                            bool changing) {
  const std::uintmax_t wanted = changing ? kChangingBytes : kUnchangedBytes;
  for (int k = 1; k <= b.Generators(); ++k) {
    const std::uintmax_t got = b.Received(k) - before[static_cast<std::size_t>(k - 1)];
    if (got != wanted) {
      return "generator " + std::to_string(k) + " received " + std::to_string(got) +
             " bytes, not " + std::to_string(wanted);
    }
  }
  return {};
}

// Empty when `krt01 check` shows every generator holding the values of file `which`.
std::string HeldVerdicts(bench::ChildRunner& runner, const Bench& b, int which) {
  for (int k = 1; k <= b.Generators(); ++k) {
    const std::string& link = b.Links()[static_cast<std::size_t>(k - 1)];
    const std::string why =
        HeldVerdict(runner.Run({KRT01_PATH, "check", "--json", "--port", link}), which, k);
    if (!why.empty()) return "after the apply, generator " + std::to_string(k) + ": " + why;
  }
  return {};
}

// `krt01 apply FILE` run inside this process, as the program's main() runs it, with the peak
// heap above what was allocated before. The output streams have their room before the count
// starts, as a process's standard output has its buffer.
Applied ApplyInProcess(const std::string& file, std::string& out_text, std::string& err_text,
                       int& status) {
  std::string out_room, err_room;
  out_room.reserve(1 << 16);
  err_room.reserve(1 << 16);
  std::ostringstream out(std::move(out_room)), err(std::move(err_room));
  const char* const argv[] = {"krt01", "apply", file.c_str(), nullptr};
  Applied a;
  bench::ResetHeapPeak();
  const int64_t base = bench::HeapLive();
  const int64_t start = bench::NowNs();
  status = cli::Main(3, argv, out, err);
  a.ms = static_cast<double>(bench::NowNs() - start) / 1e6;
  a.heap_bytes = bench::HeapPeak() - base;
  out_text = out.str();
  err_text = err.str();
  return a;
}

// One apply of the file that changes every value (`changing`) or of the file the generators
// hold already, run the `way` given and checked outside its time.
Applied ApplyOnce(bench::ChildRunner& runner, Bench& b, bool changing, Way way) {
  const int which = changing ? (b.holds == 0 ? 1 : 0) : b.holds;
  std::vector<std::uintmax_t> before;
  for (int k = 1; k <= b.Generators(); ++k) before.push_back(b.Received(k));
  Applied a;
  int status = -1;
  std::string out, err;
  if (way == Way::kInProcess) {
    a = ApplyInProcess(b.File(which), out, err, status);
  } else {
    const std::vector<std::string> args = {KRT01_PATH, "apply", b.File(which)};
    const double emulator_before = b.EmulatorCpuMs();
    const bench::ChildRun run = way == Way::kTimed ? runner.Run(args) : runner.RunTraced(args);
    a.emulator_cpu_ms = b.EmulatorCpuMs() - emulator_before;
    a.ms = run.ms;
    a.cpu_ms = run.cpu_ms;
    a.peak_kib = run.peak_kib;
    a.anon_kib = run.anon_kib;
    status = run.stuck || !run.started ? -1 : run.status;
    out = run.out;
    err = run.stuck || !run.started ? bench::Ending(run) : run.err;
  }
  a.failure = OutputVerdict(status, out, err, b, changing);
  if (a.failure.empty()) a.failure = ReceivedVerdict(b, before, changing);
  if (a.failure.empty() && changing) a.failure = HeldVerdicts(runner, b, which);
  if (a.failure.empty() && way == Way::kTraced && a.peak_kib < 0) {
    a.failure = "no VmHWM read at the exit stop";
  }
  if (a.failure.empty()) b.holds = which;
  return a;
}

// What was measured for one bench, run by run.
struct Series {
  std::vector<double> changed_ms, unchanged_ms, changed_cpu, unchanged_cpu;
  std::vector<double> changed_emulator, unchanged_emulator;
  std::vector<double> changed_peak, unchanged_peak, changed_anon, unchanged_anon;
  std::vector<double> changed_heap, unchanged_heap;
  bool failed = false;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs one apply and files what it measured, unless it is a warm-up (not `counted`); a wrong
// result is named on standard error and the bench is measured no further, since what its
// generators hold is then unknown.
void Measure(bench::ChildRunner& runner, Bench& b, Series& s, bool changing, Way way,
             bool counted = true) {
  if (s.failed) return;
  const Applied a = ApplyOnce(runner, b, changing, way);
  if (!a.failure.empty()) {
    s.failed = true;
    std::fprintf(stderr, "apply_bench: %d generator(s), %s run: %s\n", b.Generators(),
                 changing ? "changing" : "unchanged", a.failure.c_str());
    return;
  }
  if (!counted) return;
  switch (way) {
    case Way::kTimed:
      (changing ? s.changed_ms : s.unchanged_ms).push_back(a.ms);
      (changing ? s.changed_cpu : s.unchanged_cpu).push_back(a.cpu_ms);
      (changing ? s.changed_emulator : s.unchanged_emulator).push_back(a.emulator_cpu_ms);
      break;
    case Way::kTraced:
      (changing ? s.changed_peak : s.unchanged_peak).push_back(static_cast<double>(a.peak_kib));
      (changing ? s.changed_anon : s.unchanged_anon).push_back(static_cast<double>(a.anon_kib));
      break;
    case Way::kInProcess:
      (changing ? s.changed_heap : s.unchanged_heap).push_back(static_cast<double>(a.heap_bytes));
      break;
  }
}

// The 1-minute load average of the machine, as "2.15".
std::string LoadAverage() {
  double load = 0;
  if (getloadavg(&load, 1) != 1) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", load);
  return text;
}

// Where one kind of run keeps its measurements in a Series.
struct Columns {
  std::vector<double> Series::*ms;
  std::vector<double> Series::*cpu;
  std::vector<double> Series::*emulator;
};

// One row per bench: the median, minimum and maximum of its times in ms, the spread (max -
// min over the median), the median CPU time of krt01 and of the emulator meanwhile, and the
// median's ratio to the one-generator median. Returns the largest bench's ratio, or 0 when it
// has no times.
double PrintTimes(const char* title, const std::vector<Series>& all, Columns c) {
  std::printf("\n%s, ms:\n%10s %9s %9s %9s %8s %8s %8s %10s\n", title, "generators", "median",
              "min", "max", "spread", "CPU", "sim CPU", "median/1");
  const double one = Median(all.front().*c.ms);
  double ratio = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::vector<double>& v = all[i].*c.ms;
    ratio = 0;
    if (v.empty()) {
      std::printf("%10d  no run succeeded\n", kSizes[i]);
      continue;
    }
    const double median = Median(v);
    const double lo = *std::min_element(v.begin(), v.end());
    const double hi = *std::max_element(v.begin(), v.end());
    ratio = one > 0 ? median / one : 0;
    std::printf("%10d %9.1f %9.1f %9.1f %7.1f%% %8.1f %8.1f %10.3f\n", kSizes[i], median, lo, hi,
                100 * (hi - lo) / median, Median(all[i].*c.cpu), Median(all[i].*c.emulator), ratio);
  }
  return ratio;
}

// Memory per bench, medians, and what each port beyond the first adds (the largest bench
// against one generator).
void PrintMemory(const std::vector<Series>& all) {
  std::printf(
      "\nmemory, medians of %d runs: the krt01 process's own peak resident set (VmHWM) and its\n"
      "anonymous resident memory at exit (RssAnon), KiB; the peak heap of the same apply "
      "in-process, bytes\n%10s %10s %10s %10s %10s %12s %12s\n",
      kMemoryRuns, "generators", "peak chg", "peak unch", "anon chg", "anon unch", "heap chg",
      "heap unch");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Series& s = all[i];
    std::printf("%10d %10.0f %10.0f %10.0f %10.0f %12.0f %12.0f\n", kSizes[i],
                Median(s.changed_peak), Median(s.unchanged_peak), Median(s.changed_anon),
                Median(s.unchanged_anon), Median(s.changed_heap), Median(s.unchanged_heap));
  }
  const Series& one = all.front();
  const Series& most = all.back();
  const double ports = kSizes.back() - kSizes.front();
  const auto per = [&](std::vector<double> Series::*v) {
    return (Median(most.*v) - Median(one.*v)) / ports;
  };
  std::printf(
      "per additional port (%d against %d): peak %.1f / %.1f KiB, anon %.1f / %.1f KiB, "
      "heap %.0f / %.0f bytes (changed / unchanged)\n",
      kSizes.back(), kSizes.front(), per(&Series::changed_peak), per(&Series::unchanged_peak),
      per(&Series::changed_anon), per(&Series::unchanged_anon), per(&Series::changed_heap),
      per(&Series::unchanged_heap));
  std::printf(
      "each port's job object (cli::GeneratorJob) is %zu bytes, its trace's buffer %zu "
      "of them\n",
      sizeof(cli::GeneratorJob), Trace::kSize);
}

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "apply_bench: %s\n", why);
  std::fprintf(why ? stderr : stdout, "usage: apply_bench [--runs N]  (N >= 1, default 5)\n");
  return why ? 2 : 0;
}

int Run(int runs) {
  bench::ChildRunner runner(kStuckNs);
  std::vector<std::unique_ptr<Bench>> benches;
  for (int n : kSizes) {
    benches.push_back(std::make_unique<Bench>(n));
    if (!runner.Ready() || !benches.back()->Up()) {
      std::fprintf(stderr, "apply_bench: %s --generators %d did not start\n", KRT01_SIM_PATH, n);
      return 1;
    }
  }
  std::vector<Series> series(benches.size());
  const std::string load_before = LoadAverage();
  // Warm-ups, not counted: a changing run of each bench, and the in-process command once, whose
  // first run also allocates what the program keeps for good.
  for (std::size_t i = 0; i < benches.size(); ++i) {
    Measure(runner, *benches[i], series[i], true, Way::kTimed, false);
  }
  Measure(runner, *benches.front(), series.front(), false, Way::kInProcess, false);
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < benches.size(); ++i) {
      Measure(runner, *benches[i], series[i], true, Way::kTimed);
      Measure(runner, *benches[i], series[i], false, Way::kTimed);
    }
  }
  const std::string load_timed = LoadAverage();
  for (int r = 0; r < kMemoryRuns; ++r) {
    for (std::size_t i = 0; i < benches.size(); ++i) {
      for (Way way : {Way::kTraced, Way::kInProcess}) {
        Measure(runner, *benches[i], series[i], true, way);
        Measure(runner, *benches[i], series[i], false, way);
      }
    }
  }

  std::printf(
      "krt01 apply against krt01-sim --pace --generators N, one emulator per bench;\n"
      "%d runs of each case after a warm-up, a fresh process each, spawn to exit\n",
      runs);
  std::printf("load average: %s before, %s after the timed runs, %s at the end\n",
              load_before.c_str(), load_timed.c_str(), LoadAverage().c_str());
  const double changed =
      PrintTimes("every value changed (Check, settings and number messages, read-back)", series,
                 {&Series::changed_ms, &Series::changed_cpu, &Series::changed_emulator});
  const double unchanged =
      PrintTimes("nothing to change (the Check alone)", series,
                 {&Series::unchanged_ms, &Series::unchanged_cpu, &Series::unchanged_emulator});
  std::printf("\n%d generators within %.2f x one: changed %.3f %s, unchanged %.3f %s\n",
              kSizes.back(), kGoal, changed, changed > 0 && changed <= kGoal ? "yes" : "no",
              unchanged, unchanged > 0 && unchanged <= kGoal ? "yes" : "no");
  PrintMemory(series);
  const bool failed =
      std::any_of(series.begin(), series.end(), [](const Series& s) { return s.failed; });
  if (failed) std::printf("\nFAILED: a run gave a wrong result (standard error says which)\n");
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace krt

int main(int argc, char** argv) {
  // Output to a pipe closed early (`| head`) must not kill the benchmark before its
  // destructors have stopped the emulators.
  std::signal(SIGPIPE, SIG_IGN);
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return krt::Usage(nullptr);
    if (arg != "--runs" || i + 1 >= argc) return krt::Usage("unknown or incomplete option");
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || n < 1 || n > 1000) return krt::Usage("--runs wants a count >= 1");
    runs = static_cast<int>(n);
  }
  return krt::Run(runs);
}
