/*
 * Describes krt01's commands, options and exit statuses in tables, builds every help and usage
 * text from them, and parses the command line into an Invocation. Parsing and help read the same
 * Option rows from Options(), so what a command accepts and what its help lists stay in step.
 * ParseCommandLine hands the words to a Parser, whose Run walks them once. The first plain word
 * picks the command, each option is looked up among that command's rows and stored, and later
 * plain words fill the command's argument rows in order. PortFromOption turns a --port value into
 * a COM name or an absolute path.
 */
#include "cli/options.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <system_error>

#include "link/port_text.h"
#include "protocol/field_facts.h"

namespace krt::cli {
namespace {

constexpr std::string_view kProgram = "krt01";

// One line of an exit-status table: the status, and what it means for the commands in
// `commands` (a bit per Subcommand; 0: every command, as the program's help lists it).
struct StatusLine {
  std::string_view code;
  std::string_view meaning;  // wrapped, continuation lines starting with five blanks
  unsigned commands;
};

// Appended after set's options and to the program's help.
constexpr std::string_view kValuesText =
    "Numbers take a decimal point or a comma. A value outside its range is refused (with the\n"
    "nearest one it could be); with --clamp it is limited as the window's field limits it.\n"
    "As typed into the window, a frequency between 125 kHz steps is cut to the step below, a\n"
    "level becomes the nearest of the generator's 62 levels and extra decimals are dropped; a\n"
    "line on standard error tells of every value changed on the way (\"level: 100 became\n"
    "99.9\"). A label goes out as typed into an emptied field: its characters, then zero\n"
    "bytes. Values not given are read from the generator first; when they cannot be, nothing\n"
    "is written.\n";

// Appended only to number's help, which takes a sync frequency but no level.
constexpr std::string_view kNumberValuesText =
    "The sync frequency takes a decimal point or a comma. A value outside its range is refused\n"
    "(with the nearest one it could be); with --clamp it is limited as the window's field\n"
    "limits it. As typed into the window, a sync frequency between 125 kHz steps is cut to the\n"
    "step below and extra decimals are dropped; a line on standard error tells of it (\"sync:\n"
    "4.9 became 4.875\"). A sync frequency not given is read from the generator first; when it\n"
    "cannot be, nothing is written.\n";

// Appended to the help of every command but ports, and to the program's help.
constexpr std::string_view kComNamesText =
    "COM1-COM4 are the devices named by the environment variables KRT01_COM1 ... KRT01_COM4\n"
    "when set, otherwise the serial devices present: /dev/ttyUSB*, /dev/ttyACM*, then the\n"
    "/dev/ttyS* with a UART behind them, leaving out the kernel's consoles.\n";

// What an option sets in the Invocation.
enum class Target {
  kPort,
  kTrace,
  kJson,
  kVerify,
  kClamp,
  kFrom,
  kMode,
  kField,
  kFile,
  kDryRun,
  kHelp
};

// Each command's bit in Option::commands.
constexpr unsigned Bit(Subcommand s) {
  // Each Subcommand gets one bit of an unsigned mask by its enumerator's value, so a command whose
  // value is 3 gets 8. A mask can then name any set of commands, as Option::commands and
  // StatusLine::commands do.
  return 1u << static_cast<unsigned>(s);
}
// The commands that take a single --port P; apply has its own repeatable --port row instead.
constexpr unsigned kOnePort = Bit(Subcommand::kCheck) | Bit(Subcommand::kSet) |
                              Bit(Subcommand::kNumber) | Bit(Subcommand::kDiagnose);
// Every command that opens a port, and so takes --trace; ports opens none.
constexpr unsigned kExchanging = kOnePort | Bit(Subcommand::kApply) | Bit(Subcommand::kFind);
constexpr unsigned kWriting = Bit(Subcommand::kSet) | Bit(Subcommand::kNumber);
// Every command; used for --help and for the usage-error status line.
constexpr unsigned kAll = kExchanging | Bit(Subcommand::kPorts);
constexpr unsigned kChecking = kOnePort;  // one Check or a few, on one port

// What each status means, most commands first, their own meaning after; the program's help
// gives the lines with commands 0.
constexpr StatusLine kStatusLines[] = {
    {"0", "done", 0},
    {"0", "done", Bit(Subcommand::kCheck) | Bit(Subcommand::kDiagnose) | Bit(Subcommand::kPorts)},
    {"0",
     "the message was written; the generator does not acknowledge it, so only --verify\n"
     "     (or a later check) tells that it took",
     kWriting},
    {"0", "every generator holds the file's values (with --dry-run: already held them)",
     Bit(Subcommand::kApply)},
    {"0", "a generator answered completely on at least one device", Bit(Subcommand::kFind)},
    {"1",
     "wrong usage, a bad value or a bad file; nothing was sent to the generator. Also:\n"
     "     standard output could not be written",
     0},
    {"1",
     "wrong usage, a bad value or a bad file; nothing was sent to the generator. Also:\n"
     "     standard output could not be written",
     kAll},
    {"2",
     "the port is unavailable (no device, busy, no permission), or failed during the\n"
     "     exchange; a write it cut short may have reached the generator in part",
     0},
    {"2",
     "the port is unavailable (no device, busy, no permission), or failed during the\n"
     "     exchange; a write it cut short may have reached the generator in part",
     kChecking},
    {"2", "for at least one generator: its port unavailable, or it failed during an exchange",
     Bit(Subcommand::kApply)},
    {"3", "no answer from the generator", 0},
    {"3", "no answer from the generator", kChecking},
    {"3", "for at least one generator: no answer", Bit(Subcommand::kApply)},
    {"3", "no device answered as a generator", Bit(Subcommand::kFind)},
    {"4", "an answer was incomplete or rejected; standard error says which and why", 0},
    {"4", "an answer was incomplete or rejected; standard error says which and why", kChecking},
    {"4", "for at least one generator: an answer incomplete or rejected", Bit(Subcommand::kApply)},
    {"5", "--verify read back a value other than the one written; standard error names each", 0},
    {"5", "--verify read back a value other than the one written; standard error names each",
     kWriting},
    {"5",
     "for at least one generator: it read back other values than were written; with\n"
     "     --dry-run, it would change",
     Bit(Subcommand::kApply)},
    {"128+N",
     "stopped by signal N (Ctrl-C: 130) after the exchanges under way had ended and the\n"
     "         ports were left as found",
     0},
    {"128+N",
     "stopped by signal N (Ctrl-C: 130) after the exchanges under way had ended and the\n"
     "         ports were left as found",
     kOnePort},
    {"128+N",
     "signal N (Ctrl-C: 130) stopped a generator short, once the exchanges under way had\n"
     "         ended and the ports were left as found; a signal that comes when nothing is\n"
     "         left to start changes nothing",
     Bit(Subcommand::kApply)},
    {"128+N",
     "signal N (Ctrl-C: 130) kept a device from being asked; a signal that comes once\n"
     "         every device has been asked changes nothing",
     Bit(Subcommand::kFind)},
};

// With a command, picks the lines whose mask holds its bit; without one, only the lines whose mask
// is 0. For check this gives "0 done", 1, 2, 3, 4 and the kOnePort 128+N line, but neither status
// 5 line, since kWriting leaves check out.
std::string ExitStatusText(std::optional<Subcommand> command) {
  std::string text = "Exit status";
  text += command ? ":\n" : " (krt01 COMMAND --help gives each command's):\n";
  for (const StatusLine& line : kStatusLines) {
    const bool listed = command ? (line.commands & Bit(*command)) != 0 : line.commands == 0;
    if (listed) text += "  " + std::string(line.code) + "  " + std::string(line.meaning) + "\n";
  }
  return text;
}

// One row of the option table. Several rows may share a name (--port twice, --json three times),
// each with its own help and commands, and Parser::Find picks the row for the command given.
struct Option {
  std::string name;        // "--port"; for an argument its name ("N")
  std::string value_name;  // empty for a flag
  std::string help;
  Target target;
  unsigned commands;
  int kind = -1;  // Target::kField: the field
  bool argument = false;
  unsigned repeatable = 0;  // the commands in which it may be given more than once
  bool required = false;    // an argument the command cannot do without
};

struct Command {
  Subcommand id;
  std::string_view name;
  std::string_view summary;      // the overview's line
  std::string_view description;  // the command's help, wrapped
};

// This order is the order of the program's usage lines and command list, of CommandNames, and of
// the command list in refusals.
constexpr Command kCommands[] = {
    {Subcommand::kCheck, "check", "read every setting and the battery charge",
     "Reads every setting and the battery charge and prints them as the window shows them;\n"
     "a value whose answer was missing or rejected is printed as \"unknown\". With --json it\n"
     "prints a settings file instead (unknown values are null), which set --from and\n"
     "number --from read; a level the generator reports outside its codes is null too, with\n"
     "a line on standard error.\n"},
    {Subcommand::kSet, "set", "write F1-F4, the level, the mode and the label",
     "Writes F1-F4, the level, the mode and the label. Options override the file's values;\n"
     "values given neither way are read from the generator first and written back as they\n"
     "are. The generator does not acknowledge the message: the status is 0 once it was\n"
     "written, and only --verify (or a later check) shows that it took. With every value\n"
     "given nothing is read first, so even a generator that is switched off gives 0 without\n"
     "--verify.\n"},
    {Subcommand::kNumber, "number", "write the generator number and the sync frequency",
     "Writes the generator number N (or the file's) and the sync frequency; a sync frequency\n"
     "not given is read from the generator first. The generator does not acknowledge the\n"
     "message: the status is 0 once it was written, and only --verify (or a later check)\n"
     "shows that it took. With N and --sync given nothing is read first, so even a generator\n"
     "that is switched off gives 0 without --verify.\n"},
    {Subcommand::kPorts, "ports", "list COM1-COM4 and the devices behind them",
     "Lists COM1-COM4 with the device each maps to now and what the system knows about it,\n"
     "marking a port that is busy or the kernel console. Opens no device. With --json, one\n"
     "JSON object: the ports, and the devices the numbering skipped.\n"},
    {Subcommand::kApply, "apply", "bring generators to the values of a bench or settings file",
     "Reads every generator of a bench file (docs/bench-file.md), or every --port given with a\n"
     "settings file, compares what it holds with the file, writes only the messages whose\n"
     "values differ (the settings, the number, both or none) and reads them back. All\n"
     "generators are handled at the same time, one exchange per port at a time; one line\n"
     "each as it finishes, then a summary. With --dry-run nothing is written: the lines say\n"
     "what would change. The status is the worst of the generators' (0: every generator\n"
     "holds the file's values; with --dry-run, 5 for one that would change). A generator\n"
     "number the file gives to several generators is told on standard error. Ctrl-C lets\n"
     "the exchanges under way finish and starts nothing new; a second one ends the program\n"
     "at once, with every port put back.\n"},
    {Subcommand::kFind, "find", "ask every serial device present whether a generator is there",
     "Asks the devices COM1-COM4 map to, then every other USB, ACM and UART serial device,\n"
     "whether a generator answers there: one Check each, all at the same time, nothing\n"
     "written. A kernel console is left out unless a KRT01_COMn names it; a device that is\n"
     "busy is listed as busy and not opened. Opening a port that may belong to something\n"
     "else is done only by this command.\n"},
    {Subcommand::kDiagnose, "diagnose", "find out why a generator does not answer",
     "Runs one Check, as check does, and looks at everything on the way: what the port name\n"
     "stands for and why, the device and what the system knows of it, whether it can be\n"
     "opened (permission, busy, kernel console), the line settings read back, the modem\n"
     "lines and the driver's error counters, and the Check's bytes with when they came.\n"
     "Each check is one line as it completes; then what the bytes show (nothing at all, an\n"
     "echo of the request, noise, two generators, an adapter that delays, a flat battery),\n"
     "the most likely cause and what to try. The text is meant to be pasted into a message;\n"
     "--json gives the same as data (docs/diagnose.md). The status is 0 when the generator\n"
     "answered completely, otherwise the one check gives.\n"},
};

// Matches the name exactly and with case, so "Check" is no command; gives nullptr for a name not
// in kCommands.
const Command* FindCommand(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Every option and argument, in help order. The fields' come from their facts.
std::vector<Option> Options() {
  // The table is built anew on each call. Parser keeps one copy for a whole parse, while each help
  // function builds its own.
  std::vector<Option> options;
  options.push_back({"--port", "P",
                     "COM1-COM4 (the default is COM1), or the path of a serial device",
                     Target::kPort, kOnePort});
  // apply's FILE is a required positional argument: Run refuses apply without it, and usage shows
  // it without brackets.
  options.push_back({"FILE", "", "a bench file, or a settings file for the ports given",
                     Target::kFile, Bit(Subcommand::kApply), -1, true, 0, true});
  // apply's own --port row. Its repeatable bit lets the option be given once per generator.
  options.push_back({"--port", "P", "a generator's port, for a settings file (may be repeated)",
                     Target::kPort, Bit(Subcommand::kApply), -1, false, Bit(Subcommand::kApply)});
  // Builds a field's row from its facts. An option that does not start with "--" becomes a
  // positional argument, with no value name and "(or the file's)" in its help, since a file can
  // give it instead.
  const auto field = [&options](int kind, unsigned commands) {
    const FieldFacts& f = Facts(kind);
    const bool argument = !f.option.starts_with("--");
    std::string help = std::string(f.setting) + ", " + std::string(f.range);
    if (argument) help += " (or the file's)";
    options.push_back({std::string(f.option), argument ? "" : std::string(f.value_name), help,
                       Target::kField, commands, kind, argument});
  };
  for (int kind : {kFieldF1, kFieldF2, kFieldF3, kFieldF4, kFieldLevel}) {
    field(kind, Bit(Subcommand::kSet));
  }
  // The mode is not built from field facts: its row is written out here, with kModeChoices as its
  // help.
  options.push_back(
      {"--mode", "M", std::string(kModeChoices), Target::kMode, Bit(Subcommand::kSet)});
  field(kFieldLabel, Bit(Subcommand::kSet));
  field(kFieldNumber, Bit(Subcommand::kNumber));
  field(kFieldSync, Bit(Subcommand::kNumber));
  options.push_back({"--from", "FILE",
                     "take the values from a settings file (- for standard input)", Target::kFrom,
                     kWriting});
  options.push_back({"--verify", "", "read the values back after writing them and compare",
                     Target::kVerify, kWriting});
  options.push_back({"--clamp", "", "limit a value outside its range instead of refusing it",
                     Target::kClamp, kWriting});
  options.push_back({"--dry-run", "", "read and compare only; print what would change",
                     Target::kDryRun, Bit(Subcommand::kApply)});
  options.push_back({"--json", "", "print the settings as a settings file", Target::kJson,
                     Bit(Subcommand::kCheck)});
  // Three --json rows share the name so that each command's help says what its JSON is; the
  // program's help shows one of them, with the overview text.
  options.push_back({"--json", "", "print the report as JSON (see docs/diagnose.md)", Target::kJson,
                     Bit(Subcommand::kDiagnose)});
  options.push_back({"--json", "", "print JSON for programs (see docs/json-output.md)",
                     Target::kJson,
                     Bit(Subcommand::kPorts) | Bit(Subcommand::kApply) | Bit(Subcommand::kFind)});
  // --trace may also stand before the command; Parse checks it once the command is known.
  options.push_back({"--trace", "", "write the trace of every exchange to standard error",
                     Target::kTrace, kExchanging});
  options.push_back({"--help", "", "show this text", Target::kHelp, kAll});
  return options;
}

// "  --port P         COM1-COM4 ..." with the help from column 20, or on the next line when
// the name is longer.
std::string HelpLine(const Option& o) {
  std::string head = "  ";
  if (o.target == Target::kHelp) head += "-h, ";
  head += o.name;
  if (!o.value_name.empty()) head += " " + o.value_name;
  constexpr std::size_t kColumn = 19;
  if (head.size() + 1 > kColumn) return head + "\n" + std::string(kColumn, ' ') + o.help + "\n";
  head.resize(kColumn, ' ');
  return head + o.help + "\n";
}

// "[--port P] [--f1 MHZ] ... [N]" for the usage line.
std::string UsageOf(Subcommand id) {
  std::string usage;
  for (const Option& o : Options()) {
    if (!(o.commands & Bit(id)) || o.target == Target::kHelp) continue;
    const std::string word = o.name + (o.value_name.empty() ? "" : " " + o.value_name);
    usage += o.required ? " " + word : " [" + word + "]";
    if (o.repeatable & Bit(id)) usage += "...";
  }
  return usage;
}

// " FILE [OPTION]...", " [N] [OPTION]...": the arguments, then options if the command takes any
// but --help.
std::string ShortUsageOf(Subcommand id) {
  std::string usage;
  bool options = false;
  for (const Option& o : Options()) {
    if (!(o.commands & Bit(id)) || o.target == Target::kHelp) continue;
    if (o.argument) {
      usage += o.required ? " " + o.name : " [" + o.name + "]";
    } else {
      options = true;
    }
  }
  return usage + (options ? " [OPTION]..." : "");
}

// `usage` as one or more lines: "Usage: krt01 set [...]" broken before a "[" past column 90.
std::string WrappedUsage(std::string_view lead, const std::string& words) {
  std::string out(lead);
  std::size_t line_start = 0;
  const std::string indent(lead.size() - lead.find_first_not_of(' '), ' ');
  std::size_t i = 0;
  while (i < words.size()) {
    std::size_t next = words.find(" [", i + 1);
    if (next == std::string::npos) next = words.size();
    const std::string piece = words.substr(i, next - i);
    // Only the current line is measured, from line_start. After a break, line_start points just
    // past the newline, so the continuation blanks count too.
    if (out.size() - line_start + piece.size() > 90) {
      out += "\n" + indent + "      ";
      line_start = out.size() - indent.size() - 6;
    }
    out += piece;
    i = next;
  }
  return out + "\n";
}

}  // namespace

std::vector<std::string_view> CommandNames() {
  std::vector<std::string_view> names;
  for (const Command& c : kCommands) names.push_back(c.name);
  return names;
}

// Every row the command takes, including its arguments and --help, as name, value name, help and
// whether it is an argument; an unknown command gives an empty list.
std::vector<OptionHelp> CommandOptions(std::string_view command) {
  const Command* c = FindCommand(command);
  if (c == nullptr) return {};
  std::vector<OptionHelp> out;
  for (const Option& o : Options()) {
    if (o.commands & Bit(c->id)) out.push_back({o.name, o.value_name, o.help, o.argument});
  }
  return out;
}

// An unknown name falls back to the program's help. The text runs: usage, description, option
// lines, then set's or number's values text, the COM names text for every command but ports, and
// the command's exit statuses.
std::string CommandHelp(std::string_view command) {
  const Command* c = FindCommand(command);
  if (c == nullptr) return ProgramHelp();
  std::string text = WrappedUsage("Usage: krt01 " + std::string(c->name), UsageOf(c->id));
  text += "\n" + std::string(c->description) + "\nOptions:\n";
  for (const Option& o : Options()) {
    if (o.commands & Bit(c->id)) text += HelpLine(o);
  }
  if (c->id == Subcommand::kSet) text += "\n" + std::string(kValuesText);
  if (c->id == Subcommand::kNumber) text += "\n" + std::string(kNumberValuesText);
  if (c->id != Subcommand::kPorts) text += "\n" + std::string(kComNamesText);
  return text + "\n" + ExitStatusText(c->id);
}

std::string ProgramHelp() {
  std::string text;
  bool first = true;
  // One short line a command (each command's help gives its options): a line each in the
  // manual page's synopsis too.
  for (const Command& c : kCommands) {
    text += std::string(first ? "Usage: " : "  or:  ") + "krt01 " + std::string(c.name) +
            ShortUsageOf(c.id) + "\n";
    first = false;
  }
  text +=
      "\n"
      "Configures a KRT-01 signal generator on a serial port (19200 baud, 8N2). Each command\n"
      "is one exchange, or a few: the port is opened, one message written, the reply read and\n"
      "the port closed again, exactly as the window krt01-configure does it.\n"
      "\nCommands:\n";
  // Names are padded to the widest name plus four. With "diagnose", eight letters, the widest,
  // each summary starts after 12 characters.
  std::size_t widest = 0;
  for (const Command& c : kCommands) widest = std::max(widest, c.name.size());
  for (const Command& c : kCommands) {
    std::string line = "  " + std::string(c.name);
    line.resize(widest + 4, ' ');
    text += line + std::string(c.summary) + "\n";
  }
  text += "\nOptions (krt01 COMMAND --help lists those of one command):\n";
  // An option whose meaning differs between commands is listed once, with all of them.
  const std::pair<std::string_view, std::string_view> overview[] = {
      {"--port", "COM1-COM4 (COM1 by default) or a device path; apply: repeated, a generator each"},
      {"--json", "print JSON: check a settings file, the others docs/json-output.md"},
  };
  // Each name is listed once, from its first row. Arguments such as FILE are left out, and --port
  // and --json get the overview's help, which covers all their rows.
  std::set<std::string> listed;
  for (Option o : Options()) {
    if (o.argument || !listed.insert(o.name).second) continue;
    for (const auto& [name, help] : overview) {
      if (o.name == name) o.help = std::string(help);
    }
    text += HelpLine(o);
  }
  // --version has no row, since only the parser's case before a command takes it, so its line is
  // added by hand.
  text += "  --version        show the version\n";
  return text + "\n" + std::string(kValuesText) + "\n" + std::string(kComNamesText) + "\n" +
         ExitStatusText(std::nullopt);
}

namespace {

// One parse, with what it found so far; each refusal is one line for the user.
class Parser {
 public:
  // Copies the option table once, so the row pointers Find returns stay valid for the whole parse.
  Parser(std::vector<std::string> args, std::ostream& out, std::ostream& err)
      : args_(std::move(args)), out_(out), err_(err), options_(Options()) {}

  // Steps run in this order: a refused word ends with kExitUsage, then help, then version, then a
  // missing command, then a required argument never given ("apply needs FILE"). Help may appear
  // anywhere in a line that parsed; it prints the command's help, or the program's when no command
  // came, and ends with kExitDone.
  ParsedCommandLine Run() {
    if (!Parse()) return {std::nullopt, kExitUsage};
    if (help_) {
      out_ << (command_ ? CommandHelp(command_->name) : ProgramHelp());
      return {std::nullopt, kExitDone};
    }
    if (version_) {
      out_ << kProgram << ' ' << KRT01_VERSION << '\n' << KRT01_COPYRIGHT << '\n';
      return {std::nullopt, kExitDone};
    }
    if (!command_) {
      Refuse("no command given (" + CommandList() + ")");
      return {std::nullopt, kExitUsage};
    }
    for (const Option& o : options_) {
      if (o.required && (o.commands & Bit(command_->id)) && !seen_.count(o.name)) {
        Refuse(std::string(command_->name) + " needs " + o.name);
        return {std::nullopt, kExitUsage};
      }
    }
    return {std::move(inv_), kExitDone};
  }

 private:
  // Writes the refusal and a hint naming the command once one is known. It always returns false,
  // so a caller can end with return Refuse(...).
  bool Refuse(const std::string& what) {
    err_ << kProgram << ": " << what << "\nTry '" << kProgram
         << (command_ ? " " + std::string(command_->name) : std::string()) << " --help'.\n";
    return false;
  }

  bool Parse() {
    for (std::size_t i = 0; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      // A word starting with '-' and longer than one character is an option; a lone "-" is a plain
      // word.
      if (arg.size() > 1 && arg.front() == '-') {
        if (!TakeOption(i)) return false;
      } else if (!command_) {
        command_ = FindCommand(arg);
        if (!command_)
          return Refuse('"' + PrintableText(arg, kMaxShownPathBytes) + "\" is not a command (" +
                        CommandList() + ")");
        inv_.subcommand = command_->id;
        // --trace before the command counts for it, if it takes one.
        if (trace_before_ && !Takes(Target::kTrace)) {
          return Refuse(std::string(command_->name) + " takes no option --trace");
        }
      } else if (!TakeArgument(arg)) {
        return false;
      }
    }
    return true;
  }

  // Joins the names with commas, and "or" before the last: "check, set, number, ports, apply, find
  // or diagnose".
  static std::string CommandList() {
    std::string list;
    const std::vector<std::string_view> names = CommandNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
      list += names[i];
    }
    return list;
  }

  bool Takes(Target target) const {
    for (const Option& o : options_) {
      if (o.target == target && (o.commands & Bit(command_->id))) return true;
    }
    return false;
  }

  // The row of `name` for the command given (rows may share a name, with their own help), or
  // any row of that name before the command or when the command takes none.
  const Option* Find(std::string_view name) const {
    const Option* any = nullptr;
    for (const Option& o : options_) {
      // When there is no command yet, or the command has no row of this name, the first row of the
      // name is returned, so the caller can tell "takes no option" apart from "unknown option".
      if (o.argument || o.name != name) continue;
      if (command_ && (o.commands & Bit(command_->id))) return &o;
      if (!any) any = &o;
    }
    return any;
  }

  bool TakeOption(std::size_t& i) {
    const std::string& arg = args_[i];
    std::string name = arg;
    std::optional<std::string> value;
    // "--name=value" is split at the first '=': "--port=COM2" gives --port and COM2, and
    // "--from=a=b" gives the value "a=b".
    if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const std::string shown = PrintableText(name, kMaxShownPathBytes);
    // Help is taken before any lookup, anywhere on the line; the assignment yields true. Given
    // with a value, it falls through to the lookup and is refused there.
    if ((name == "--help" || name == "-h") && !value) return help_ = true;
    // --version counts only before a command; after one it is looked up like any option and,
    // having no row, is unknown.
    if (name == "--version" && !value && !command_) return version_ = true;
    const Option* o = Find(name);
    if (o == nullptr) return Refuse("unknown option " + shown);
    if (!command_) {
      // Before the command only --trace stands: the command decides what the rest mean.
      if (o->target != Target::kTrace || value) {
        return Refuse(shown + " must follow the command (" + CommandList() + ")");
      }
      trace_before_ = true;
      inv_.trace = true;
      return true;
    }
    if (!(o->commands & Bit(command_->id))) {
      return Refuse(std::string(command_->name) + " takes no option " + shown);
    }
    // A flag refuses "=value". An option with a value takes what follows '=', or else the next
    // word whatever it is, so "--from -" takes "-" and "--port --json" takes "--json" as the port.
    if (o->value_name.empty()) {
      if (value) return Refuse(shown + " takes no value");
    } else if (!value) {
      if (i + 1 >= args_.size()) return Refuse(shown + " needs a value (" + o->value_name + ")");
      value = args_[++i];
    }
    // Each row name is recorded once. A second use is refused unless it is --trace, which may
    // repeat, or a row repeatable for this command, such as apply's --port.
    if (!seen_.insert(o->name).second && o->target != Target::kTrace &&
        !(o->repeatable & Bit(command_->id))) {
      return Refuse(shown + " is given twice");
    }
    // A flag is stored with an empty value, which Store ignores for flags.
    Store(*o, value.value_or(""));
    return true;
  }

  // Fills the command's first argument row not yet given, in table order. Once every row is
  // filled, a further word is refused, so "apply a.json b.json" fails on b.json.
  bool TakeArgument(const std::string& arg) {
    for (const Option& o : options_) {
      if (!o.argument || !(o.commands & Bit(command_->id)) || seen_.count(o.name)) continue;
      seen_.insert(o.name);
      Store(o, arg);
      return true;
    }
    return Refuse("unexpected argument \"" + PrintableText(arg, kMaxShownPathBytes) + '"');
  }

  void Store(const Option& o, const std::string& value) {
    switch (o.target) {
      case Target::kPort:
        // port ends up holding the last value given, and ports holds all of them in order. Only
        // apply's row may repeat, so for the other commands both hold the one value.
        inv_.port = value;
        inv_.ports.push_back(value);
        break;
      case Target::kFile:
        inv_.file = value;
        break;
      case Target::kDryRun:
        inv_.dry_run = true;
        break;
      case Target::kTrace:
        inv_.trace = true;
        break;
      case Target::kJson:
        inv_.json = true;
        break;
      case Target::kVerify:
        inv_.verify = true;
        break;
      case Target::kClamp:
        inv_.clamp = true;
        break;
      case Target::kFrom:
        inv_.from = value;
        break;
      case Target::kMode:
        inv_.mode = value;
        break;
      case Target::kField:
        // values is indexed by the field's kind, as taken from its facts.
        inv_.values[static_cast<std::size_t>(o.kind)] = value;
        break;
      // Never reached with something to keep: TakeOption handles --help and -h itself and refuses
      // them when given with a value.
      case Target::kHelp:
        break;
    }
  }

  std::vector<std::string> args_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<Option> options_;
  const Command* command_ = nullptr;
  bool trace_before_ = false;
  bool help_ = false;
  bool version_ = false;
  std::set<std::string> seen_;  // options and arguments given so far
  Invocation inv_;
};

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
  // argv[0], the program's name, is left out.
  std::vector<std::string> args(argv + 1, argv + argc);
  return Parser(std::move(args), out, err).Run();
}

// COM1-COM4 in any case ("com3", "Com3") becomes "COM3". COM5 or COM10 is not a COM name and,
// having no '/', is refused.
config::Result<std::string> PortFromOption(const std::string& given) {
  if (given.size() == 4 && (given[0] == 'C' || given[0] == 'c') &&
      (given[1] == 'O' || given[1] == 'o') && (given[2] == 'M' || given[2] == 'm') &&
      given[3] >= '1' && given[3] <= '4') {
    return {"COM" + given.substr(3), {}};
  }
  // A name with a '/' is a path. An absolute one is kept as given; a relative one is made absolute
  // against the current folder and normalised, so "./ttyX" run in /dev gives "/dev/ttyX". If that
  // fails, or the name has no '/' at all ("ttyUSB0"), it is refused with a hint to write ./ for a
  // device in this folder.
  if (given.find('/') != std::string::npos) {
    if (given.front() == '/') return {given, {}};
    std::error_code error;
    std::string absolute = std::filesystem::absolute(given, error).lexically_normal().string();
    if (!error) return {std::move(absolute), {}};
  }
  return {std::nullopt,
          {"--port", "--port: \"" + PrintablePath(given) +
                         "\" is neither COM1-COM4 nor the path of a device (such as "
                         "/dev/ttyUSB0, or ./" +
                         PrintablePath(given) + " for one in this folder)"}};
}

}  // namespace krt::cli
