#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>
#include <vector>

#include "link/port_text.h"

namespace krt::cli {
namespace {

constexpr const char* kExitStatusText =
    "Exit status:\n"
    "  0  done\n"
    "  1  wrong usage, a bad value or a bad file; nothing was sent to the generator.\n"
    "     Also: standard output could not be written\n"
    "  2  the port is unavailable (no device, busy, no permission), or failed during the\n"
    "     exchange; a write it cut short may have reached the generator in part\n"
    "  3  no answer from the generator\n"
    "  4  an answer was incomplete or rejected; standard error says which and why\n"
    "  5  --verify read back a value other than the one written; standard error names each\n"
    "  128 + N  stopped by signal N (Ctrl-C: 130) after the exchange under way had closed the\n"
    "     port\n";

constexpr const char* kOverviewText =
    "Usage: krt01 check [--port P] [--json]\n"
    "  or:  krt01 set [--port P] [--f1..--f4 MHZ] [--level L] [--mode M] [--label TEXT]"
    " [--from FILE] [--verify]\n"
    "  or:  krt01 number [N] [--sync MHZ] [--port P] [--from FILE] [--verify]\n"
    "  or:  krt01 ports\n"
    "\n"
    "Configures a KRT-01 signal generator on a serial port (19200 baud, 8N2). Each command\n"
    "is one exchange, or a few: the port is opened, one message written, the reply read and\n"
    "the port closed again, exactly as the window krt01-configure does it.\n"
    "\n"
    "Commands:\n"
    "  check   Read every setting and the battery charge, and print them as the window shows\n"
    "          them. A value whose answer was missing or rejected is printed as \"unknown\".\n"
    "          --json prints a settings file instead (unknown values are null), which\n"
    "          set --from and number --from read.\n"
    "  set     Write F1-F4, the level, the mode and the label. Options override the file's\n"
    "          values. Values given neither way are read from the generator first and\n"
    "          written back as they are; when they cannot be read, nothing is written.\n"
    "  number  Write the generator number N (1-8, or the file's) and the sync frequency; a\n"
    "          sync frequency not given is read from the generator first.\n"
    "  ports   List COM1-COM4 with the device each maps to now and what the system knows\n"
    "          about it, marking a port that is busy or the kernel console.\n"
    "\n"
    "Options:\n"
    "  --port P         COM1-COM4 (the default is COM1), or the path of a serial device\n"
    "  --f1 MHZ ... --f4 MHZ\n"
    "                   output frequency in MHz: 0 (off), or 5 to 65 in 0.125 steps\n"
    "  --level L        output level, 72.0 to 118.0\n"
    "  --mode M         pilot, continuous or scanning (Pilot signals, Continuous, Scanning)\n"
    "  --label TEXT     label, at most 16 characters that Windows-1251 holds\n"
    "  --sync MHZ       sync frequency, 4.875 to 65 MHz\n"
    "  --from FILE      take the values from a settings file (- for standard input)\n"
    "  --json           print the settings as a settings file\n"
    "  --verify         read the settings back after writing them and compare\n"
    "  --trace          with any command: write the trace of every exchange to standard error\n"
    "  -h, --help       show this text; krt01 COMMAND --help shows the command's options\n"
    "  --version        show the version\n"
    "\n"
    "Numbers take a decimal point or a comma. Values go through the window's fields: a\n"
    "frequency is cut to the 125 kHz step below and limited to its range, the level snaps to\n"
    "one the generator can produce, the number is limited to 1-8. A line on standard error\n"
    "tells of every value changed on the way (\"F1: 75 became 65,000\").\n"
    "\n"
    "COM1-COM4 are the devices named by the environment variables KRT01_COM1 ... KRT01_COM4\n"
    "when set, otherwise the serial devices present: /dev/ttyUSB*, /dev/ttyACM*, then the\n"
    "/dev/ttyS* with a UART behind them.\n"
    "\n";

// Every option of a command, stored as typed; the values are looked at after parsing, all of
// them before anything is sent.
void AddValue(CLI::App& command, const std::string& name, std::optional<std::string>& value,
              const std::string& type, const std::string& description) {
  command
      .add_option_function<std::string>(
          name, [&value](const std::string& v) { value = v; }, description)
      ->type_name(type);
}

// The program's --help text.
std::string HelpText() {
  return std::string(kOverviewText) + kExitStatusText;
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
  Invocation inv;
  CLI::App app("Configures a KRT-01 signal generator on a serial port.", "krt01");
  app.set_version_flag("--version", std::string("krt01 ") + KRT01_VERSION);
  app.require_subcommand(1);
  // Set before the commands are added, which take these over: --trace may follow the command,
  // and every command's help ends with the exit statuses.
  app.fallthrough();
  app.footer(kExitStatusText);
  auto standard = std::make_shared<CLI::Formatter>();
  app.formatter_fn([standard](const CLI::App* a, std::string name, CLI::AppFormatMode mode) {
    return a->get_parent() == nullptr ? HelpText() : standard->make_help(a, name, mode);
  });
  app.add_flag("--trace", inv.trace, "write the trace of every exchange to standard error");

  const auto port = [&inv](CLI::App* command) {
    command->add_option("--port", inv.port, "COM1-COM4, or the path of a serial device")
        ->type_name("P")
        ->capture_default_str();
  };
  const auto from = [&inv](CLI::App* command) {
    AddValue(*command, "--from", inv.from, "FILE",
             "take the values from a settings file (- for standard input)");
  };
  const auto verify = [&inv](CLI::App* command) {
    command->add_flag("--verify", inv.verify, "read the values back after writing and compare");
  };

  CLI::App* check = app.add_subcommand("check", "Read every setting and the battery charge");
  port(check);
  check->add_flag("--json", inv.json, "print the settings as a settings file");

  CLI::App* set = app.add_subcommand("set", "Write F1-F4, the level, the mode and the label");
  port(set);
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    AddValue(*set, "--f" + n, inv.values[static_cast<std::size_t>(kFieldF1 + i)], "MHZ",
             "F" + n + " in MHz: 0 (off), or 5 to 65 in 0.125 steps");
  }
  AddValue(*set, "--level", inv.values[kFieldLevel], "L", "output level, 72.0 to 118.0");
  AddValue(*set, "--mode", inv.mode, "M", "pilot, continuous or scanning");
  AddValue(*set, "--label", inv.values[kFieldLabel], "TEXT",
           "label, at most 16 characters that Windows-1251 holds");
  from(set);
  verify(set);

  CLI::App* number =
      app.add_subcommand("number", "Write the generator number and the sync frequency");
  AddValue(*number, "N", inv.values[kFieldNumber], "N",
           "generator number, 1 to 8 (may come from --from instead)");
  AddValue(*number, "--sync", inv.values[kFieldSync], "MHZ",
           "sync frequency, 4.875 to 65 MHz in 0.125 steps");
  port(number);
  from(number);
  verify(number);

  CLI::App* ports = app.add_subcommand("ports", "List COM1-COM4 and the devices behind them");

  std::vector<std::string> args(argv + 1, argv + argc);
  // The options before the command take no value, so the first word is the command; CLI11
  // alone would only say that a command is required.
  for (const std::string& arg : args) {
    if (arg.empty() || arg.front() != '-') {
      if (arg == "check" || arg == "set" || arg == "number" || arg == "ports") break;
      err << "krt01: \"" << PrintableText(arg, kMaxShownPathBytes)
          << "\" is not a command (check, set, number or ports)\nTry 'krt01 --help'.\n";
      return {std::nullopt, kExitUsage};
    }
  }
  // CLI11 takes the arguments last to first.

  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return {std::nullopt, kExitDone};
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      app.exit(e, out, err);
      return {std::nullopt, kExitDone};
    }
    err << "krt01: " << e.what() << "\nTry 'krt01 --help'.\n";
    return {std::nullopt, kExitUsage};
  }

  if (check->parsed()) inv.subcommand = Subcommand::kCheck;
  if (set->parsed()) inv.subcommand = Subcommand::kSet;
  if (number->parsed()) inv.subcommand = Subcommand::kNumber;
  if (ports->parsed()) inv.subcommand = Subcommand::kPorts;
  return {std::move(inv), kExitDone};
}

config::Result<std::string> PortFromOption(const std::string& given) {
  if (given.size() == 4 && (given[0] == 'C' || given[0] == 'c') &&
      (given[1] == 'O' || given[1] == 'o') && (given[2] == 'M' || given[2] == 'm') &&
      given[3] >= '1' && given[3] <= '4') {
    return {"COM" + given.substr(3), {}};
  }
  if (given.find('/') != std::string::npos) {
    if (given.front() == '/') return {given, {}};
    std::error_code error;
    std::string absolute = std::filesystem::absolute(given, error).lexically_normal().string();
    if (!error) return {std::move(absolute), {}};
  }
  return {std::nullopt,
          {"--port", "--port: \"" + PrintablePath(given) +
                         "\" is neither COM1-COM4 nor the path of a device (such as "
                         "/dev/ttyUSB0)"}};
}

}  // namespace krt::cli
