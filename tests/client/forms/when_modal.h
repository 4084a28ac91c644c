#pragma once

// Answers the next modal dialog the code under test runs: a test calls WhenModal before the
// action that opens the dialog, and `act` runs from the dialog's own event loop.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace brisvane::testing {

inline void WhenModal(std::function<void(QDialog*)> act) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(dialog);
  });
  poll->start();
}

}  // namespace brisvane::testing
