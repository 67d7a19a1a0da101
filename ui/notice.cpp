#include "ui/notice.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QTextLayout>
#include <QTextOption>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "protocol/answer.h"

namespace krt {
namespace {

// Space between the anchor and the popup, at 96 dpi.
constexpr int kGap = 2;

// A label drawn as the style draws tool tips.
class NoticeLabel final : public QLabel {
 public:
  NoticeLabel()
      : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QStylePainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    painter.drawPrimitive(QStyle::PE_PanelTipLabel, option);
    painter.end();
    QLabel::paintEvent(event);
  }
};

struct ShortenedText {
  QString text;
  bool cut = false;
};

// One line of text as it wraps at `width` in `font`, a line feed after each line: all of it
// when it takes at most `max_lines` lines, else that many with the last cut short by an
// ellipsis. A word too long for a line is broken where the line ends.
ShortenedText Shortened(const QString& text, const QFont& font, int width, int max_lines) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  int last_start = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (lines.size() == max_lines) break;
    last_start = line.textStart();
    lines << text.mid(line.textStart(), line.textLength());
  }
  const bool cut = layout.lineCount() > max_lines;
  layout.endLayout();
  if (cut) {
    lines.back() = QFontMetrics(font).elidedText(text.mid(last_start), Qt::ElideRight, width);
  }
  return {lines.join(QLatin1Char('\n')), cut};
}

}  // namespace

std::string NoticeText(const ExchangeResult& result) {
  if (result.port_error) return {};
  std::string text;
  if (!result.failure.empty()) text = "I/O failure: " + result.failure;
  if (result.command == Command::kQuery && result.answers) {
    const std::string said = DescribeOutcome(*result.answers);
    if (!said.empty()) text += (text.empty() ? "" : "\n") + said;
  }
  return text;
}

Notice::Notice(QWidget& window) : window_(window) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &Notice::Hide);
}

Notice::~Notice() {
  // The application filter must not outlive this object.
  Hide();
}

void Notice::Build() {
  popup_ = std::make_unique<NoticeLabel>();
  popup_->setObjectName(QStringLiteral("Notice"));
  popup_->setAttribute(Qt::WA_ShowWithoutActivating);
  popup_->setAttribute(Qt::WA_QuitOnClose, false);
  popup_->setFocusPolicy(Qt::NoFocus);
  popup_->setTextFormat(Qt::PlainText);
  popup_->setWordWrap(true);
  popup_->setPalette(QToolTip::palette());
  popup_->setFont(QToolTip::font());
  popup_->setForegroundRole(QPalette::ToolTipText);
  popup_->setBackgroundRole(QPalette::ToolTipBase);
  const int frame =
      popup_->style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, popup_.get());
  popup_->setMargin(1 + frame);
  // Its window is never the active one; its tool tip must show all the same.
  popup_->setAttribute(Qt::WA_AlwaysShowToolTips);
}

void Notice::Show(const QString& text, const QWidget& anchor) {
  Present(text, QString(), anchor);
}

void Notice::ShowShortened(const QString& text, const QWidget& anchor) {
  if (!popup_) Build();
  Hide();
  popup_->setText(text);
  Place(anchor);
  // A pixel short of the label's own width, so that it never wraps a line again.
  const int width = popup_->contentsRect().width() - 2 * popup_->margin() - 1;
  const ShortenedText shown = Shortened(text, popup_->font(), width, kShortenedLines);
  Present(shown.text, shown.cut ? text : QString(), anchor);
}

void Notice::Present(const QString& shown, const QString& tip, const QWidget& anchor) {
  if (!popup_) Build();
  Hide();
  popup_->setText(shown);
  popup_->setToolTip(tip);
  Place(anchor);
  // Stacked with the window it belongs to, also where tool tips need a parent (Wayland).
  popup_->winId();
  if (QWindow* handle = popup_->windowHandle()) {
    handle->setTransientParent(window_.window()->windowHandle());
  }
  popup_->show();
  popup_->raise();

  qApp->installEventFilter(this);
  timer_.start(duration_);
  QAccessibleEvent alert(popup_.get(), QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void Notice::Place(const QWidget& anchor) {
  // As wide as its longest line, but short of the window's right edge and clear of every
  // control: a click on the notice is taken by it, and must not be a click lost on a control.
  // A control on the right narrows it (narrower means taller, so the controls are looked at
  // again); one it cannot be narrowed away from puts it below that control.
  const QFontMetrics fm(popup_->font());
  int natural = 0;
  for (const QString& line : popup_->text().split(QLatin1Char('\n'))) {
    natural = std::max(natural, fm.horizontalAdvance(line));
  }
  const int gap = std::max(1, kGap * anchor.logicalDpiY() / 96);
  QPoint origin = anchor.mapTo(&window_, QPoint(0, anchor.height() + gap));
  const int chrome = 2 * popup_->margin() + 2 * popup_->frameWidth() + 2;
  const int narrowest = anchor.width();
  int width = std::max(narrowest, std::min(natural + chrome, window_.width() - origin.x()));
  const auto height_for = [this](int w) {
    const int h = popup_->heightForWidth(w);
    return h > 0 ? h : popup_->sizeHint().height();
  };
  for (bool moved = true; moved;) {
    moved = false;
    const QRect band(origin, QSize(width, height_for(width)));
    for (const QWidget* control : window_.findChildren<QWidget*>()) {
      if (control->isWindow() || !control->isVisible() || control->focusPolicy() == Qt::NoFocus) {
        continue;
      }
      const QRect place(control->mapTo(&window_, QPoint(0, 0)), control->size());
      if (!place.intersects(band)) continue;
      if (place.left() - origin.x() - gap >= narrowest) {
        width = place.left() - origin.x() - gap;
      } else {
        origin.setY(place.bottom() + 1 + gap);
      }
      moved = true;
      break;
    }
  }
  popup_->resize(width, height_for(width));

  QPoint at = window_.mapToGlobal(origin);
  if (const QScreen* screen = anchor.screen()) {
    const QRect area = screen->availableGeometry();
    if (at.y() + popup_->height() > area.bottom()) {
      at.setY(anchor.mapToGlobal(QPoint(0, 0)).y() - gap - popup_->height());
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width)));
  }
  popup_->move(at);
}

void Notice::Hide() {
  timer_.stop();
  qApp->removeEventFilter(this);
  if (popup_) popup_->hide();
}

bool Notice::Visible() const {
  return popup_ && popup_->isVisible();
}

QString Notice::Text() const {
  return popup_ ? popup_->text() : QString();
}

QWidget* Notice::Popup() const {
  return popup_.get();
}

bool Notice::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
      Hide();
      break;
    case QEvent::Enter:
      if (watched == popup_.get()) timer_.stop();
      break;
    case QEvent::Leave:
      if (watched == popup_.get()) timer_.start(duration_);
      break;
    case QEvent::Move:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowDeactivate:
      // A notice left floating where the window was, or over another program, points at
      // nothing.
      if (watched == &window_) Hide();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace krt
