/*
 * Resolves a text id first in the loaded module, then in the built-in table. LoadLanguageModule
 * only returns a handle and leaves the global LanguageModule alone; once a caller assigns it,
 * later LoadLocalizedStr calls use the new texts. Handles share one const table, so a copy held
 * elsewhere keeps the old table alive after the global is replaced.
 */
#include "client/components/common/language_module.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "client/components/common/common_constants.h"
#include "client/components/common/data_folders.h"
#include "client/components/common/language_file.h"
#include "client/components/common/plain_name.h"
#include "client/components/common/resource_access.h"

namespace brisvane {
namespace {

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsLanguageModuleName(const QString& name) {
  // The suffix must match in case, and the size test refuses a bare ".ln0".
  return IsPlainFileName(name) && name.endsWith(FromView(kLanguageFileSuffix)) &&
         name.size() > static_cast<qsizetype>(kLanguageFileSuffix.size());
}

LanguageTable ParseBuiltinTable() {
  InitProgramResources();
  QFile file(FromView(kBuiltinTablePath));
  if (file.open(QIODevice::ReadOnly)) {
    // One byte past the limit is enough for Parse to refuse an oversized table by its size.
    const QByteArray bytes = file.read(static_cast<qint64>(kMaxLanguageFileBytes) + 1);
    if (auto table = LanguageTable::Parse(std::string_view(bytes.constData(), bytes.size()))) {
      return std::move(*table);
    }
  }
  // A broken built-in table is a build fault (its test catches it); the program still runs,
  // with empty texts.
  qWarning("built-in text table %s is missing or malformed", kBuiltinTablePath.data());
  return LanguageTable();
}

}  // namespace

LanguageModuleHandle LanguageModule;

LanguageModuleHandle LoadLanguageModule(const QString& name) {
  if (!IsLanguageModuleName(name)) return nullptr;
  for (const QString& folder : DataFolders()) {
    const QString path = folder + u'/' + FromView(kLanguageFolder) + u'/' + name;
    if (!QFileInfo::exists(path)) continue;
    auto table = ReadLanguageFile(QFile::encodeName(path).toStdString());
    // A refused file ends the search: a broken copy in the user's folder is not replaced by a good
    // one from the program's folder.
    if (!table) return nullptr;
    return std::make_shared<const LanguageTable>(std::move(*table));
  }
  return nullptr;
}

QString LoadModuleString(const LanguageModuleHandle& module, int id) {
  if (id <= 0) throw std::invalid_argument("String ID must be more than 0.");
  if (!module) throw std::invalid_argument("Invalid module handle");
  return FromView(module->Find(static_cast<uint32_t>(id)));
}

QString LoadLocalizedStr(int id) {
  // An id of 0 or below names no text; a form's typo must not end the program.
  if (id <= 0) return {};
  if (LanguageModule) {
    QString text = LoadModuleString(LanguageModule, id);
    // An entry written as "12=" reads the same as a missing one, so it falls through to the
    // built-in text.
    if (!text.isEmpty()) return text;
  }
  return FromView(BuiltinTexts().Find(static_cast<uint32_t>(id)));
}

const LanguageTable& BuiltinTexts() {
  // Built on first use and kept until exit, so views returned by Find stay valid and the warning
  // about a broken table appears at most once.
  static const LanguageTable table = ParseBuiltinTable();
  return table;
}

}  // namespace brisvane
