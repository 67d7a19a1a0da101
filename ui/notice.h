#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "link/sequencer.h"

class QEvent;
class QLabel;
class QWidget;

namespace krt {

// What the user is told at the command's button when an exchange ends: for a query that did
// not give every answer, DescribeOutcome's line ("No answer from the generator", "Answer
// incomplete: ..."); for an I/O failure met on the way, "I/O failure: " and its reason, before
// that line. Empty when there is nothing to say: a complete answer, a write exchange without a
// failure, and a port that could not be opened (the window shows the reason line that went to
// standard error, ShowShortened, once its box is dismissed).
std::string NoticeText(const ExchangeResult& result);

// A short message in a small tooltip-like popup just below a control of `window`. It never
// takes the focus or the activation and moves nothing: it is a window of its own over the
// window's layout, kept clear of every control that takes the focus, so that it hides none
// (a click on it only dismisses it). It goes after its duration, counted while the pointer is
// not over it (so that its tool tip can be read), on the next mouse click anywhere in the
// application, when another one is shown, and when `window` moves, is hidden or minimised, or
// stops being the active window. The popup is built the first time a notice is shown.
class Notice : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{6000};
  static constexpr int kShortenedLines = 5;

  // `window` must outlive the notice.
  explicit Notice(QWidget& window);
  ~Notice() override;
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

  // Shows `text` (plain text, UTF-8; a line feed starts a new line) with its left edge at
  // `anchor`'s, just below it (below the controls there, if any), or above it where the screen
  // ends, replacing any notice shown. Long lines wrap short of the window's right edge and of
  // the controls on the right, but the notice is never narrower than `anchor`.
  void Show(const QString& text, const QWidget& anchor);
  // Shows `text` as Show does, cut to the first kShortenedLines lines it wraps to: where more
  // is left, the last of them ends in an ellipsis and the whole text is the popup's tool tip.
  // For a reason line, which may name a long device path.
  void ShowShortened(const QString& text, const QWidget& anchor);
  void Hide();

  bool Visible() const;
  // The text shown, or the last one shown.
  QString Text() const;
  // The popup, nullptr before the first notice.
  QWidget* Popup() const;
  // How long a notice stays; from the next Show on.
  void SetDuration(std::chrono::milliseconds duration) { duration_ = duration; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  // Shows `shown` at `anchor`, with `tip` (empty: none) as the popup's tool tip.
  void Present(const QString& shown, const QString& tip, const QWidget& anchor);
  // Sizes the popup for its text and moves it to its place at `anchor`.
  void Place(const QWidget& anchor);

  QWidget& window_;
  std::unique_ptr<QLabel> popup_;
  QTimer timer_;
  std::chrono::milliseconds duration_ = kDefaultDuration;
};

}  // namespace krt
