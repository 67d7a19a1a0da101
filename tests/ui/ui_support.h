#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

namespace krt::testing {

// Closes every modal box as soon as it is up, keeping what the last one showed.
struct ModalCloser {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int seen = 0;
  QTimer timer;

  ModalCloser() {
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      ++seen;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->close();
    });
    timer.start();
  }
};

// The tool tip on show, as the text a user reads.
inline QString ShownToolTip() {
  QTextDocument document;
  document.setHtml(QToolTip::text());
  return document.toPlainText();
}

}  // namespace krt::testing
