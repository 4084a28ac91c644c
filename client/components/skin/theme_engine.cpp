/*
 * Keeps style sheets in a list and applies the one picked by index to the running application.
 */
#include "client/components/skin/theme_engine.h"

#include <QApplication>

#include "client/components/common/resource_access.h"
#include "client/components/skin/skin_constants.h"

namespace brisvane {

bool ThemeEngine::LoadResourceTheme() {
  themes_.clear();
  const QString sheet = GetResourceText(QString::fromLatin1(kSkinResourceName));
  if (sheet.isEmpty()) return false;
  themes_ << sheet;
  return true;
}

bool ThemeEngine::SelectTheme(int index) {
  if (index < 0 || index >= ThemeCount()) return false;
  current_ = index;
  // Without a widget application the cast gives null: no sheet is applied, yet the index is still
  // recorded and the answer is true.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    app->setStyleSheet(themes_[index]);
  }
  return true;
}

}  // namespace brisvane
