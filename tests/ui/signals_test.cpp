// The window on SIGTERM, SIGINT and SIGHUP: in this process against the emulator, the exchange
// under way ends first, one clicked during it is not sent, and the port is left as found; the
// program itself quits with 128 + N, and a second signal ends it at once.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/frames.h"
#include "tests/support/emulator.h"
#include "tests/support/files.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_support.h"
#include "ui/main.h"
#include "ui/signal_quit.h"

using krt::SignalQuit;
using krt::TForm1;

namespace {

// Bounds for a loaded machine; nothing here is a timing assertion.
constexpr auto kBound = std::chrono::seconds(10);

// What a port must leave as it found it, as another opener of the device sees it.
struct PortState {
  bool read = false;
  termios settings{};
  int exclusive = -1;
};

PortState StateOf(const std::string& path) {
  PortState state;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return state;
  state.read =
      ::tcgetattr(fd, &state.settings) == 0 && ::ioctl(fd, TIOCGEXCL, &state.exclusive) == 0;
  ::close(fd);
  return state;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The lock file the port takes for a pty ("LCK..pts_3") in each folder it may take it in.
std::vector<std::string> LockFiles(const std::string& pty) {
  std::string name = "LCK.." + pty.substr(std::strlen("/dev/"));
  for (char& c : name) c = c == '/' ? '_' : c;
  return {"/run/lock/" + name, "/var/lock/" + name};
}

bool AnyExists(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (std::filesystem::exists(path)) return true;
  }
  return false;
}

// The signals a process has handlers for, from /proc/<pid>/status.
unsigned long long CaughtSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// krt01-configure offscreen, its standard error in a file of its own. Ready() waits up to
// kBound for its handlers of the three signals, End() up to kBound for its wait status (-1 if
// it has not ended; it is killed then). The destructor kills it if it still runs.
class WindowProgram {
 public:
  WindowProgram() {
    krt::testing::ChildStreams streams;
    streams.err = dir_ / "err";
    pid_ = krt::testing::Spawn(KRT01_CONFIGURE_PATH, {"-platform", "offscreen"}, {}, streams);
  }
  ~WindowProgram() {
    if (pid_ > 0) End();
  }
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool Ready() const {
    const auto until = std::chrono::steady_clock::now() + kBound;
    const unsigned long long wanted =
        (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
    while (pid_ > 0 && (CaughtSignals(pid_) & wanted) != wanted) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid_ > 0;
  }
  int End() {
    const auto until = std::chrono::steady_clock::now() + kBound;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return status;
  }

 private:
  krt::testing::TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace

class SignalsTest : public QObject {
  Q_OBJECT

 private slots:
  void exchangeEndsFirst_data();
  void exchangeEndsFirst();
  void diagnosisEndsFirst();
  void programQuitsWithTheStatus_data();
  void programQuitsWithTheStatus();
  void secondSignalEndsAtOnce();
};

void SignalsTest::exchangeEndsFirst_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << SIGTERM;
  QTest::newRow("SIGINT") << SIGINT;
  QTest::newRow("SIGHUP") << SIGHUP;
}

void SignalsTest::exchangeEndsFirst() {
  QFETCH(int, signal);
  krt::testing::TempDir dir;
  QVERIFY(!dir.path().empty());
  // The reply stops after F1's answer, so the Check waits for the rest until its read deadline
  // (half a second and more): the signal comes while it is under way.
  const std::string received = dir / "received";
  krt::testing::Emulator sim(KRT01_SIM_PATH,
                             {"--cut", "13", "--verbose", "--f1", "12.250", "--received", received},
                             dir / "sim.log");
  QVERIFY(!sim.path().empty());
  const PortState before = StateOf(sim.path());
  QVERIFY(before.read);
  QCOMPARE(before.exclusive, 0);

  std::unique_ptr<TForm1> form = krt::testing::ActiveWindow();
  QVERIFY(form);
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  int status = 0;
  bool busy_at_quit = true;
  // Wired as the program wires it.
  SignalQuit on_signal(
      *form, [&form] { form->StopStarting(); }, [&form] { return form->ExchangeUnderWay(); },
      [&](int s) {
        status = s;
        busy_at_quit = form->Exchange().Busy() || form->Exchange().PortOpen();
      });
  QVERIFY(on_signal.Installed());

  QTest::mouseClick(form->Button_Get, Qt::LeftButton);
  QVERIFY(form->Exchange().Busy());
  // A number write clicked during the Check is kept to start after it, until the signal.
  QTest::mouseClick(form->Button_SetGNum, Qt::LeftButton);
  QVERIFY(!form->Button_SetGNum->isEnabled());
  const bool may_lock = ::access("/run/lock", W_OK) == 0 || ::access("/var/lock", W_OK) == 0;
  if (may_lock) QVERIFY(AnyExists(LockFiles(sim.path())));
  std::raise(signal);
  QCOMPARE(on_signal.Signal(), 0);  // the handler only wrote to the pipe
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (on_signal.Signal() == 0 && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
  }
  QCOMPARE(on_signal.Signal(), signal);
  // Seen in the event loop while the Check still waits: no quit yet, and the window takes no
  // input, so no second exchange starts. The kept number write is dropped, its button given
  // back for when the window would be enabled; not even a handler called directly starts one.
  QCOMPARE(status, 0);
  QVERIFY(form->Exchange().State() != krt::ExchangeState::kIdle);  // the Check
  QVERIFY(!form->isEnabled());
  QVERIFY(form->Button_SetGNum->isEnabledTo(form.get()));
  QTest::mouseClick(form->Button_Send, Qt::LeftButton);
  form->StartTransmit2();
  form->Menu().Diagnose();

  QTRY_VERIFY_WITH_TIMEOUT(status != 0, 5000);
  QCOMPARE(status, 128 + signal);
  QVERIFY(!busy_at_quit);
  // The Check ran to its end: its answers are shown.
  QCOMPARE(form->MaskE_MHz_F1->displayText(), QString("12,250"));
  // The query message was all the generator got.
  const krt::QueryMessage query = krt::BuildQueryMessage();
  QCOMPARE(krt::testing::ReadText(received), std::string(query.begin(), query.end()));
  QVERIFY2(sim.Log().find("set ") == std::string::npos, sim.Log().c_str());
  QVERIFY(form->Menu().Diagnosis() == nullptr);
  QVERIFY(form->Button_SetGNum->isEnabledTo(form.get()));

  const PortState after = StateOf(sim.path());
  QVERIFY(after.read);
  QVERIFY(SameSettings(after.settings, before.settings));
  QCOMPARE(after.exclusive, 0);
  QVERIFY(!AnyExists(LockFiles(sim.path())));
}

// A diagnosis has a port of its own: a signal during its Check waits for it too.
void SignalsTest::diagnosisEndsFirst() {
  krt::testing::TempDir dir;
  QVERIFY(!dir.path().empty());
  krt::testing::Emulator sim(KRT01_SIM_PATH, {"--cut", "13", "--verbose"}, dir / "sim.log");
  QVERIFY(!sim.path().empty());
  const PortState before = StateOf(sim.path());
  std::unique_ptr<TForm1> form = krt::testing::ActiveWindow();
  QVERIFY(form);
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  int status = 0;
  bool busy_at_quit = true;
  SignalQuit on_signal(
      *form, [&form] { form->StopStarting(); }, [&form] { return form->ExchangeUnderWay(); },
      [&](int s) {
        status = s;
        busy_at_quit = form->ExchangeUnderWay();
      });
  QVERIFY(on_signal.Installed());

  form->Menu().Diagnose();
  QVERIFY(form->ExchangeUnderWay());
  QVERIFY(!form->Exchange().Busy());  // the window's own sequencer has nothing to do
  std::raise(SIGTERM);
  QTRY_VERIFY_WITH_TIMEOUT(on_signal.Signal() == SIGTERM, 5000);
  QCOMPARE(status, 0);
  QTRY_VERIFY_WITH_TIMEOUT(status != 0, 5000);
  QCOMPARE(status, 128 + SIGTERM);
  QVERIFY(!busy_at_quit);
  const PortState after = StateOf(sim.path());
  QVERIFY(SameSettings(after.settings, before.settings));
  QCOMPARE(after.exclusive, 0);
  QVERIFY(!AnyExists(LockFiles(sim.path())));
}

void SignalsTest::programQuitsWithTheStatus_data() {
  exchangeEndsFirst_data();
}

// The program itself, offscreen: it quits with 128 + N.
void SignalsTest::programQuitsWithTheStatus() {
  QFETCH(int, signal);
  WindowProgram program;
  QVERIFY(program.Ready());
  ::kill(program.pid(), signal);
  const int end = program.End();
  QVERIFY2(WIFEXITED(end), qPrintable(QString::number(end)));
  QCOMPARE(WEXITSTATUS(end), 128 + signal);
}

// Two signals at once, made pending together while the program is stopped: the second ends it
// by its default action.
void SignalsTest::secondSignalEndsAtOnce() {
  WindowProgram program;
  QVERIFY(program.Ready());
  ::kill(program.pid(), SIGSTOP);
  int stopped = 0;
  QCOMPARE(::waitpid(program.pid(), &stopped, WUNTRACED), program.pid());
  QVERIFY(WIFSTOPPED(stopped));
  for (int signal : {SIGHUP, SIGTERM, SIGCONT}) ::kill(program.pid(), signal);
  const int end = program.End();
  QVERIFY2(WIFSIGNALED(end), qPrintable(QString::number(end)));
  QVERIFY(WTERMSIG(end) == SIGHUP || WTERMSIG(end) == SIGTERM);
}

QTEST_MAIN(SignalsTest)
#include "signals_test.moc"
