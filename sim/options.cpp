/*
 * Turns the command line into an Options value and a plan for each generator, and builds the help
 * text and the completion list from the one kOptions table. ParseOptions splits each argument into
 * a name and an optional value, looks the name up, and passes both to Apply. Apply picks the parse
 * by the option's kind and the target field by its slot, checks the range and stores the result.
 * Decimal values are read by ParseFixed as scaled whole numbers, so no floating point is involved.
 * PlanUnits then copies the result once per generator, changing the number, the seed, the paths
 * and the log prefix.
 */
#include "sim/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "protocol/field_facts.h"
#include "protocol/fields.h"
#include "trace/cp1251.h"
#include "trace/utf8.h"

namespace krt::sim {

namespace {

// How much of a value given on the command line a message shows.
constexpr std::size_t kMaxShownBytes = 40;

// Digits only, no sign, no blanks.
std::optional<unsigned long> ParseUnsigned(std::string_view text) {
  // Nine digits keep every accepted value below 10^9, and longer text is refused rather than
  // parsed; empty text is refused here because from_chars would report it as an error anyway.
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads no sign or blanks for an unsigned type, and the end check refuses trailing
  // text, so "12a" or " 12" gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "12.250" as whole part and fraction scaled to `places` decimals; nothing if the fraction has
// more places.
std::optional<unsigned long> ParseFixed(std::string_view text, std::size_t places) {
  // A dot or a comma is the decimal separator, so "12,25" reads like "12.25"; with neither, dot is
  // npos and the whole text is the whole part.
  const std::size_t dot = text.find_first_of(".,");
  const std::string_view whole = text.substr(0, dot);
  std::string fraction(dot == std::string_view::npos ? "" : text.substr(dot + 1));
  if (fraction.size() > places) return std::nullopt;
  const auto w = ParseUnsigned(whole);
  if (!w) return std::nullopt;
  // A separator with nothing after it, as in "12.", is refused; an empty whole part, as in ".5",
  // was already refused by ParseUnsigned.
  if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
  // Padding the fraction to exactly `places` digits puts it in the scaled unit: "12.25" with
  // places 3 gives fraction "250", scale 1000, and 12 * 1000 + 250 = 12250.
  fraction.append(places - fraction.size(), '0');
  unsigned long scale = 1;
  for (std::size_t i = 0; i < places; ++i) scale *= 10;
  // With places 0 the fraction is empty, which ParseUnsigned would refuse, so zero is used
  // directly.
  const auto f = places == 0 ? std::optional<unsigned long>(0) : ParseUnsigned(fraction);
  if (!f) return std::nullopt;
  return *w * scale + *f;
}

// How an option's value is read; together with OptionInfo::slot it picks the field that Apply
// fills.
enum class Kind {
  kFlag,
  kFrequency,
  kSync,
  kLevel,
  kByte,
  kMode,
  kLabel,
  kNumber,
  kCount,
  kAnswerNo,
  kPath,
  kGenerators,
  kChance,
  kSeed,
  kMilliseconds
};

struct OptionInfo {
  std::string_view name;
  std::string_view arg;  // the value's name in the help text, empty for a flag
  Kind kind;
  int slot;  // which setting or fault of its kind; the frequency index for frequencies
  std::string_view help;
};

// The order here is the --help order and the order OptionNames returns. A flag's slot picks which
// bool Apply sets. The frequency slots 0-4 index state.frequency, with sync in place 4.
constexpr OptionInfo kOptions[] = {
    {"--f1", "MHZ", Kind::kFrequency, 0, "F1, 0 or 5-65 MHz in 0.125 steps (default 5)"},
    {"--f2", "MHZ", Kind::kFrequency, 1, "F2 (default 5)"},
    {"--f3", "MHZ", Kind::kFrequency, 2, "F3 (default 5)"},
    {"--f4", "MHZ", Kind::kFrequency, 3, "F4 (default 5)"},
    {"--sync", "MHZ", Kind::kSync, 4, "sync frequency, 4.875-65 MHz (default 4.875)"},
    {"--level", "L", Kind::kLevel, 0, "output level 72.0-118.0, kept as its code (default 99.9)"},
    {"--level-code", "C", Kind::kByte, 0, "output level code as sent, 0-255 (default 47)"},
    {"--mode", "M", Kind::kMode, 0, "pilot, continuous, scanning or 0-2 (default pilot)"},
    {"--label", "TEXT", Kind::kLabel, 0, "label, UTF-8, at most 16 characters (default blanks)"},
    {"--number", "N", Kind::kNumber, 0,
     "generator number 1-8 (default 1), every generator's when given"},
    {"--battery", "P", Kind::kByte, 1,
     "battery charge in percent, 0-255 (default 100);\n"
     "below 20 is a nearly flat battery, e.g. --battery 15"},
    {"--generators", "N", Kind::kGenerators, 0,
     "play N generators, 1-8 (default 1), each on a pseudo-terminal of its own\n"
     "with its own settings: the paths go out one per line, generator 1's\n"
     "first; generator k has number k unless --number is given, and every\n"
     "other option applies to each"},
    {"--link", "PATH", Kind::kPath, 0,
     "make a symlink to the pseudo-terminal at PATH and remove it on exit;\n"
     "a stale symlink is replaced, anything else is left alone; with\n"
     "--generators N, one for each: PATH1 to PATHN"},
    {"--received", "FILE", Kind::kPath, 1,
     "write every byte read from the tool to FILE as it arrives, raw, in order;\n"
     "FILE is created or emptied at start; with --generators N, FILE1 to FILEN"},
    {"--pace", "", Kind::kFlag, 0,
     "pace the line both ways, 19200 baud with 11 bits a byte: a byte reaches\n"
     "the generator, or the tool, when its last bit is through"},
    {"--no-answer", "", Kind::kFlag, 1, "answer nothing"},
    {"--garbage", "K", Kind::kCount, 0, "send K bytes that are never 0x55 before each reply"},
    {"--bad-crc", "I", Kind::kAnswerNo, 0, "corrupt the checksum of answer I (1-7) of each reply"},
    {"--missing", "I", Kind::kAnswerNo, 1, "leave answer I (1-7) of each reply out"},
    {"--cut", "N", Kind::kCount, 1, "send only the first N bytes of each reply"},
    {"--hangup", "N", Kind::kCount, 2,
     "after N bytes of a reply, close the line and remove its link; the\n"
     "emulator ends when no generator is left"},
    {"--ignore-writes", "", Kind::kFlag, 5,
     "take setting frames and log them but keep the settings as they were,\n"
     "so a Check after a Set shows the old values"},
    {"--second", "N", Kind::kNumber, 1,
     "a second generator on the same line, with number N, 1-8,\n"
     "and the first one's settings but none of its faults: each query frame\n"
     "is answered by the first generator, then at once by the second"},
    {"--echo", "", Kind::kFlag, 6,
     "return every byte the tool sends, before any reply, as a looped-back\n"
     "cable or an echoing adapter does; at the line rate with --pace"},
    {"--noise", "RATE", Kind::kChance, 0,
     "flip one bit in a byte sent to the tool, with chance RATE, 0-1 per byte\n"
     "(e.g. 0.05), echo included; the same bits each run for the same --seed"},
    {"--seed", "S", Kind::kSeed, 0,
     "where --noise starts, a whole number 0-18446744073709551615 (default 1)\n"
     "(generator k of several uses S + k - 1)"},
    {"--latency", "MS", Kind::kMilliseconds, 0,
     "hold bytes for the tool back for at most MS ms, 0-10000 (default 0),\n"
     "as a USB adapter's latency timer does: the first byte held starts the\n"
     "timer, and when it runs out every byte held goes to the tool at once"},
    {"--verbose", "", Kind::kFlag, 2,
     "log frames, settings (\"set F1 12,250\") and replies (\"reply 96\n"
     "bytes\") to standard error"},
    {"--help", "", Kind::kFlag, 3, "show this text and exit"},
    {"--version", "", Kind::kFlag, 4, "show the version and exit"},
};

// Exact match only, no abbreviations; nullptr for an unknown name.
const OptionInfo* FindOption(std::string_view name) {
  for (const OptionInfo& info : kOptions) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

std::optional<std::string> Apply(const OptionInfo& o, std::string_view value, Options& opt) {
  // Built before parsing so every refusal gives the same message: the option, its value cut to
  // kMaxShownBytes, and the first line of its help.
  const std::string bad =
      std::string(o.name) + ": \"" + PrintableText(value, kMaxShownBytes) +
      "\" is not what it takes: " + std::string(o.help.substr(0, o.help.find('\n')));
  switch (o.kind) {
    case Kind::kFlag:
      if (o.slot == 0) opt.line.pace = true;
      if (o.slot == 1) opt.faults.no_answer = true;
      if (o.slot == 2) opt.verbose = true;
      if (o.slot == 3) opt.help = true;
      if (o.slot == 4) opt.version = true;
      if (o.slot == 5) opt.faults.ignore_writes = true;
      if (o.slot == 6) opt.line.echo = true;
      return std::nullopt;
    case Kind::kFrequency:
    case Kind::kSync: {
      // Out-of-range values are refused, not clamped: ClampFrequency changing the code means it
      // lies outside that field's range. Sync is checked as kFieldSync, and the others as their
      // slot.
      const auto code = ParseMegahertz(value);
      const int kind = o.kind == Kind::kSync ? kFieldSync : o.slot;
      if (!code || ClampFrequency(*code, kind) != *code) return bad;
      opt.state.frequency[static_cast<std::size_t>(o.slot)] = *code;
      return std::nullopt;
    }
    case Kind::kLevel: {
      const auto tenths = ParseTenths(value);
      // Checked in tenths and only then converted. --level-code writes the same level_code, so
      // whichever of the two comes later on the command line wins.
      if (!tenths || *tenths < kLevelMin || *tenths > kLevelMax) return bad;
      opt.state.level_code = LevelToCode(*tenths);
      return std::nullopt;
    }
    case Kind::kByte: {
      const auto n = ParseUnsigned(value);
      if (!n || *n > 255) return bad;
      (o.slot == 0 ? opt.state.level_code : opt.state.battery) = static_cast<uint8_t>(*n);
      return std::nullopt;
    }
    case Kind::kMode: {
      const std::optional<int> mode = ModeFromUserText(value);
      if (!mode) return bad;
      opt.state.mode = static_cast<uint8_t>(*mode);
      return std::nullopt;
    }
    case Kind::kLabel: {
      const std::string text = Utf8ToCp1251(value);
      // The limit is checked on the converted bytes. The label is zero-filled before the copy, so
      // a shorter label leaves nothing of an earlier --label behind.
      if (text.size() > kLabelSize) return std::string(o.name) + ": longer than 16 characters";
      opt.state.label.fill(0);
      std::copy(text.begin(), text.end(), opt.state.label.begin());
      return std::nullopt;
    }
    case Kind::kNumber: {
      const auto n = ParseUnsigned(value);
      if (!n || *n < 1 || *n > 8) return bad;
      // Slot 0 is --number: number_given makes PlanUnits keep this number for every generator.
      // Slot 1 is --second.
      if (o.slot == 0) {
        opt.state.number = static_cast<uint8_t>(*n);
        opt.number_given = true;
      } else {
        opt.second = static_cast<uint8_t>(*n);
      }
      return std::nullopt;
    }
    case Kind::kCount: {
      const auto n = ParseUnsigned(value);
      // Counts have no bound beyond ParseUnsigned's nine digits; zero is accepted.
      if (!n) return bad;
      if (o.slot == 0) opt.faults.garbage = *n;
      if (o.slot == 1) opt.faults.cut = *n;
      if (o.slot == 2) opt.faults.hangup = *n;
      return std::nullopt;
    }
    case Kind::kAnswerNo: {
      const auto n = ParseUnsigned(value);
      if (!n || *n < 1 || *n > 7) return bad;
      (o.slot == 0 ? opt.faults.bad_crc : opt.faults.missing) = *n;
      return std::nullopt;
    }
    case Kind::kPath:
      // An empty path is refused because an empty link or received means "none" in Options.
      if (value.empty()) return bad;
      (o.slot == 0 ? opt.link : opt.received) = std::string(value);
      return std::nullopt;
    case Kind::kGenerators: {
      const auto n = ParseUnsigned(value);
      if (!n || *n < 1 || *n > kMaxGenerators) return bad;
      opt.generators = static_cast<int>(*n);
      return std::nullopt;
    }
    case Kind::kChance: {
      const auto chance = ParseChance(value);
      if (!chance) return bad;
      opt.line.noise_per_billion = *chance;
      return std::nullopt;
    }
    case Kind::kSeed: {
      // Read with from_chars straight into uint64_t so that the full 64-bit range is accepted,
      // which the nine-digit ParseUnsigned would refuse; a value beyond 2^64 - 1 fails with
      // result_out_of_range.
      uint64_t seed = 0;
      const char* end = value.data() + value.size();
      const auto [at, ec] = std::from_chars(value.data(), end, seed);
      if (value.empty() || ec != std::errc() || at != end) return bad;
      opt.line.noise_seed = seed;
      return std::nullopt;
    }
    case Kind::kMilliseconds: {
      const auto ms = ParseUnsigned(value);
      if (!ms || *ms > 10'000) return bad;
      // 10000 ms is 10^10 ns, which needs the 64-bit multiply.
      opt.line.latency_ns = static_cast<int64_t>(*ms) * 1'000'000;
      return std::nullopt;
    }
  }
  // Only reached by a kind that no case handles.
  return bad;
}

}  // namespace

std::optional<uint32_t> ParseMegahertz(std::string_view text) {
  const auto khz = ParseFixed(text, 3);
  // The value is read as kHz and must be a whole number of 125 kHz steps: "12.250" gives 12250 kHz
  // and code 98, while "12.3" gives 12300, which leaves 50 over and is refused.
  if (!khz || *khz % 125 != 0 || *khz > 65000) return std::nullopt;
  return static_cast<uint32_t>(*khz / 125);
}

std::optional<unsigned> ParseTenths(std::string_view text) {
  const auto tenths = ParseFixed(text, 1);
  // The cap only bounds the cast; Apply checks the real level range.
  if (!tenths || *tenths > 100000) return std::nullopt;
  return static_cast<unsigned>(*tenths);
}

std::optional<uint32_t> ParseChance(std::string_view text) {
  // Nine decimals give parts per billion: "0.05" pads to "050000000", which is 50,000,000; "1" is
  // exactly kCertain, and "1.5" is 1,500,000,000, which is refused.
  const auto per_billion = ParseFixed(text, 9);
  if (!per_billion || *per_billion > kCertain) return std::nullopt;
  return static_cast<uint32_t>(*per_billion);
}

std::optional<std::string> ParseOptions(std::span<const std::string_view> args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    // Split at the first '=', so the value may itself hold '=' or be empty.
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionInfo* info = FindOption(name);
    const std::string shown = PrintableText(name, kMaxShownBytes);
    if (info == nullptr) return "unknown option " + shown;
    // A flag written with '=' is refused, even "--pace=".
    if (info->kind == Kind::kFlag) {
      if (value) return shown + " takes no value";
    } else if (!value) {
      // The next argument is taken as the value whatever it looks like, even when it starts with
      // "--"; only running out of arguments is an error.
      if (i + 1 >= args.size()) return shown + " needs a value (" + std::string(info->arg) + ")";
      value = args[++i];
    }
    // Parsing stops at the first error, and whatever was applied before it stays in `options`. A
    // flag gets an empty value, which it ignores.
    if (auto error = Apply(*info, value.value_or(""), options)) return error;
  }
  return std::nullopt;
}

std::vector<UnitPlan> PlanUnits(const Options& options) {
  std::vector<UnitPlan> units;
  const bool bench = options.generators > 1;
  for (int k = 1; k <= options.generators; ++k) {
    UnitPlan& unit = units.emplace_back();
    unit.state = options.state;
    // Without --number, generator k is numbered k.
    if (!options.number_given) unit.state.number = static_cast<uint8_t>(k);
    unit.line = options.line;
    // Each generator's noise starts one further on: seed S gives S, S + 1, and so on, wrapping
    // past 2^64 - 1.
    unit.line.noise_seed += static_cast<uint64_t>(k - 1);
    const auto own = [&](const std::string& path) {
      // The suffix is added only when there are several generators and only to a path that was
      // given: "PATH" becomes "PATH2" for the second.
      return path.empty() || !bench ? path : path + std::to_string(k);
    };
    unit.link = own(options.link);
    unit.received = own(options.received);
    if (bench) unit.log_prefix = "[" + std::to_string(k) + "] ";
  }
  return units;
}

// Same order as kOptions, so completion and --help agree.
std::vector<OptionName> OptionNames() {
  std::vector<OptionName> names;
  for (const OptionInfo& info : kOptions) names.push_back({info.name, info.arg});
  return names;
}

std::string UsageText() {
  std::string text =
      "Usage: krt01-sim [OPTION]...\n"
      "Plays the KRT-01 generator on a pseudo-terminal. The first line on standard output is the\n"
      "pseudo-terminal's path; point the tool at it (KRT01_COM1=PATH). With --generators N it\n"
      "plays N generators, and the first N lines are their paths. Stops on SIGINT or SIGTERM.\n"
      "\n"
      "A client that dies with the pseudo-terminal made exclusive (TIOCEXCL) would leave every\n"
      "later open by a user other than root busy: the emulator clears such an exclusivity once\n"
      "nobody has the pseudo-terminal open any more.\n"
      "\n"
      "A reply is the answers to one query message: the first query frame after a setting frame\n"
      "or after a battery query starts it, the battery query ends it. A complete reply has 7\n"
      "answers (F1-F4, sync, label, battery) in 96 bytes. Byte counts below cover every byte of\n"
      "a reply, garbage included. The faults apply to every generator; with --verbose and\n"
      "several generators, each line starts with its generator's place, \"[2] set F1 12,250\".\n"
      "\n";
  // Each option's name and value name are padded to column 20 with at least one space, so a longer
  // head runs past the column by one space.
  constexpr std::size_t kColumn = 20;
  for (const OptionInfo& info : kOptions) {
    std::string head = "  " + std::string(info.name);
    if (!info.arg.empty()) head += " " + std::string(info.arg);
    head.resize(std::max(head.size() + 1, kColumn), ' ');
    std::string_view help = info.help;
    // Each further line of a help text is indented to column 20 under the first.
    for (std::size_t nl; (nl = help.find('\n')) != std::string_view::npos;) {
      text += head + std::string(help.substr(0, nl)) + "\n";
      head.assign(kColumn, ' ');
      help.remove_prefix(nl + 1);
    }
    text += head + std::string(help) + "\n";
  }
  return text;
}

}  // namespace krt::sim
