/*
 * Finds and opens camera device nodes. ListDevices collects the matching names from the folder,
 * sorts them by number and opens each node briefly to ask its name and capabilities; Open hands a
 * fresh descriptor to a V4l2Stream, which owns and closes it. The calls object is kept by
 * reference, so it must outlive the backend and its streams.
 */
#include "platform/video/v4l2_backend.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/video/v4l2_stream.h"

namespace kx {
namespace {

constexpr std::string_view kNodePrefix = "video";
// More digits than any node number a kernel hands out.
constexpr size_t kMaxNodeDigits = 6;

// The node number of "video<n>", or -1 for any other name.
int64_t NodeNumber(std::string_view name) {
  if (name.substr(0, kNodePrefix.size()) != kNodePrefix) return -1;
  const std::string_view digits = name.substr(kNodePrefix.size());
  // Six digits stay far below the int64_t limit, so the sum cannot overflow.
  if (digits.empty() || digits.size() > kMaxNodeDigits) return -1;
  int64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

V4l2Backend::V4l2Backend(V4l2Calls& calls, std::string folder)
    : calls_(calls), folder_(std::move(folder)) {}

int V4l2Backend::ListDevices(std::vector<CaptureDeviceEntry>* out) {
  out->clear();
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return -1;
  std::vector<std::pair<int64_t, std::string>> nodes;
  while (const dirent* entry = ::readdir(dir)) {
    const int64_t number = NodeNumber(entry->d_name);
    if (number >= 0) nodes.emplace_back(number, entry->d_name);
  }
  ::closedir(dir);
  // Sorting on the number puts video2 before video10, which plain name order would reverse.
  std::sort(nodes.begin(), nodes.end());

  for (const auto& node : nodes) {
    const std::string path = folder_ + "/" + node.second;
    const int fd = calls_.Open(path.c_str(), O_RDWR | O_NONBLOCK);
    // A node this user may not open is not a camera for this program.
    if (fd < 0) continue;
    // The stream's destructor closes fd at the end of each pass, also when QueryCard fails.
    V4l2Stream stream(calls_, fd);
    CaptureDeviceEntry device;
    device.path = path;
    if (stream.QueryCard(&device.name, &device.can_capture)) out->push_back(std::move(device));
  }
  return 0;
}

std::unique_ptr<CaptureStream> V4l2Backend::Open(const std::string& path) {
  const int fd = calls_.Open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::make_unique<V4l2Stream>(calls_, fd);
}

}  // namespace kx
