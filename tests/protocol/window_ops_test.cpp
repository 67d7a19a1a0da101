/*
 * Tests the default WindowOps operations against FakeWindow, which logs every change made to it.
 * ShowFrequency clamps a frequency code for the field it lands in and formats it, and ShowLevel
 * formats a level code without limiting it. SetModeIndex holds the index to -1..2.
 * SettingsFieldTexts must read each settings field and the mode exactly once.
 */
#include "protocol/window_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_window.h"

namespace krt {
namespace {

using testing::FakeWindow;

TEST(WindowOpsTest, ShowsExactlyWhatTheOperationPromises) {
  struct Case {
    const char* name;
    std::function<void(WindowOps&)> op;
    std::vector<std::string> log;
  };
  // Frequency indices 0..3 are F1 to F4 and 4 is sync; 5 and -1 leave the window untouched. Zero
  // stays zero in F3 but shows as 4,875 in sync, and 39 rises to 5,000 in F4 but stays in sync.
  // Level codes outside 10..71 are shown as converted. Mode 5 becomes 2 and -7 becomes -1.
  const Case cases[] = {
      {"zero in F3", [](WindowOps& w) { w.ShowFrequency(0, 2); }, {"F3  0,000"}},
      {"zero in sync", [](WindowOps& w) { w.ShowFrequency(0, 4); }, {"sync  4,875"}},
      {"too high in F1", [](WindowOps& w) { w.ShowFrequency(600, 0); }, {"F1 65,000"}},
      {"below 5 MHz in F4", [](WindowOps& w) { w.ShowFrequency(39, 3); }, {"F4  5,000"}},
      {"4.875 MHz in sync", [](WindowOps& w) { w.ShowFrequency(39, 4); }, {"sync  4,875"}},
      {"index past sync", [](WindowOps& w) { w.ShowFrequency(96, 5); }, {}},
      {"negative index", [](WindowOps& w) { w.ShowFrequency(96, -1); }, {}},
      {"level code 0", [](WindowOps& w) { w.ShowLevel(0); }, {"level  64,6"}},
      {"level code 47", [](WindowOps& w) { w.ShowLevel(47); }, {"level  99,9"}},
      {"level code 255", [](WindowOps& w) { w.ShowLevel(255); }, {"level 256,8"}},
      {"mode 5", [](WindowOps& w) { w.SetModeIndex(5); }, {"mode 2"}},
      {"mode 1", [](WindowOps& w) { w.SetModeIndex(1); }, {"mode 1"}},
      {"mode -1", [](WindowOps& w) { w.SetModeIndex(-1); }, {"mode -1"}},
      {"mode -7", [](WindowOps& w) { w.SetModeIndex(-7); }, {"mode -1"}},
  };
  for (const Case& c : cases) {
    // A fresh window per case keeps other cases' changes out of the compared log.
    FakeWindow w;
    c.op(w);
    EXPECT_EQ(w.log, c.log) << c.name;
  }
}

// Counts the reads, so that a field read twice (or one read for another) shows.
class CountingWindow : public FakeWindow {
 public:
  // Counts the read, then answers exactly as FakeWindow does, so the texts compared below are
  // unchanged.
  std::string FieldText(int kind) const override {
    ++reads[static_cast<std::size_t>(kind)];
    return FakeWindow::FieldText(kind);
  }
  int ModeIndex() const override {
    ++mode_reads;
    return FakeWindow::ModeIndex();
  }
  // Mutable because the counted reads happen through const methods.
  mutable std::array<int, kFieldKindCount> reads{};
  mutable int mode_reads = 0;
};

TEST(WindowOpsTest, SettingsFieldTextsReadsEachSettingOnce) {
  CountingWindow w;
  // The texts are in kind order and all differ, so a field read in place of another shows up in
  // `texts`. Index 6 is the number and 7 is sync.
  w.fields = {"11,000", "12,000", "13,000", "14,000", "101,2", "LABEL", "4", "10,000"};
  w.mode = -1;
  const SettingsTexts texts = w.SettingsFieldTexts();
  EXPECT_EQ(texts.frequency, (std::array<std::string, 4>{"11,000", "12,000", "13,000", "14,000"}));
  EXPECT_EQ(texts.level, "101,2");
  EXPECT_EQ(texts.mode, -1);
  EXPECT_EQ(texts.label, "LABEL");
  // F1 to F4, level and label are each read once. Number and sync, which the settings message does
  // not carry, are not read at all.
  EXPECT_EQ(w.reads, (std::array<int, kFieldKindCount>{1, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(w.mode_reads, 1);
}

}  // namespace
}  // namespace krt
