/*
 * Ties a transaction to the registry file of one hive; any value other than kLocalMachine selects
 * the current user's.
 */
#include "engine/core/endpoint/store_transaction.h"

#include "engine/core/config/config_key.h"

namespace morvelta::endpoint {

StoreTransaction::StoreTransaction(int hive)
    : file_(kx::Registry::Get(hive == ConfigKey::kLocalMachine ? kx::Hive::kLocalMachine
                                                               : kx::Hive::kCurrentUser)) {
  // Without a file the optional stays empty, so ok() and Commit() return false.
  if (file_ != nullptr) transaction_.emplace(*file_);
}

bool StoreTransaction::Commit() { return ok() && transaction_->Commit() == kx::RegStatus::kOk; }

}  // namespace morvelta::endpoint
