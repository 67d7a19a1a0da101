/*
 * Writes bash, zsh and fish completion scripts from the programs' own option tables. Krt01,
 * Krt01Sim and Krt01Configure each gather one program's commands and options into a Program,
 * marking each option with the kind of value it takes. Bash, Zsh and Fish then turn a Program into
 * a script that starts with the shared port-listing function. The value kind decides what follows
 * an option: ports, mode names, platforms, file names or nothing.
 */
#include "cli/completion.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "app/options.h"
#include "cli/options.h"
#include "protocol/field_facts.h"
#include "sim/options.h"

namespace krt::completion {
namespace {

// What a value of this name is, as the programs' help texts name their values.
Values ValuesNamed(std::string_view value_name) {
  // An empty value name marks an option that takes no value; any other unlisted name becomes
  // kFree, after which the scripts offer nothing.
  if (value_name.empty()) return Values::kNone;
  if (value_name == "P") return Values::kPort;
  if (value_name == "M") return Values::kMode;
  if (value_name == "FILE" || value_name == "PATH") return Values::kFile;
  return Values::kFree;
}

std::string Words(const std::vector<std::string>& words) {
  std::string text;
  // Joined with single spaces: {"check", "set"} gives "check set".
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

std::string ModeNames() {
  std::vector<std::string> names;
  for (const ModeFacts& mode : kModeFacts) names.emplace_back(mode.name);
  return Words(names);
}

std::string Platforms() {
  std::vector<std::string> names;
  for (std::string_view platform : app::kPlatforms) names.emplace_back(platform);
  return Words(names);
}

// The program's function names: "krt01-sim" -> "krt01_sim".
std::string Identifier(const std::string& name) {
  std::string id = name;
  std::replace(id.begin(), id.end(), '-', '_');
  return id;
}

// Every option of the program, before or after a command, by name; a name means the same
// value everywhere in one program.
std::map<std::string, Values> AllOptions(const Program& p) {
  std::map<std::string, Values> all;
  // emplace keeps the first entry for a name, so a top-level option's kind stands over a command
  // option of the same name, and a later command cannot change an earlier one's kind.
  for (const Option& o : p.options) all.emplace(o.name, o.values);
  for (const Command& c : p.commands) {
    for (const Option& o : c.options) all.emplace(o.name, o.values);
  }
  return all;
}

std::vector<std::string> Names(const std::vector<Option>& options) {
  std::vector<std::string> names;
  for (const Option& o : options) names.push_back(o.name);
  return names;
}

std::vector<std::string> ValueOptions(const Program& p, Values values) {
  std::vector<std::string> names;
  // AllOptions is a std::map, so the names come out sorted.
  for (const auto& [name, v] : AllOptions(p)) {
    if (v == values) names.push_back(name);
  }
  return names;
}

std::string Alternatives(const std::vector<std::string>& names, char separator) {
  std::string text;
  // {"--from", "--port"} with '|' gives "--from|--port", a shell case pattern.
  for (const std::string& n : names) text += (text.empty() ? "" : std::string(1, separator)) + n;
  return text;
}

// The words offered where a program without commands, or before its command, takes an option.
std::vector<std::string> FirstWords(const Program& p) {
  std::vector<std::string> words;
  // Commands come before the top-level options.
  for (const Command& c : p.commands) words.push_back(c.name);
  for (const Option& o : p.options) words.push_back(o.name);
  return words;
}

// The ports offered: COM1-COM4, the stable names, the USB and ACM devices and the UARTs with
// hardware behind them, never a kernel console (the devices in /sys/class/tty/console/active),
// which krt01 would not open by its COM name either.
constexpr std::string_view kBashPorts = R"(__krt01_ports() {
  local d t cons=
  read -r cons 2>/dev/null </sys/class/tty/console/active
  COMPREPLY+=($(compgen -W "COM1 COM2 COM3 COM4" -- "$1"))
  for d in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
    [[ -e $d && $d == "$1"* && " $cons " != *" ${d##*/} "* ]] && COMPREPLY+=("$d")
  done
  for d in /sys/class/tty/ttyS*; do
    t=
    read -r t 2>/dev/null <"$d/type"
    [[ -n $t && $t != 0 && /dev/${d##*/} == "$1"* && " $cons " != *" ${d##*/} "* ]] &&
      COMPREPLY+=("/dev/${d##*/}")
  done
}
)";

// The (N) qualifier drops a pattern that matches nothing, and ${cons[(Ie)name]} is 0 unless the
// name is one of the active consoles, so those are skipped.
constexpr std::string_view kZshPorts = R"(__krt01_ports() {
  local d
  local -a cons
  [[ -r /sys/class/tty/console/active ]] && cons=(${=$(</sys/class/tty/console/active)})
  compadd -- COM1 COM2 COM3 COM4 /dev/serial/by-id/*(N)
  for d in /dev/ttyUSB*(N) /dev/ttyACM*(N); do
    (( ${cons[(Ie)${d:t}]} )) || compadd -- $d
  done
  for d in /sys/class/tty/ttyS*(N); do
    [[ -r $d/type && $(<$d/type) != 0 ]] && ! (( ${cons[(Ie)${d:t}]} )) && compadd -- /dev/${d:t}
  done
}
)";

// fish has no glob qualifier here, so each device name is checked against the consoles with
// contains.
constexpr std::string_view kFishPorts = R"(function __krt01_ports
    set -l cons
    test -r /sys/class/tty/console/active; and set cons (string split ' ' (cat /sys/class/tty/console/active))
    printf '%s\n' COM1 COM2 COM3 COM4
    for d in /dev/serial/by-id/*
        echo $d
    end
    for d in /dev/ttyUSB* /dev/ttyACM*
        contains -- (basename $d) $cons; or echo $d
    end
    for d in /sys/class/tty/ttyS*
        if test -r $d/type; and test (cat $d/type) != 0; and not contains -- (basename $d) $cons
            echo /dev/(basename $d)
        end
    end
end
)";

}  // namespace

Program Krt01() {
  // The top-level options are fixed here; each command's options come from the command line's own
  // help table.
  Program p{"krt01", {{"--trace"}, {"--help"}, {"-h"}, {"--version"}}, {}};
  for (std::string_view name : cli::CommandNames()) {
    Command command{std::string(name), {}, Values::kNone};
    for (const cli::OptionHelp& o : cli::CommandOptions(name)) {
      // A positional argument is no option; only one named FILE makes the command complete file
      // names, and any other leaves the argument at kNone.
      if (o.argument) {
        if (o.name == "FILE") command.argument = Values::kFile;
        continue;
      }
      command.options.push_back({o.name, ValuesNamed(o.value_name)});
    }
    p.commands.push_back(std::move(command));
  }
  return p;
}

Program Krt01Sim() {
  Program p{"krt01-sim", {}, {}};
  for (const sim::OptionName& o : sim::OptionNames()) {
    p.options.push_back({std::string(o.name), ValuesNamed(o.value_name)});
  }
  return p;
}

Program Krt01Configure() {
  Program p{"krt01-configure", {}, {}};
  for (const app::ProgramOption& o : app::kProgramOptions) {
    // Each program option is added twice, under its long and its short name.
    p.options.push_back({std::string(o.name)});
    p.options.push_back({std::string(o.short_name)});
  }
  for (const app::QtOption& o : app::kQtOptions) {
    // Qt options get one leading dash; -platform and -stylesheet then override the kind that
    // takes_value chose.
    const std::string name = std::string("-") + o.name;
    Values values = o.takes_value ? Values::kFree : Values::kNone;
    if (name == "-platform") values = Values::kPlatform;
    if (name == "-stylesheet") values = Values::kFile;
    p.options.push_back({name, values});
  }
  return p;
}

std::string Bash(const Program& p) {
  const std::string id = Identifier(p.name);
  // The options that consume the next word, which the command scan must step over.
  const std::vector<std::string> with_value = [&] {
    std::vector<std::string> names;
    for (const auto& [name, values] : AllOptions(p)) {
      if (values != Values::kNone) names.push_back(name);
    }
    return names;
  }();
  std::string s = "# bash completion for " + p.name +
                  ", written from its option table when it was built.\n\n" +
                  std::string(kBashPorts) + "\n_" + id + "() {\n" +
                  "  local cur=${COMP_WORDS[COMP_CWORD]} prev= command= i words\n"
                  "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                  "  COMPREPLY=()\n";
  if (!p.commands.empty()) {
    // Words from 1 up to the cursor are scanned for the command: in "krt01 --trace set --port COM2
    // --f", --trace falls to -*, so set becomes the command.
    s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n    case ${COMP_WORDS[i]} in\n";
    // An option with a value also skips that value, so "--port COM2" is not taken for a command.
    if (!with_value.empty()) s += "      " + Alternatives(with_value, '|') + ") ((i++)) ;;\n";
    s += "      -*) ;;\n      *) command=${COMP_WORDS[i]}; break ;;\n    esac\n  done\n";
  }
  // When the previous word is an option that takes a value, the value is completed and the
  // function returns before any option names are offered.
  s += "  case $prev in\n";
  const auto value_case = [&](Values values, const std::string& action) {
    const std::vector<std::string> names = ValueOptions(p, values);
    if (!names.empty()) s += "    " + Alternatives(names, '|') + ") " + action + " ;;\n";
  };
  value_case(Values::kPort, "__krt01_ports \"$cur\"; return");
  value_case(Values::kMode,
             "COMPREPLY=($(compgen -W \"" + ModeNames() + "\" -- \"$cur\")); return");
  value_case(Values::kPlatform,
             "COMPREPLY=($(compgen -W \"" + Platforms() + "\" -- \"$cur\")); return");
  value_case(Values::kFile,
             "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return");
  // A free value returns with COMPREPLY empty, so nothing is offered.
  value_case(Values::kFree, "return");
  s += "  esac\n";
  if (p.commands.empty()) {
    s += "  words=\"" + Words(FirstWords(p)) + "\"\n";
  } else {
    // Before a command has been typed, the commands and top-level options are offered.
    s += "  case $command in\n    '') words=\"" + Words(FirstWords(p)) + "\" ;;\n";
    for (const Command& c : p.commands) {
      s += "    " + c.name + ")\n";
      // A word not starting with a dash completes a file name; a dashed word falls through to the
      // command's options.
      if (c.argument == Values::kFile) {
        s += "      if [[ $cur != -* ]]; then\n"
             "        compopt -o filenames 2>/dev/null\n"
             "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
             "        return\n"
             "      fi\n";
      }
      s += "      words=\"" + Words(Names(c.options)) + "\" ;;\n";
    }
    // An unknown command gets no offers.
    s += "    *) return ;;\n  esac\n";
  }
  // compgen keeps only the words that begin with the current prefix.
  s += "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n}\n\ncomplete -F _" + id + " " +
       p.name + "\n";
  return s;
}

std::string Zsh(const Program& p) {
  const std::string id = Identifier(p.name);
  std::string s = "#compdef " + p.name + "\n# zsh completion for " + p.name +
                  ", written from its option table when it was built.\n\n" +
                  std::string(kZshPorts) + "\n_" + id + "() {\n" +
                  "  local cur=${words[CURRENT]} prev=${words[CURRENT-1]} command= i\n";
  std::vector<std::string> with_value;
  for (const auto& [name, values] : AllOptions(p)) {
    if (values != Values::kNone) with_value.push_back(name);
  }
  if (!p.commands.empty()) {
    // zsh's words array is 1-based with the program at 1, so the scan starts at 2 and stops before
    // the word under the cursor.
    s += "  for ((i = 2; i < CURRENT; i++)); do\n    case ${words[i]} in\n";
    if (!with_value.empty()) s += "      (" + Alternatives(with_value, '|') + ") ((i++)) ;;\n";
    s += "      (-*) ;;\n      (*) command=${words[i]}; break ;;\n    esac\n  done\n";
  }
  s += "  case $prev in\n";
  const auto value_case = [&](Values values, const std::string& action) {
    const std::vector<std::string> names = ValueOptions(p, values);
    if (!names.empty()) s += "    (" + Alternatives(names, '|') + ") " + action + " ;;\n";
  };
  value_case(Values::kPort, "__krt01_ports; return");
  value_case(Values::kMode, "compadd -- " + ModeNames() + "; return");
  value_case(Values::kPlatform, "compadd -- " + Platforms() + "; return");
  value_case(Values::kFile, "_files; return");
  value_case(Values::kFree, "return");
  s += "  esac\n";
  if (p.commands.empty()) {
    s += "  compadd -- " + Words(FirstWords(p)) + "\n";
  } else {
    s += "  case $command in\n    ('') compadd -- " + Words(FirstWords(p)) + " ;;\n";
    for (const Command& c : p.commands) {
      const std::string options = "compadd -- " + Words(Names(c.options));
      if (c.argument == Values::kFile) {
        // A dashed word offers the command's options; anything else goes to _files.
        s += "    (" + c.name + ") if [[ $cur == -* ]]; then " + options + "; else _files; fi ;;\n";
      } else {
        s += "    (" + c.name + ") " + options + " ;;\n";
      }
    }
    s += "  esac\n";
  }
  // Calling the function at the end runs it when the file is autoloaded as the completion
  // function.
  s += "}\n\n_" + id + " \"$@\"\n";
  return s;
}

namespace {

// fish's spelling of an option: "-l port" for --port, "-s h" for -h, "-o platform" for
// -platform.
std::string FishOption(const std::string& name) {
  // "--port" becomes "-l port".
  if (name.rfind("--", 0) == 0) return "-l " + name.substr(2);
  // A two-character name such as "-h" is a short option: "-s h".
  if (name.size() == 2) return "-s " + name.substr(1);
  // Any other single-dash name, such as "-platform", is an old-style option: "-o platform".
  return "-o " + name.substr(1);
}

std::string FishValues(Values values) {
  switch (values) {
    case Values::kNone:
      return "";
    case Values::kFree:
      // -x takes an argument and offers no file names.
      return " -x";
    case Values::kPort:
      return " -x -a \"(__krt01_ports)\"";
    case Values::kMode:
      return " -x -a \"" + ModeNames() + "\"";
    case Values::kPlatform:
      return " -x -a \"" + Platforms() + "\"";
    case Values::kFile:
      // -r -F takes an argument and brings back file names, which "-f" on the whole program turned
      // off.
      return " -r -F";
  }
  return "";
}

}  // namespace

std::string Fish(const Program& p) {
  std::string s = "# fish completion for " + p.name +
                  ", written from its option table when it was built.\n\n" +
                  std::string(kFishPorts) + "\ncomplete -c " + p.name + " -f\n";
  std::vector<std::string> names;
  for (const Command& c : p.commands) names.push_back(c.name);
  // Top-level completions apply only while none of the commands has been typed.
  const std::string none = names.empty()
                               ? std::string()
                               : " -n \"not __fish_seen_subcommand_from " + Words(names) + "\"";
  if (!names.empty()) s += "complete -c " + p.name + none + " -a \"" + Words(names) + "\"\n";
  for (const Option& o : p.options) {
    s += "complete -c " + p.name + none + " " + FishOption(o.name) + FishValues(o.values) + "\n";
  }
  for (const Command& c : p.commands) {
    const std::string when = " -n \"__fish_seen_subcommand_from " + c.name + "\"";
    for (const Option& o : c.options) {
      s += "complete -c " + p.name + when + " " + FishOption(o.name) + FishValues(o.values) + "\n";
    }
    // A file argument brings back file names once that command has been seen.
    if (c.argument == Values::kFile) s += "complete -c " + p.name + when + " -F\n";
  }
  return s;
}

}  // namespace krt::completion
