// The bare window of the start-up benchmark, a program of its own that links Qt Widgets and
// nothing of this project's but the window icon's PNGs: the configuration window's controls
// without its code, on its size, with its icon.
//
//   startup_bare FD IDLE_SECONDS WxH
//
// It reports over descriptor FD as bench/startup_child.h says.
#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/window_icon.h"
#include "bench/startup_child.h"

namespace {

// The configuration window's controls (ui/main.cpp): 8 edits, 10 static texts, 3 buttons,
// 10 bevels, the port group with 4 items and the mode group with 3, each with its button
// group. No timer: the bare window has nothing to poll. The controls are spread over a
// 368 x 272 grid stretched to `size`, so that both windows paint the same area.
std::unique_ptr<QWidget> MinimalWindow(QSize size) {
  auto w = std::make_unique<QWidget>();
  const double fx = size.width() / 368.0;
  const double fy = size.height() / 272.0;
  auto at = [fx, fy](QWidget* c, int x, int y, int width, int height) {
    c->setGeometry(static_cast<int>(x * fx), static_cast<int>(y * fy), static_cast<int>(width * fx),
                   static_cast<int>(height * fy));
  };
  int slot = 0;
  auto place = [&](QWidget* c) {
    at(c, 4 + (slot / 11) * 118, 4 + (slot % 11) * 24, 110, 20);
    ++slot;
  };
  for (int i = 0; i < 8; ++i) place(new QLineEdit(QStringLiteral(" 5,000"), w.get()));
  for (int i = 0; i < 10; ++i) {
    auto* label = new QLabel(QStringLiteral("Label:"), w.get());
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    place(label);
  }
  for (int i = 0; i < 3; ++i) place(new QPushButton(QStringLiteral("Set"), w.get()));
  for (int i = 0; i < 10; ++i) {
    auto* f = new QFrame(w.get());
    f->setFrameStyle(QFrame::Panel | QFrame::Raised);
    at(f, 2 + i * 4, 2 + i * 4, 60, 20);
    f->lower();
  }
  int top = 4;
  for (int items : {4, 3}) {
    auto* box = new QGroupBox(QStringLiteral("Group"), w.get());
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < items; ++i) {
      auto* r = new QRadioButton(QStringLiteral("Item"), box);
      at(r, 8, 20 + i * 22, 100, 20);
      group->addButton(r, i);
    }
    group->button(0)->setChecked(true);
    at(box, 240, top, 120, 28 + items * 22);
    top += 36 + items * 22;
  }
  w->setFixedSize(size);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: startup_bare FD IDLE_SECONDS WxH\n");
    return 2;
  }
  int width = 368, height = 272;
  std::sscanf(argv[3], "%dx%d", &width, &height);
  const QSize size(std::max(width, 100), std::max(height, 100));
  return krt::bench::RunChild("startup_bare", std::atoi(argv[1]), std::atof(argv[2]),
                              [size](QApplication& app) {
                                // A window on a desktop has an icon; this one has the
                                // program's, so that the icon's cost is in both.
                                app.setWindowIcon(krt::WindowIcon());
                                return MinimalWindow(size);
                              });
}
