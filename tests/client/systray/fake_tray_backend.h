#pragma once

// A notification area that records what it is asked to do, one line a call, and lets a
// test activate the icon.

#include <QPointer>
#include <QStringList>

#include "client/components/systray/tray_backend.h"

namespace brisvane {

class FakeTrayBackend : public TrayBackend {
 public:
  // The test keeps these after handing the backend over.
  struct Record {
    bool available = true;
    QStringList calls;
    QString tool_tip;
    QIcon icon;
    QPointer<QMenu> menu;
    ActivationHandler handler;
  };

  explicit FakeTrayBackend(Record* record) : record_(record) {}

  bool IsAvailable() const override { return record_->available; }
  void Show() override { record_->calls << "show"; }
  void Hide() override { record_->calls << "hide"; }
  void SetToolTip(const QString& tip) override {
    record_->calls << "tooltip:" + tip;
    record_->tool_tip = tip;
  }
  void SetIcon(const QIcon& icon) override {
    record_->calls << "icon";
    record_->icon = icon;
  }
  void SetContextMenu(QMenu* menu) override {
    record_->calls << (menu ? "menu" : "menu:none");
    record_->menu = menu;
  }
  void SetActivationHandler(ActivationHandler handler) override {
    record_->handler = std::move(handler);
  }

 private:
  Record* record_;
};

}  // namespace brisvane
