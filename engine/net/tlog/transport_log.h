#pragma once

// TransportLog: the bounded log file of one endpoint, kx_<endpoint>.<ext> in a private folder,
// that a peer may ask for. Nothing in the engine writes lines into it; a file left over from an
// earlier run is trimmed, handed out by TakeContent (which empties it) and removed at destruction
// when empty.
//
// The file is opened without following a symlink, created with mode 0600, and refused unless it
// is a regular file of ours with one link: a planted file must never be truncated or handed out.
// Any failing file operation records errno and closes the file; later calls then do nothing.
//
// Thread safety: created and destroyed on the session thread while the transport is stopped;
// TakeContent, IsValid and last_error may be called from any thread (one lock guards the file).

#include <cstddef>
#include <mutex>
#include <string>

#include "engine/core/base/base_object.h"
#include "engine/core/message/message_container.h"
#include "platform/sys/unique_fd.h"

namespace morvelta {

class TransportLog : public BaseObject {
 public:
  // What the net core opens for its own endpoint.
  static constexpr size_t kEngineLimitBytes = 20000;
  static constexpr size_t kEngineKeptBytes = 10000;
  static constexpr char kEngineExtension[] = "tlog";
  static constexpr size_t kMaxFolderChars = 511;

  // `endpoint_name` and `extension` must be non-empty and `kept_bytes` below `limit_bytes`;
  // `folder` null or empty means kx::PrivateRuntimeDir(). A folder ending in '/' gets no extra
  // separator. Endpoint name and extension are passed through SanitizeFileName. When the file
  // cannot be opened (or the arguments are wrong) the object is not valid.
  TransportLog(const char* endpoint_name, size_t limit_bytes, size_t kept_bytes, const char* folder,
               const char* extension);
  // Closes the file and deletes it when it is empty.
  ~TransportLog() override;

  TransportLog(const TransportLog&) = delete;
  TransportLog& operator=(const TransportLog&) = delete;

  // The file is open.
  bool IsValid() const override;

  // Trims, then adds the whole file to `container` as one binary entry named after the extension
  // and empties the file. Answers the bytes added; 0 when the file is empty, closed or unreadable
  // (then nothing is added and the file is left as it is).
  size_t TakeContent(MessageContainer& container);

  // The file's full path (empty when the arguments were refused).
  const std::string& path() const { return path_; }
  // errno of the last failure, 0 when none.
  int last_error() const;

 private:
  bool Open();
  // When the file is longer than `limit_bytes`, keeps only its last `keep_bytes`. Lock held.
  bool Trim(size_t limit_bytes, size_t keep_bytes);
  // Records the error and closes the file. Lock held.
  void Fail(int error);

  const size_t limit_bytes_;
  const size_t kept_bytes_;
  std::string extension_;
  mutable std::mutex lock_;
  std::string path_;
  kx::UniqueFd file_;
  int last_error_ = 0;
};

}  // namespace morvelta
