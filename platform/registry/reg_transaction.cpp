#include "platform/registry/registry_file_impl.h"

namespace kx {

// The mutex stays locked from here to the destructor, so no other thread's statements
// can slip into this transaction.
RegTransaction::RegTransaction(RegistryFile& file) : file_(file) {
  file_.impl().mutex.lock();
  ok_ = file_.impl().Begin() == RegStatus::kOk;
}

RegTransaction::~RegTransaction() {
  if (ok_ && !done_) file_.impl().End(false);
  file_.impl().mutex.unlock();
}

RegStatus RegTransaction::Commit() {
  if (!ok_ || done_) return RegStatus::kIoError;
  done_ = true;
  return file_.impl().End(true);
}

}  // namespace kx
