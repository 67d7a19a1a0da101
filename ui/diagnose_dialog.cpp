#include "ui/diagnose_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/main.h"
#include "ui/port_watch.h"

namespace krt {
namespace {

constexpr int kTimerMs = 20;

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Where a wrapped report line goes on: under the text after its label ("  check:   ..."),
// after a finding's dash ("  - ..."), or under its own first character (a row of bytes).
int HangingColumn(const QString& line) {
  int column = 0;
  while (column < line.size() && line[column] == QLatin1Char(' ')) ++column;
  if (line.mid(column, 2) == QLatin1String("- ")) return column + 2;
  static const QRegularExpression kLabel(QStringLiteral("^ *[A-Za-z][A-Za-z ]{0,20}: +"));
  const QRegularExpressionMatch label = kLabel.match(line);
  return label.hasMatch() ? static_cast<int>(label.capturedLength()) : column;
}

// Lines wrapped on the screen go on under their own text, so that the report keeps its
// columns; the text itself (what is copied) keeps its lines as they are.
void IndentWrappedLines(QTextEdit& view) {
  const qreal digit = QFontMetricsF(view.font()).horizontalAdvance(QLatin1Char('0'));
  for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
    const int column = HangingColumn(block.text());
    if (column == 0) continue;
    QTextBlockFormat format = block.blockFormat();
    format.setLeftMargin(column * digit);
    format.setTextIndent(-column * digit);
    QTextCursor(block).setBlockFormat(format);
  }
}

}  // namespace

DiagnoseDialog::DiagnoseDialog(TForm1& form)
    : QDialog(&form),
      form_(form),
      port_(clock_),
      diagnosis_(form.PortName(), DeviceTree{}, port_, clock_, form.ExchangeTrace(), &facts_,
                 &form) {
  setObjectName(QStringLiteral("DiagnoseDialog"));
  setWindowTitle(QStringLiteral("Diagnosis of %1").arg(FromUtf8(form.PortName())));
  auto* layout = new QVBoxLayout(this);
  view_ = new QTextEdit(this);
  view_->setObjectName(QStringLiteral("DiagnosisReport"));
  view_->setAccessibleName(QStringLiteral("Diagnosis report"));
  view_->setReadOnly(true);
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Long findings wrap on the screen only: what is copied keeps its lines.
  view_->setLineWrapMode(QTextEdit::WidgetWidth);
  view_->setAcceptRichText(false);
  layout->addWidget(view_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  copy_ = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
  copy_->setObjectName(QStringLiteral("CopyButton"));
  copy_->setEnabled(false);
  connect(copy_, &QPushButton::clicked, this, &DiagnoseDialog::Copy);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  const QFontMetrics fm(view_->font());
  resize(fm.horizontalAdvance(QString(100, QLatin1Char('0'))),
         std::max(400, 30 * fm.lineSpacing()));

  timer_.setInterval(kTimerMs);
  connect(&timer_, &QTimer::timeout, this, &DiagnoseDialog::Step);
  watch_ = new PortWatch([this] { Step(); }, this);

  diagnosis_.Begin();
  if (diagnosis_.Active()) timer_.start();
  AfterStep();
}

// The diagnosis closes the port if it is still open; the window's controls are left alone,
// as the window may be going away with the dialog.
DiagnoseDialog::~DiagnoseDialog() {
  timer_.stop();
  watch_->Follow({});
}

QString DiagnoseDialog::Report() const {
  return view_->toPlainText();
}

void DiagnoseDialog::Step() {
  watch_->Pause();
  diagnosis_.Step();
  AfterStep();
}

void DiagnoseDialog::AfterStep() {
  const QString text = FromUtf8(diagnosis_.Text());
  if (text != view_->toPlainText()) {
    view_->setPlainText(text);
    IndentWrappedLines(*view_);
  }
  form_.RefreshTrace();
  if (diagnosis_.Active()) {
    watch_->Follow(diagnosis_.Awaiting());
    return;
  }
  timer_.stop();
  watch_->Follow({});
  copy_->setEnabled(true);
}

void DiagnoseDialog::Copy() {
  QApplication::clipboard()->setText(Report());
}

}  // namespace krt
