// The port watch on pipes, which stand in for a port that has bytes, room, or a hang-up.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtTest>
#include <memory>

#include "ui/port_watch.h"

using krt::PortWatch;
using Wake = krt::Sequencer::Wake;

namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    CloseWriteEnd();
    if (read_end >= 0) close(read_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool Put() const { return write(write_end, "x", 1) == 1; }
  bool Take() const {
    char c;
    return read(read_end, &c, 1) == 1;
  }
  void CloseWriteEnd() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
};

// Enough event loop passes for any notifier that is ready to fire many times over; no time
// is involved.
void Spin() {
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
}

// The watch's notifiers that are enabled, and those that still hold a descriptor.
int Enabled(const PortWatch& watch) {
  int n = 0;
  for (const QSocketNotifier* s : watch.findChildren<QSocketNotifier*>()) n += s->isEnabled();
  return n;
}
int Holding(const PortWatch& watch) {
  int n = 0;
  for (const QSocketNotifier* s : watch.findChildren<QSocketNotifier*>()) n += s->socket() != -1;
  return n;
}

}  // namespace

class PortWatchTest : public QObject {
  Q_OBJECT

 private slots:
  void restsOnADescriptorThatStaysReady_data();
  void restsOnADescriptorThatStaysReady();
  void keepsWakingWhileEachStepTakesWhatIsThere();
  void followsTheDescriptorAndWhatIsAwaited();
};

void PortWatchTest::restsOnADescriptorThatStaysReady_data() {
  QTest::addColumn<bool>("writable");
  QTest::addColumn<bool>("hangUp");
  QTest::newRow("readable, never drained") << false << false;
  QTest::newRow("always writable") << true << false;
  QTest::newRow("hung up") << false << true;
}

void PortWatchTest::restsOnADescriptorThatStaysReady() {
  QFETCH(bool, writable);
  QFETCH(bool, hangUp);
  Pipe pipe;
  QVERIFY(pipe.read_end >= 0);
  if (hangUp) {
    pipe.CloseWriteEnd();
  } else if (!writable) {
    QVERIFY(pipe.Put());
  }
  const Wake wake = writable ? Wake{pipe.write_end, false, true} : Wake{pipe.read_end, true, false};

  // A step that changes nothing: the same is awaited, the descriptor stays ready.
  std::unique_ptr<PortWatch> watch;
  watch = std::make_unique<PortWatch>([&] { watch->Follow(wake); });
  watch->Follow(wake);
  QVERIFY(watch->Armed());
  Spin();
  QCOMPARE(watch->Wakes(), static_cast<unsigned long>(PortWatch::kIdleWakesToRest));
  QVERIFY(!watch->Armed());

  // The next tick arms it again, and one more idle wake puts it back to rest.
  for (int tick = 1; tick <= 3; ++tick) {
    watch->Pause();
    watch->Follow(wake);
    QVERIFY(watch->Armed());
    Spin();
    QCOMPARE(watch->Wakes(), static_cast<unsigned long>(PortWatch::kIdleWakesToRest + tick));
    QVERIFY(!watch->Armed());
  }
}

void PortWatchTest::keepsWakingWhileEachStepTakesWhatIsThere() {
  Pipe pipe;
  QVERIFY(pipe.read_end >= 0);
  const Wake wake{pipe.read_end, true, false};
  int taken = 0;
  std::unique_ptr<PortWatch> watch;
  watch = std::make_unique<PortWatch>([&] {
    while (pipe.Take()) ++taken;
    watch->Follow(wake);
  });
  watch->Follow(wake);
  // Far more wakes in a row than would put an idle watch to rest, with no tick between.
  for (int i = 1; i <= 20; ++i) {
    QVERIFY(pipe.Put());
    Spin();
    QCOMPARE(taken, i);
    QVERIFY(watch->Armed());
  }
  QCOMPARE(watch->Wakes(), 20ul);
  Spin();
  QCOMPARE(watch->Wakes(), 20ul);  // nothing there, no wake
}

void PortWatchTest::followsTheDescriptorAndWhatIsAwaited() {
  Pipe a, b;
  QVERIFY(a.read_end >= 0 && b.read_end >= 0);
  QVERIFY(a.Put() && b.Put());  // both readable
  QList<int> woken_with;        // how many of the watch's notifiers were still enabled
  std::unique_ptr<PortWatch> watch;
  watch = std::make_unique<PortWatch>([&] {
    woken_with << Enabled(*watch);
    QVERIFY(b.Take());
    watch->Follow({});  // the exchange ended
  });

  // Read on A, then write on A, then read on B: only the last is watched.
  watch->Follow({a.read_end, true, false});
  watch->Follow({a.read_end, false, true});
  QCOMPARE(Enabled(*watch), 1);
  QCOMPARE(Holding(*watch), 1);
  watch->Follow({b.read_end, true, false});
  QCOMPARE(Enabled(*watch), 1);
  QCOMPARE(Holding(*watch), 1);
  for (const QSocketNotifier* s : watch->findChildren<QSocketNotifier*>()) {
    if (s->isEnabled()) {
      QCOMPARE(s->socket(), static_cast<qintptr>(b.read_end));
      QCOMPARE(s->type(), QSocketNotifier::Read);
    }
  }

  Spin();
  QCOMPARE(watch->Wakes(), 1ul);
  QCOMPARE(woken_with, QList<int>{0});  // paused while the step ran
  // Idle: nothing enabled, no descriptor kept, and A, still readable, wakes nothing.
  QVERIFY(!watch->Armed());
  QCOMPARE(Holding(*watch), 0);
  Spin();
  QCOMPARE(watch->Wakes(), 1ul);
}

QTEST_GUILESS_MAIN(PortWatchTest)
#include "port_watch_test.moc"
