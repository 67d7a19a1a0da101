#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"

namespace krt::cli {
namespace {

struct Parsed {
  ParsedCommandLine result;
  std::string out;
  std::string err;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "krt01");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Parsed p{ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err), {}, {}};
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CommandLine, TakesEachCommandWithItsOptions) {
  {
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
}

TEST(CommandLine, RefusesWhatIsNotACommandLineWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{}, "subcommand is required"},
      {{"frobnicate"}, "\"frobnicate\" is not a command (check, set, number or ports)"},
      {{"--trace", "sett", "--f1", "5"}, "\"sett\" is not a command"},
      {{"check", "--f1", "5"}, "--f1"},
      {{"check", "--sync", "5"}, "--sync"},
      {{"ports", "--port", "COM1"}, "--port"},
      {{"set", "--f1"}, "--f1"},
      {{"set", "--f1", "5", "--f1", "6"}, "--f1"},
      {{"set", "--f5", "5"}, "--f5"},
      {{"number", "3", "4"}, "4"},
      {{"check", "--json=maybe"}, "--json"},
      {{"--trace"}, "subcommand is required"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    SCOPED_TRACE(p.err);
    EXPECT_FALSE(p.result.invocation);
    EXPECT_EQ(p.result.status, kExitUsage);
    EXPECT_EQ(p.err.rfind("krt01: ", 0), 0u);
    EXPECT_NE(p.err.find(c.said), std::string::npos);
    EXPECT_NE(p.err.find("krt01 --help"), std::string::npos);
    EXPECT_EQ(p.out, "");
  }
}

TEST(CommandLine, HelpListsCommandsAndExitStatusesVersionNamesTheProject) {
  const Parsed help = Parse({"--help"});
  EXPECT_FALSE(help.result.invocation);
  EXPECT_EQ(help.result.status, kExitDone);
  EXPECT_EQ(help.err, "");
  for (const char* part :
       {"check [--port P] [--json]", "set [--port P] [--f1..--f4 MHZ]",
        "--mode M         pilot, continuous or scanning", "--from FILE", "number [N] [--sync MHZ]",
        "ports", "--trace", "KRT01_COM1", "Exit status:", "  0  done", "  1  wrong usage",
        "  2  the port is unavailable", "  3  no answer", "  4  an answer was incomplete",
        "  5  --verify"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }

  const Parsed set_help = Parse({"set", "--help"});
  EXPECT_EQ(set_help.result.status, kExitDone);
  for (const char* part : {"--f3 MHZ", "--label TEXT", "--verify", "  5  --verify"}) {
    EXPECT_NE(set_help.out.find(part), std::string::npos) << part;
  }

  const Parsed version = Parse({"--version"});
  EXPECT_EQ(version.result.status, kExitDone);
  EXPECT_EQ(version.out, "krt01 " KRT01_VERSION "\n");
}

TEST(CommandLine, PortIsAComNameOrAPath) {
  char cwd[4096];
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
    EXPECT_EQ(port.value, c.name);
    if (!c.name) {
      EXPECT_EQ(port.error.message.rfind("--port: ", 0), 0u) << port.error.message;
    }
  }
}

}  // namespace
}  // namespace krt::cli
