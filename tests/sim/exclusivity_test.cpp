/*
 * Checks, through a scripted fake PtyWatch, when ExclusivityKeeper::Update clears a pty's
 * exclusive flag, what single line it logs and what it returns. Each case hands its own FakePty to
 * a fresh keeper by reference, calls Update once, then inspects the fake's probe count and flag,
 * the returned ok and the log.
 */
#include "sim/exclusivity.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace krt::sim {
namespace {

class FakePty final : public PtyWatch {
 public:
  // std::exchange returns the pending close and resets it, so a close is reported to one call
  // only.
  bool TakeCloses() override { return std::exchange(closes, false); }
  std::optional<bool> Exclusive() const override { return exclusive; }
  std::optional<pid_t> FindOtherHolder() const override { return holder; }
  // Outcomes are tried in a fixed order: a refusal wins over an unseen holder, which wins over
  // losing the hold. Only the default path drops the flag, which is how a case sees a real clear.
  ClearOutcome ClearUnlessHeld() override {
    ++probes;
    if (refuses) return ClearOutcome::kRefused;
    if (held_unseen) return ClearOutcome::kStillOpen;
    if (!keeps_hold) return ClearOutcome::kLost;
    exclusive = false;
    return ClearOutcome::kCleared;
  }

  bool closes = true;
  std::optional<bool> exclusive = true;
  std::optional<pid_t> holder;
  bool held_unseen = false;
  bool refuses = false;
  bool keeps_hold = true;
  int probes = 0;
};

TEST(ExclusivityKeeper, ClearsOnlyWhatNobodyCanHold) {
  struct Case {
    const char* name;
    FakePty pty;
    int probes;
    std::optional<bool> exclusive_after;
    bool ok;
    std::string line;
  };
  // Builds a FakePty from the defaults with one field changed, so each case states only what
  // differs.
  auto pty = [](auto change) {
    FakePty p;
    change(p);
    return p;
  };
  Case cases[] = {
      {"the last client closed", FakePty{}, 1, false, true,
       "cleared the exclusivity a closed client left on the pty"},
      {"nobody closed", pty([](FakePty& p) { p.closes = false; }), 0, true, true, ""},
      {"not exclusive", pty([](FakePty& p) { p.exclusive = false; }), 0, false, true, ""},
      {"flag unreadable", pty([](FakePty& p) { p.exclusive = std::nullopt; }), 0, std::nullopt,
       true, ""},
      {"a holder in sight", pty([](FakePty& p) { p.holder = 42; }), 0, true, true,
       "exclusivity kept: the pty is open in process 42"},
      {"a holder out of sight", pty([](FakePty& p) { p.held_unseen = true; }), 1, true, true,
       "exclusivity kept: the pty is still open"},
      {"clearing refused", pty([](FakePty& p) { p.refuses = true; }), 1, true, true,
       "exclusivity kept: it could not be cleared"},
      {"the emulator's hold lost", pty([](FakePty& p) { p.keeps_hold = false; }), 1, true, false,
       ""},
  };
  // By reference, so the keeper acts on the case's own fake and the checks below see its probes
  // and flag.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    ExclusivityKeeper keeper(c.pty, [&log](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(keeper.Update(), c.ok);
    EXPECT_EQ(c.pty.probes, c.probes);
    EXPECT_EQ(c.pty.exclusive, c.exclusive_after);
    EXPECT_EQ(log, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace krt::sim
