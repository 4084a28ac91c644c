#pragma once

// One transaction on the store file of a hive, for a group of ConfigKey changes that
// must happen together. Inside another one on the same thread it becomes a savepoint,
// so an inner failure undoes only the inner group.

#include <memory>
#include <optional>

#include "platform/registry/reg_key.h"

namespace morvelta::endpoint {

class StoreTransaction {
 public:
  // `hive`: ConfigKey::kCurrentUser or ConfigKey::kLocalMachine.
  explicit StoreTransaction(int hive);
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  bool ok() const { return transaction_ && transaction_->ok(); }
  // Without a Commit everything is rolled back at destruction.
  bool Commit();

 private:
  std::shared_ptr<kx::RegistryFile> file_;
  std::optional<kx::RegTransaction> transaction_;
};

}  // namespace morvelta::endpoint
