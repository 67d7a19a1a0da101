#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <memory>

#include "ui/main.h"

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

// A new window, shown and active, with COM1 left to the automatic mapping; null when it did
// not become active.
inline std::unique_ptr<TForm1> ActiveWindow() {
  qunsetenv("KRT01_COM1");
  auto form = std::make_unique<TForm1>();
  form->show();
  form->activateWindow();
  if (!QTest::qWaitForWindowActive(form.get())) return nullptr;
  return form;
}

// The tool tip on show, as the text a user reads.
inline QString ShownToolTip() {
  QTextDocument document;
  document.setHtml(QToolTip::text());
  return document.toPlainText();
}

}  // namespace krt::testing
