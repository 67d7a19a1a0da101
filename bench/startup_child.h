#pragma once

// The children's side of the start-up benchmark, shared by the window's child (startup_bench
// --child) and the bare window's program (startup_bare): the clocks, the census of a window's
// controls, and the application object that reports the first show over a pipe:
//
//   shown NS CPU       the monotonic clock (ns) and the CPU time (s) at the first show
//   about WxH on PLATFORM
//   census ...         the window's controls by kind
//   idle CPU           with idle seconds > 0: the CPU time of that long in the event loop

#include <time.h>
#include <unistd.h>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"

namespace krt::bench {

// After the first paint the window may still be finishing things (fonts, input method); the
// idle measurement starts this long after it.
inline constexpr int kSettleMs = 1000;

// The scheduler's run time of the whole process, every thread, living or ended, since the
// fork (the kernel's sum_exec_runtime, in nanoseconds), not the tick-sampled user and system
// times.
inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The window's controls by kind, as one line the parent compares between the two windows.
inline std::string Census(const QWidget& window) {
  int edits = 0, labels = 0, buttons = 0, radios = 0, groups = 0, frames = 0;
  std::string other;
  for (const QWidget* c : window.findChildren<QWidget*>()) {
    if (qobject_cast<const QLineEdit*>(c)) {
      ++edits;
    } else if (qobject_cast<const QLabel*>(c)) {
      ++labels;
    } else if (qobject_cast<const QPushButton*>(c)) {
      ++buttons;
    } else if (qobject_cast<const QRadioButton*>(c)) {
      ++radios;
    } else if (qobject_cast<const QGroupBox*>(c)) {
      ++groups;
    } else if (c->metaObject() == &QFrame::staticMetaObject) {
      ++frames;
    } else {
      other += std::string(" ") + c->metaObject()->className();
    }
  }
  const auto button_groups = window.findChildren<QButtonGroup*>().size();
  char text[200];
  std::snprintf(text, sizeof text,
                "edits %d, texts %d, buttons %d, radio items %d, groups %d, bevels %d, "
                "button groups %lld, other:%s",
                edits, labels, buttons, radios, groups, frames,
                static_cast<long long>(button_groups), other.empty() ? " none" : other.c_str());
  return text;
}

// Reports the moment the window is first shown: its first expose and its first paint have
// both been handled (with widgets the expose paints and flushes the backing store; the paint
// is awaited as well in case a platform defers it).
class ChildApp final : public QApplication {
 public:
  ChildApp(int& argc, char** argv, int fd) : QApplication(argc, argv), fd_(fd) {}

  void Watch(QWidget* window, double idle_seconds) {
    window_ = window;
    idle_seconds_ = idle_seconds;
  }

  bool notify(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    const bool result = QApplication::notify(receiver, event);
    if (shown_ || !window_) return result;
    if (type == QEvent::Expose && receiver == window_->windowHandle() &&
        window_->windowHandle()->isExposed()) {
      exposed_ = true;
    } else if (type == QEvent::Paint && receiver == window_) {
      painted_ = true;
    }
    if (exposed_ && painted_) Shown();
    return result;
  }

 private:
  // Not inlined, so that a profile can stop at it: valgrind --dump-before=*ChildApp::Shown*.
  [[gnu::noinline]] void Shown() {
    shown_ = true;
    const int64_t at = NowNs();
    const double cpu = CpuSeconds();
    dprintf(fd_, "shown %lld %.6f\n", static_cast<long long>(at), cpu);
    const QSize size = window_->size();
    dprintf(fd_, "about %dx%d on %s\n", size.width(), size.height(),
            platformName().toStdString().c_str());
    dprintf(fd_, "census %s\n", Census(*window_).c_str());
    if (idle_seconds_ <= 0) {
      QTimer::singleShot(0, this, &QCoreApplication::quit);
      return;
    }
    QTimer::singleShot(kSettleMs, this, [this] {
      const double idle_start = CpuSeconds();
      QTimer::singleShot(static_cast<int>(idle_seconds_ * 1000), this, [this, idle_start] {
        dprintf(fd_, "idle %.6f\n", CpuSeconds() - idle_start);
        quit();
      });
    });
  }

  int fd_;
  QWidget* window_ = nullptr;
  double idle_seconds_ = 0;
  bool exposed_ = false;
  bool painted_ = false;
  bool shown_ = false;
};

// Runs a child: builds the application object, then the window with `make(app)`, shows it and
// runs the event loop until the report is done. Returns the loop's exit status.
template <typename Make>
int RunChild(const char* name, int fd, double idle_seconds, Make make) {
  int argc = 1;
  std::string program = name;
  char* argv[] = {program.data(), nullptr};
  ChildApp app(argc, argv, fd);
  std::unique_ptr<QWidget> window = make(app);
  app.Watch(window.get(), idle_seconds);
  window->show();
  return app.exec();
}

}  // namespace krt::bench
