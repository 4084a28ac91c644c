/*
 * Turns the path of the current user's registry store into a short, repeatable name. InstanceName
 * finds the store and hands its path to InstanceNameFor, which normalises the path, hashes it and
 * keeps the first digits.
 */
#include "client/app/instance_name.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <filesystem>
#include <memory>
#include <system_error>

#include "client/forms/main/main_constants.h"
#include "platform/registry/reg_key.h"

namespace brisvane {
namespace {

constexpr int kProfileHexDigits = 8;

}  // namespace

QString InstanceNameFor(const std::string& store_path) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(store_path, error);
  if (!error) {
    // Resolves symbolic links and dot parts, and also accepts a path whose last parts do not exist
    // yet. If it fails, the absolute path is hashed instead.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (!error) path = canonical;
  }
  const std::string bytes = path.string();
  const QByteArray digest = QCryptographicHash::hash(
      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5);
  return QString::fromLatin1(kInstanceNameStem) + QLatin1Char('-') +
         QString::fromLatin1(digest.toHex().left(kProfileHexDigits));
}

QString InstanceName() {
  const std::shared_ptr<kx::RegistryFile> store = kx::Registry::Get(kx::Hive::kCurrentUser);
  if (store == nullptr) return QString::fromLatin1(kInstanceNameStem);
  return InstanceNameFor(store->path());
}

}  // namespace brisvane
