#include "client/components/common/resource_access.h"

#include <QByteArray>
#include <QFile>

#include "client/components/common/common_constants.h"
#include "client/components/common/plain_name.h"

// Q_INIT_RESOURCE declares the initializer at the scope it is used in, so it must be used
// outside any namespace. The resources sit in a static library whose initializer object the
// linker would drop unless something refers to it: this call is that reference.
static void InitBrisvaneQrc() {
  Q_INIT_RESOURCE(brisvane);
  Q_INIT_RESOURCE(brisvane_media);
}

namespace brisvane {

void InitProgramResources() {
  static const bool initialised = (InitBrisvaneQrc(), true);
  (void)initialised;
}

bool GetResourceStream(const QString& name, std::unique_ptr<QIODevice>* stream) {
  stream->reset();
  if (!IsPlainFileName(name)) return false;
  InitProgramResources();
  auto file = std::make_unique<QFile>(
      QString::fromUtf8(kRawDataResourcePrefix.data(), kRawDataResourcePrefix.size()) + name);
  if (!file->open(QIODevice::ReadOnly)) return false;
  *stream = std::move(file);
  return true;
}

QString GetResourceText(const QString& name) {
  std::unique_ptr<QIODevice> stream;
  if (!GetResourceStream(name, &stream)) return {};
  QByteArray bytes = stream->readAll();
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return QString::fromUtf8(bytes);
}

}  // namespace brisvane
