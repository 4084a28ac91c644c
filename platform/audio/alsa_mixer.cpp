/*
 * Opens an ALSA card's simple mixer and serves it through the mixer model of lines, controls and
 * integer values. Open finds the card, loads its elements, describes the active ones and lets the
 * mapping turn those descriptions into destinations. The device keeps the element handles beside
 * that result. A value call goes from the line's destination and source numbers and the control's
 * id to a mapped control, and through its element index to the handle. That index holds only
 * because handles and descriptions are collected in the same order.
 */
#include "platform/audio/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "platform/audio/alsa_mixer_mapping.h"

namespace kx {
namespace {

struct MixerCloser {
  void operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }
};

// Asks about each channel position in turn; the loop includes SND_MIXER_SCHN_LAST because that is
// itself a valid position.
int CountChannels(snd_mixer_elem_t* elem, bool playback) {
  int count = 0;
  for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
    const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
    if (playback ? snd_mixer_selem_has_playback_channel(elem, channel)
                 : snd_mixer_selem_has_capture_channel(elem, channel)) {
      ++count;
    }
  }
  return count;
}

// Copies what the mapping needs into plain data, so that Map can work without an ALSA handle.
AlsaElementInfo Describe(snd_mixer_elem_t* elem) {
  AlsaElementInfo info;
  info.name = snd_mixer_selem_get_name(elem);
  info.playback_switch = snd_mixer_selem_has_playback_switch(elem) != 0;
  info.playback_switch_joined = snd_mixer_selem_has_playback_switch_joined(elem) != 0;
  info.playback_volume = snd_mixer_selem_has_playback_volume(elem) != 0;
  info.playback_volume_joined = snd_mixer_selem_has_playback_volume_joined(elem) != 0;
  info.capture_switch = snd_mixer_selem_has_capture_switch(elem) != 0;
  info.capture_switch_joined = snd_mixer_selem_has_capture_switch_joined(elem) != 0;
  info.capture_volume = snd_mixer_selem_has_capture_volume(elem) != 0;
  info.capture_volume_joined = snd_mixer_selem_has_capture_volume_joined(elem) != 0;
  // A range is asked for only when the volume exists; otherwise its minimum and maximum keep their
  // default of 0.
  if (info.playback_volume) {
    snd_mixer_selem_get_playback_volume_range(elem, &info.playback_min, &info.playback_max);
  }
  if (info.capture_volume) {
    snd_mixer_selem_get_capture_volume_range(elem, &info.capture_min, &info.capture_max);
  }
  // The wider direction decides: stereo playback with mono capture gives 2.
  info.channels = std::max(CountChannels(elem, true), CountChannels(elem, false));
  if (snd_mixer_selem_is_enumerated(elem)) {
    info.enumerated = true;
    const int items = snd_mixer_selem_get_enum_items(elem);
    for (int i = 0; i < items; ++i) {
      char name[128] = {};
      // An item whose name cannot be read is still added, with an empty name, because its position
      // in the list is the number ALSA selects it by. Leaving it out would shift the later entries
      // by one.
      if (snd_mixer_selem_get_enum_item_name(elem, static_cast<unsigned>(i), sizeof name, name) <
          0) {
        name[0] = '\0';
      }
      info.items.emplace_back(name);
    }
  }
  return info;
}

// Answers from the tree mapped at opening and goes to ALSA only for values. The tree does not
// change after construction, so the pointers from Find and FindControl stay valid as long as the
// device does.
class AlsaMixerDevice final : public MixerDevice {
 public:
  AlsaMixerDevice(std::unique_ptr<snd_mixer_t, MixerCloser> mixer,
                  std::vector<snd_mixer_elem_t*> elements,
                  std::vector<AlsaMappedDestination> destinations)
      : mixer_(std::move(mixer)),
        elements_(std::move(elements)),
        destinations_(std::move(destinations)) {}

  int DestinationCount() override { return static_cast<int>(destinations_.size()); }

  bool GetLine(int destination, int source, MixerLine* line) override {
    const AlsaMappedLine* found = Find(destination, source);
    if (found == nullptr) return false;
    *line = found->line;
    return true;
  }

  bool GetControls(const MixerLine& line, std::vector<MixerControl>* controls) override {
    const AlsaMappedLine* found = Find(line.destination, line.source);
    if (found == nullptr) return false;
    controls->clear();
    for (const AlsaMappedControl& c : found->controls) controls->push_back(c.control);
    return true;
  }

  bool GetListItems(const MixerLine& line, const MixerControl& control,
                    std::vector<MixerListItem>* items) override {
    const AlsaMappedControl* c = FindControl(line, control);
    if (c == nullptr) return false;
    *items = c->items;
    return true;
  }

  // A failed read returns false at once and leaves the values not yet reached at 0.
  bool GetValues(const MixerLine& line, const MixerControl& control,
                 std::vector<int32_t>* values) override {
    const AlsaMappedControl* c = FindControl(line, control);
    if (c == nullptr) return false;
    snd_mixer_elem_t* elem = elements_[c->element];
    values->assign(static_cast<size_t>(MixerValueCount(c->control, line.channels)), 0);
    for (size_t i = 0; i < values->size(); ++i) {
      // A uniform control has one setting for all channels, so channel 0 stands for them.
      const auto ch = static_cast<snd_mixer_selem_channel_id_t>(c->control.uniform ? 0 : i);
      int on = 0;
      long volume = 0;
      unsigned item = 0;
      switch (c->kind) {
        case AlsaControlKind::kPlaybackSwitch:
          if (snd_mixer_selem_get_playback_switch(elem, ch, &on) < 0) return false;
          (*values)[i] = on ? 0 : 1;
          break;
        case AlsaControlKind::kCaptureSwitch:
          if (snd_mixer_selem_get_capture_switch(elem, ch, &on) < 0) return false;
          (*values)[i] = on ? 0 : 1;
          break;
        case AlsaControlKind::kPlaybackVolume:
          if (snd_mixer_selem_get_playback_volume(elem, ch, &volume) < 0) return false;
          (*values)[i] = static_cast<int32_t>(volume);
          break;
        case AlsaControlKind::kCaptureVolume:
          if (snd_mixer_selem_get_capture_volume(elem, ch, &volume) < 0) return false;
          (*values)[i] = static_cast<int32_t>(volume);
          break;
        case AlsaControlKind::kEnumeration:
          // ALSA gives one item number, which becomes a flag per entry: with three entries and
          // item 1 selected, the values are 0, 1, 0.
          if (snd_mixer_selem_get_enum_item(elem, SND_MIXER_SCHN_MONO, &item) < 0) return false;
          (*values)[i] = item == i ? 1 : 0;
          break;
      }
    }
    return true;
  }

  bool SetValues(const MixerLine& line, const MixerControl& control,
                 const std::vector<int32_t>& values) override {
    const AlsaMappedControl* c = FindControl(line, control);
    // An unknown control or an empty vector is refused before the element is touched.
    if (c == nullptr || values.empty()) return false;
    snd_mixer_elem_t* elem = elements_[c->element];
    if (c->kind == AlsaControlKind::kEnumeration) {
      // A multiplexer selects one entry: the first marked.
      for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] != 0) {
          return snd_mixer_selem_set_enum_item(elem, SND_MIXER_SCHN_MONO,
                                               static_cast<unsigned>(i)) >= 0;
        }
      }
      // No entry is marked, and a multiplexer cannot select nothing, so the element is left as it
      // is.
      return false;
    }
    // A failing channel does not stop the others: the remaining values are still written, and the
    // result then is false.
    bool ok = true;
    for (size_t i = 0; i < values.size(); ++i) {
      const auto ch = static_cast<snd_mixer_selem_channel_id_t>(i);
      const int32_t v = values[i];
      int err = 0;
      switch (c->kind) {
        case AlsaControlKind::kPlaybackSwitch:
          // A nonzero value means muted, so it turns the switch off by writing 0.
          err = c->control.uniform ? snd_mixer_selem_set_playback_switch_all(elem, v ? 0 : 1)
                                   : snd_mixer_selem_set_playback_switch(elem, ch, v ? 0 : 1);
          break;
        case AlsaControlKind::kCaptureSwitch:
          err = c->control.uniform ? snd_mixer_selem_set_capture_switch_all(elem, v ? 0 : 1)
                                   : snd_mixer_selem_set_capture_switch(elem, ch, v ? 0 : 1);
          break;
        case AlsaControlKind::kPlaybackVolume:
          err = c->control.uniform ? snd_mixer_selem_set_playback_volume_all(elem, v)
                                   : snd_mixer_selem_set_playback_volume(elem, ch, v);
          break;
        case AlsaControlKind::kCaptureVolume:
          err = c->control.uniform ? snd_mixer_selem_set_capture_volume_all(elem, v)
                                   : snd_mixer_selem_set_capture_volume(elem, ch, v);
          break;
        case AlsaControlKind::kEnumeration:
          break;
      }
      ok = ok && err >= 0;
      // The "_all" call has already set the channels from values[0], so further values are
      // ignored.
      if (c->control.uniform) break;
    }
    return ok;
  }

 private:
  // A negative source means the destination's own line, which Map numbers with source -1. Numbers
  // past the end give null.
  const AlsaMappedLine* Find(int destination, int source) const {
    if (destination < 0 || destination >= static_cast<int>(destinations_.size())) return nullptr;
    const AlsaMappedDestination& d = destinations_[static_cast<size_t>(destination)];
    if (source < 0) return &d.line;
    if (source >= static_cast<int>(d.sources.size())) return nullptr;
    return &d.sources[static_cast<size_t>(source)];
  }

  // Searches only the given line, so the id of a control on another line is not found.
  const AlsaMappedControl* FindControl(const MixerLine& line, const MixerControl& control) const {
    const AlsaMappedLine* found = Find(line.destination, line.source);
    if (found == nullptr) return nullptr;
    for (const AlsaMappedControl& c : found->controls) {
      if (c.control.id == control.id) return &c;
    }
    return nullptr;
  }

  // Owns the handles in elements_, which become invalid once the mixer is closed.
  std::unique_ptr<snd_mixer_t, MixerCloser> mixer_;
  // Indexed by AlsaMappedControl::element.
  std::vector<snd_mixer_elem_t*> elements_;
  std::vector<AlsaMappedDestination> destinations_;
};

// The number of the index-th card, or -1.
int CardNumber(int index) {
  // Starting from -1 makes snd_card_next give the first card, and it sets -1 again after the last.
  // Card numbers can have gaps: with cards 0 and 2, index 1 gives 2. A negative index matches no
  // card.
  int card = -1;
  for (int i = 0; snd_card_next(&card) >= 0 && card >= 0; ++i) {
    if (i == index) return card;
  }
  return -1;
}

}  // namespace

// Walks the cards anew on each call, so an index is good only while the set of cards stays the
// same.
int AlsaMixer::DeviceCount() {
  int count = 0;
  int card = -1;
  while (snd_card_next(&card) >= 0 && card >= 0) ++count;
  return count;
}

std::unique_ptr<MixerDevice> AlsaMixer::Open(int index) {
  const int card = CardNumber(index);
  if (card < 0) return nullptr;
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) < 0 || raw == nullptr) return nullptr;
  // Taken over at once, so that the early returns below close the mixer.
  std::unique_ptr<snd_mixer_t, MixerCloser> mixer(raw);
  const std::string name = "hw:" + std::to_string(card);
  // The order matters: attach the card, register the simple element class, then load, as there are
  // no elements to walk before loading.
  if (snd_mixer_attach(raw, name.c_str()) < 0) return nullptr;
  if (snd_mixer_selem_register(raw, nullptr, nullptr) < 0) return nullptr;
  if (snd_mixer_load(raw) < 0) return nullptr;
  std::vector<snd_mixer_elem_t*> elements;
  std::vector<AlsaElementInfo> infos;
  for (snd_mixer_elem_t* elem = snd_mixer_first_elem(raw); elem != nullptr;
       elem = snd_mixer_elem_next(elem)) {
    // An inactive element is left out of both vectors together; skipping it in only one would make
    // the later indexes name the wrong handle.
    if (!snd_mixer_selem_is_active(elem)) continue;
    elements.push_back(elem);
    infos.push_back(Describe(elem));
  }
  return std::make_unique<AlsaMixerDevice>(std::move(mixer), std::move(elements),
                                           AlsaMixerMapping::Map(infos));
}

}  // namespace kx
