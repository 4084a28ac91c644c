/*
 * Refuses the empty and dot names first, then scans the rest and stops at the first forbidden
 * character.
 */
#include "client/components/common/plain_name.h"

#include <QChar>

namespace brisvane {

bool IsPlainFileName(QStringView name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  for (const QChar c : name) {
    if (c == u'/' || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

}  // namespace brisvane
