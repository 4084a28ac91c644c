/*
 * Copies ALSA's PCM hints into plain strings and picks the ones to offer as devices. ReadHints
 * does the ALSA calls and Filter works on its copies alone, keeping the hints' order, which
 * matters because the backend uses positions as identifiers.
 */
#include "platform/audio/alsa_device_names.h"

#include <alsa/asoundlib.h>
#include <fnmatch.h>

#include <cstdlib>

namespace kx {
namespace {

constexpr char kDefaultPcm[] = "default";

// ALSA allocates the returned text and the caller must free it. A missing field becomes an empty
// string, which for IOID means both directions.
std::string HintField(const void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  if (value == nullptr) return std::string();
  std::string text(value);
  std::free(value);
  return text;
}

// Empty lines are dropped: "Card\n\nFront\n" becomes "Card, Front".
std::string JoinLines(const std::string& text) {
  std::string joined;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty()) {
      if (!joined.empty()) joined += ", ";
      joined += line;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return joined;
}

bool Offered(const std::string& name) {
  return name.rfind("hw:", 0) != 0 && name.rfind("plughw:", 0) != 0;
}

}  // namespace

std::vector<std::string> AlsaDeviceNames::DefaultPatterns() {
  return {"sysdefault:CARD=*", "pipewire", "pulse"};
}

AlsaDeviceSet AlsaDeviceNames::Filter(const std::vector<AlsaHint>& hints, AudioDirection direction,
                                      const std::vector<std::string>& patterns) {
  const char* wanted = direction == AudioDirection::kPlayback ? "Output" : "Input";
  AlsaDeviceSet set;
  for (const AlsaHint& hint : hints) {
    if (!hint.ioid.empty() && hint.ioid != wanted) continue;
    // Tested before the patterns, so even a pattern of "*" cannot list "default" as a numbered
    // device.
    if (hint.name == kDefaultPcm) {
      set.has_default = true;
      continue;
    }
    if (!Offered(hint.name)) continue;
    bool matches = false;
    for (const std::string& pattern : patterns) {
      if (fnmatch(pattern.c_str(), hint.name.c_str(), 0) == 0) {
        matches = true;
        // Stopping at the first match lists a hint once even if several patterns fit it.
        break;
      }
    }
    if (!matches) continue;
    std::string name = JoinLines(hint.description);
    if (name.empty()) name = hint.name;
    set.devices.push_back(AlsaDevice{std::move(name), hint.name});
  }
  return set;
}

std::vector<AlsaHint> AlsaDeviceNames::ReadHints() {
  std::vector<AlsaHint> hints;
  void** list = nullptr;
  // Card -1 asks for the hints of all cards.
  if (snd_device_name_hint(-1, "pcm", &list) < 0 || list == nullptr) return hints;
  for (void** hint = list; *hint != nullptr; ++hint) {
    AlsaHint entry;
    entry.name = HintField(*hint, "NAME");
    entry.description = HintField(*hint, "DESC");
    entry.ioid = HintField(*hint, "IOID");
    // A hint without a name could not be opened, so it is left out.
    if (!entry.name.empty()) hints.push_back(std::move(entry));
  }
  snd_device_name_free_hint(list);
  return hints;
}

}  // namespace kx
