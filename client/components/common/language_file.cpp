#include "client/components/common/language_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/components/common/common_constants.h"
#include "platform/sys/unique_fd.h"

namespace brisvane {

std::optional<LanguageTable> ReadLanguageFile(const std::string& path) {
  const kx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One byte more than allowed tells a file that is too large from one that is not, even
  // when it grows while read.
  std::string bytes(kMaxLanguageFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxLanguageFileBytes) return std::nullopt;
  bytes.resize(got);
  return LanguageTable::Parse(bytes);
}

}  // namespace brisvane
