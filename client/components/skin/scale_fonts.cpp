/*
 * Sets the skin font on a component and its descendants when the device pixel ratio differs from
 * 1, for instance 1.5.
 */
#include "client/components/skin/scale_fonts.h"

#include <QFont>

#include "client/components/skin/skin_constants.h"

namespace brisvane {

bool ScaleFonts(QWidget* component, qreal device_pixel_ratio) {
  if (component == nullptr || qFuzzyCompare(device_pixel_ratio, 1.0)) return false;
  const auto fix = [](QWidget* widget) {
    QFont font = widget->font();
    font.setFamily(QString::fromLatin1(kSkinFontFamily));
    font.setPixelSize(kSkinFontPixels);
    widget->setFont(font);
  };
  fix(component);
  // findChildren searches recursively, so nested widgets are reached too, not just direct
  // children.
  for (QWidget* child : component->findChildren<QWidget*>()) fix(child);
  return true;
}

bool ScaleFonts(QWidget* component) {
  if (component == nullptr) return false;
  return ScaleFonts(component, component->devicePixelRatioF());
}

}  // namespace brisvane
