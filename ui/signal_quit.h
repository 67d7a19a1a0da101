#pragma once

#include <signal.h>

#include <QObject>
#include <functional>

class QSocketNotifier;
class QTimer;
class QWidget;

namespace krt {

// SIGTERM, SIGINT and SIGHUP end the window as they end krt01. From the first signal on the
// window takes no input and `stop` is called, which must see to it that no exchange starts
// any more (the window drops the requests it kept to start after the one under way:
// TForm1::StopStarting). The exchange under way runs to its end, so that the port is put back
// as it was found (its settings, its exclusive mode, its lock file; the port's Close does
// that), and then `quit` is called with 128 + the signal's number. The port's deadlines bound
// that wait: an exchange of the window's waits for its reply at most 692 ms (a Check) or 584 ms
// (a settings or number write) after its write; a diagnosis's Check reads on after the reply
// for up to 692 ms more, about 1.4 s in all. A second signal, of any of the three, ends the
// program at once by its default action.
//
// The handlers do nothing but write the signal's number to a pipe (write() is
// async-signal-safe); a QSocketNotifier on the pipe does the rest in the event loop, where
// `busy` is asked every 20 ms whether the exchange still runs. One object at a time; the
// destructor puts the three signals' former actions back.
class SignalQuit : public QObject {
 public:
  SignalQuit(QWidget& window, std::function<void()> stop, std::function<bool()> busy,
             std::function<void(int status)> quit, QObject* parent = nullptr);
  ~SignalQuit() override;
  SignalQuit(const SignalQuit&) = delete;
  SignalQuit& operator=(const SignalQuit&) = delete;

  // The handlers are in place (false when the pipe could not be made, or another object has
  // them).
  bool Installed() const { return installed_; }
  // The signal that came, 0 before one has.
  int Signal() const { return signal_; }

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  void Caught();
  void QuitWhenIdle();

  QWidget& window_;
  std::function<void()> stop_;
  std::function<bool()> busy_;
  std::function<void(int)> quit_;
  int pipe_[2] = {-1, -1};
  bool installed_ = false;
  struct sigaction former_[3] = {};
  int signal_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* idle_check_ = nullptr;
};

}  // namespace krt
