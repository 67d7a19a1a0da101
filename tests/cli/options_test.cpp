/*
 * Tests the command-line parser of krt01 and its port-name check, with no process started and no
 * device touched. Each case goes through Parse, which builds an argv with the program name first
 * and captures what the parser writes to its output and error streams. The tests cover commands
 * that are accepted with their options, usage mistakes that give the usage status and a two-line
 * message, the help and version texts, and how a --port value becomes a COM name or a path.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"

namespace krt::cli {
namespace {

// Keeps the parser's result together with everything it wrote, so a case can check the status and
// both streams together.
struct Parsed {
  ParsedCommandLine result;
  std::string out;
  std::string err;
};

// `args` is taken by value, and the argv pointers point into its strings. They stay valid for the
// whole ParseCommandLine call. No null entry ends argv; the count passed as argc bounds it.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "krt01");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  // out and err are filled in after the call, because the streams hold the parser's text only once
  // it has returned.
  Parsed p{ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err), {}, {}};
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CommandLine, TakesEachCommandWithItsOptions) {
  {
    // With no --port the port is COM1, and --json and --trace are off.
    const Parsed p = Parse({"check"});
    ASSERT_TRUE(p.result.invocation) << p.err;
    EXPECT_EQ(p.result.invocation->subcommand, Subcommand::kCheck);
    EXPECT_EQ(p.result.invocation->port, "COM1");
    EXPECT_FALSE(p.result.invocation->json);
    EXPECT_FALSE(p.result.invocation->trace);
  }
  {
    const Parsed p = Parse({"check", "--port", "COM3", "--json", "--trace"});
    ASSERT_TRUE(p.result.invocation) << p.err;
    EXPECT_EQ(p.result.invocation->port, "COM3");
    EXPECT_TRUE(p.result.invocation->json);
    EXPECT_TRUE(p.result.invocation->trace);
  }
  {
    // A --trace before the command is accepted for set (ports refuses it). --f4=0 and --f1 12,25
    // show both value forms. Fields not given, such as F2, stay nullopt in `values`.
    const Parsed p =
        Parse({"--trace", "set", "--f1", "12,25", "--f4=0", "--level", "100", "--mode", "scanning",
               "--label", "A B", "--from", "x.json", "--verify", "--port", "/dev/ttyUSB1"});
    ASSERT_TRUE(p.result.invocation) << p.err;
    const Invocation& inv = *p.result.invocation;
    EXPECT_EQ(inv.subcommand, Subcommand::kSet);
    EXPECT_TRUE(inv.trace);
    EXPECT_TRUE(inv.verify);
    EXPECT_EQ(inv.port, "/dev/ttyUSB1");
    EXPECT_EQ(inv.values[kFieldF1], "12,25");
    EXPECT_EQ(inv.values[kFieldF2], std::nullopt);
    EXPECT_EQ(inv.values[kFieldF4], "0");
    EXPECT_EQ(inv.values[kFieldLevel], "100");
    EXPECT_EQ(inv.values[kFieldLabel], "A B");
    EXPECT_EQ(inv.mode, "scanning");
    EXPECT_EQ(inv.from, "x.json");
  }
  {
    // The positional N lands in the number field, the same slot the file could fill.
    const Parsed p = Parse({"number", "3", "--sync", "4.875"});
    ASSERT_TRUE(p.result.invocation) << p.err;
    EXPECT_EQ(p.result.invocation->subcommand, Subcommand::kNumber);
    EXPECT_EQ(p.result.invocation->values[kFieldNumber], "3");
    EXPECT_EQ(p.result.invocation->values[kFieldSync], "4.875");
  }
  {
    // The number may come from the file alone.
    const Parsed p = Parse({"number", "--from", "-"});
    ASSERT_TRUE(p.result.invocation) << p.err;
    EXPECT_EQ(p.result.invocation->values[kFieldNumber], std::nullopt);
    EXPECT_EQ(p.result.invocation->from, "-");
  }
  {
    const Parsed p = Parse({"ports"});
    ASSERT_TRUE(p.result.invocation) << p.err;
    EXPECT_EQ(p.result.invocation->subcommand, Subcommand::kPorts);
  }
  {
    // apply collects each --port, in either form, into `ports` in the order given. Its FILE may
    // sit between the options.
    const Parsed p = Parse(
        {"apply", "--port", "COM1", "bench.json", "--port=/dev/ttyUSB1", "--dry-run", "--json"});
    ASSERT_TRUE(p.result.invocation) << p.err;
    const Invocation& inv = *p.result.invocation;
    EXPECT_EQ(inv.subcommand, Subcommand::kApply);
    EXPECT_EQ(inv.file, "bench.json");
    EXPECT_EQ(inv.ports, (std::vector<std::string>{"COM1", "/dev/ttyUSB1"}));
    EXPECT_TRUE(inv.dry_run);
    EXPECT_TRUE(inv.json);
  }
}

// A usage mistake never yields an invocation, writes nothing to standard output, and gives
// kExitUsage. The first error line starts "krt01: " and contains `said`. The second is exactly
// "Try '<help>'." and names the command's own help when the command was recognised, for example
// {"set", "--f1"} points to "krt01 set --help".
TEST(CommandLine, RefusesWhatIsNotACommandLineWithStatusOneInItsOwnWords) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
    const char* help;  // the help it points to
  };
  const Case cases[] = {
      {{},
       "krt01: no command given (check, set, number, ports, apply, find or diagnose)\n",
       "krt01 --help"},
      {{"--trace"}, "krt01: no command given", "krt01 --help"},
      {{"frobnicate"},
       "\"frobnicate\" is not a command (check, set, number, ports, apply, find or diagnose)",
       "krt01 --help"},
      {{"--trace", "sett", "--f1", "5"}, "\"sett\" is not a command", "krt01 --help"},
      {{"--port", "COM1", "check"}, "--port must follow the command", "krt01 --help"},
      {{"check", "--f1", "5"}, "krt01: check takes no option --f1\n", "krt01 check --help"},
      {{"check", "--sync", "5"}, "check takes no option --sync", "krt01 check --help"},
      {{"ports", "--port", "COM1"}, "ports takes no option --port", "krt01 ports --help"},
      {{"ports", "--trace"}, "ports takes no option --trace", "krt01 ports --help"},
      {{"--trace", "ports"}, "ports takes no option --trace", "krt01 ports --help"},
      {{"set", "--f1"}, "krt01: --f1 needs a value (MHZ)\n", "krt01 set --help"},
      {{"set", "--level"}, "--level needs a value (L)", "krt01 set --help"},
      {{"set", "--f1", "5", "--f1", "6"}, "--f1 is given twice", "krt01 set --help"},
      {{"set", "--f5", "5"}, "unknown option --f5", "krt01 set --help"},
      {{"set", "--f1\x1b[2J", "5"}, "unknown option --f1\\x1B[2J", "krt01 set --help"},
      {{"number", "3", "4"}, "unexpected argument \"4\"", "krt01 number --help"},
      {{"check", "--json=maybe"}, "--json takes no value", "krt01 check --help"},
      {{"apply"}, "apply needs FILE", "krt01 apply --help"},
      {{"apply", "a.json", "b.json"}, "unexpected argument \"b.json\"", "krt01 apply --help"},
      {{"apply", "a.json", "--dry-run", "--dry-run"},
       "--dry-run is given twice",
       "krt01 apply --help"},
      {{"find", "--port", "COM1"}, "find takes no option --port", "krt01 find --help"},
      // A mistake is told even when help is asked for too.
      {{"set", "--f5", "5", "--help"}, "unknown option --f5", "krt01 set --help"},
      {{"--help", "frobnicate"}, "\"frobnicate\" is not a command", "krt01 --help"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    // Labels a failing case with the error text the parser gave.
    SCOPED_TRACE(p.err);
    EXPECT_FALSE(p.result.invocation);
    EXPECT_EQ(p.result.status, kExitUsage);
    EXPECT_EQ(p.err.rfind("krt01: ", 0), 0u);
    EXPECT_NE(p.err.find(c.said), std::string::npos);
    // Two lines: what is wrong, and where the help is.
    EXPECT_EQ(p.err.substr(p.err.find('\n') + 1), "Try '" + std::string(c.help) + "'.\n");
    EXPECT_EQ(p.out, "");
  }
}

TEST(CommandLine, HelpListsCommandsAndExitStatusesVersionNamesTheProject) {
  // Help is not a failure: it goes to standard output with kExitDone and leaves the error stream
  // empty.
  const Parsed help = Parse({"--help"});
  EXPECT_FALSE(help.result.invocation);
  EXPECT_EQ(help.result.status, kExitDone);
  EXPECT_EQ(help.err, "");
  for (const char* part :
       {"Usage: krt01 check [OPTION]...\n", "  or:  krt01 set [OPTION]...\n",
        "  or:  krt01 number [N] [OPTION]...\n", "  or:  krt01 apply FILE [OPTION]...\n",
        "  --mode M         pilot, continuous, scanning or 0-2", "--from FILE", "ports", "--trace",
        "--clamp", "KRT01_COM1", "Exit status", "  0  done", "  1  wrong usage",
        "  2  the port is unavailable", "  3  no answer", "  4  an answer was incomplete",
        "  5  --verify"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // -h must give byte for byte the same text as --help.
  EXPECT_EQ(Parse({"-h"}).out, help.out);
  // Each command's line in the list: its name, then at least two blanks before its summary.
  for (std::string_view name : CommandNames()) {
    // For example "\n  check  ": the name at the start of an indented line, followed by two
    // blanks.
    EXPECT_NE(help.out.find("\n  " + std::string(name) + "  "), std::string::npos) << name;
  }

  // Each command's help has the program's form and every option that command takes.
  struct CommandCase {
    const char* command;
    std::vector<const char*> has;
    std::vector<const char*> lacks;
  };
  // `has` parts must appear in that command's help and `lacks` parts must not. A lacks entry that
  // starts with "\n  " matches only an option line, not a word elsewhere in the text.
  const CommandCase commands[] = {
      {"check",
       {"Usage: krt01 check [--port P] [--json] [--trace]\n", "  --port P ", "  --json ",
        "  --trace ", "  -h, --help ", "Exit status:", "KRT01_COM1"},
       {"--f1", "\n  --verify ", "\n  --from "}},
      {"set",
       {"Usage: krt01 set [--port P] [--f1 MHZ]", "  --f3 MHZ         output frequency F3, 0 (off)",
        "  --label TEXT ", "  --mode M ", "  --verify ", "  --clamp ", "  --from FILE ",
        "  --trace ", "  5  --verify", "does not acknowledge", "  0  the message was written"},
       {"  --json ", "--sync", "  0  done"}},
      // number writes no level or label, and its help says nothing of them.
      {"number",
       {"Usage: krt01 number [--port P] [N] [--sync MHZ]", "  N                generator number",
        "  --sync MHZ ", "  --verify ", "  --clamp ", "  --trace ", "does not acknowledge",
        "(\"sync:\n4.9 became 4.875\")"},
       {"--f1", "  --json ", "level", "label"}},
      {"ports",
       {"Usage: krt01 ports [--json]\n", "  -h, --help ", "  0  done", "  1  wrong usage",
        "one\nJSON object: the ports, and the devices the numbering skipped"},
       {"--trace", "--port", "  2  ", "  3  ", "  5  ", "object a port"}},
      {"apply",
       {"Usage: krt01 apply FILE [--port P]... [--dry-run] [--json] [--trace]\n",
        "  FILE             a bench file", "  --dry-run ", "  --json ", "  --trace "},
       {"\n  --verify ", "--f1"}},
      {"find",
       {"Usage: krt01 find [--json] [--trace]\n", "  3  no device answered as a generator"},
       {"  --port ", "\n  --verify ", "  5  "}},
      {"diagnose",
       {"Usage: krt01 diagnose [--port P] [--json] [--trace]\n",
        "  --json           print the report", "docs/diagnose.md", "KRT01_COM1", "Exit status:"},
       {"--f1", "\n  --verify ", "\n  --from "}},
  };
  for (const CommandCase& c : commands) {
    SCOPED_TRACE(c.command);
    const Parsed p = Parse({c.command, "--help"});
    EXPECT_EQ(p.result.status, kExitDone);
    // Each command's -h gives the same text as its --help.
    EXPECT_EQ(Parse({c.command, "-h"}).out, p.out);
    for (const char* part : c.has) EXPECT_NE(p.out.find(part), std::string::npos) << part;
    for (const char* part : c.lacks) EXPECT_EQ(p.out.find(part), std::string::npos) << part;
  }

  const Parsed version = Parse({"--version"});
  EXPECT_EQ(version.result.status, kExitDone);
  // KRT01_VERSION is a string literal joined to its neighbours at compile time, so the output must
  // start "krt01 <version>\nCopyright ".
  EXPECT_EQ(version.out.rfind("krt01 " KRT01_VERSION "\nCopyright ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("MIT License"), std::string::npos) << version.out;
}

// COM names are taken in any case and upper-cased, only COM1 to COM4. An absolute path is kept as
// given. "./pty" becomes the current directory joined with "/pty". A bare "ttyUSB0", "COM" or an
// empty value is refused.
TEST(CommandLine, PortIsAComNameOrAPath) {
  char cwd[4096];
  // getcwd gives nullptr when the path does not fit the 4096 bytes, which stops the test rather
  // than build a wrong expectation.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* given;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"COM1", "COM1"},
      {"com4", "COM4"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"./pty", std::string(cwd) + "/pty"},
      {"COM5", std::nullopt},
      {"COM0", std::nullopt},
      {"COM", std::nullopt},
      {"ttyUSB0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const config::Result<std::string> port = PortFromOption(c.given);
    // `value` is an optional, so a refused port compares equal to nullopt, and its message must
    // then start with "--port: ".
    EXPECT_EQ(port.value, c.name);
    if (!c.name) {
      EXPECT_EQ(port.error.message.rfind("--port: ", 0), 0u) << port.error.message;
    }
  }
}

}  // namespace
}  // namespace krt::cli
