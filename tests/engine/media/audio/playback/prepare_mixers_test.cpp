// PrepareMixers on the in-memory mixer model, and how the ALSA adapter maps a card's simple
// elements onto that model.

#include "engine/media/audio/playback/prepare_mixers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/alsa_mixer_mapping.h"
#include "platform/audio/model_mixer.h"

namespace morvelta {
namespace {

using kx::MixerControlType;
using kx::MixerLineType;
using kx::ModelMixer;

// A uniform control carries one value for the whole line, a non-uniform one a value per channel.
// Nothing here checks that the number of values fits, so the caller must keep them in step.
ModelMixer::Control Control(MixerControlType type, int32_t min, int32_t max, bool uniform,
                            std::vector<int32_t> values = {}) {
  ModelMixer::Control c;
  c.control.type = type;
  c.control.minimum = min;
  c.control.maximum = max;
  c.control.uniform = uniform;
  c.values = std::move(values);
  return c;
}

// Each value is a 0 or 1 flag for the item at the same index, hence the fixed range 0..1. Values
// and items must therefore have equal length.
ModelMixer::Control List(MixerControlType type, std::vector<kx::MixerListItem> items,
                         std::vector<int32_t> values) {
  ModelMixer::Control c = Control(type, 0, 1, true, std::move(values));
  c.items = std::move(items);
  return c;
}

ModelMixer::Line Line(MixerLineType type, int channels, std::vector<ModelMixer::Control> controls) {
  ModelMixer::Line line;
  line.line.type = type;
  line.line.channels = channels;
  line.controls = std::move(controls);
  return line;
}

// The microphone sits at index 1, between two other inputs, so the selection tests can see entries
// on both sides of it. Moving it changes the expected lists below.
const std::vector<kx::MixerListItem> kInputs = {{"Line", MixerLineType::kLineSource},
                                                {"Mic", MixerLineType::kMicrophoneSource},
                                                {"CD", MixerLineType::kCompactDiscSource}};

// A sound card as the mixer interface shows it: speakers with a wave-out and a microphone
// source, and a recording destination with its source list and a microphone source.
ModelMixer::Device Card(MixerControlType list_type, std::vector<int32_t> list_values) {
  // The tests address this card by position: destination 0 is the speakers, with wave-out and
  // microphone as sources 0 and 1, and destination 1 is the recording side, with microphone and
  // line-in as sources 0 and 1. Adding or reordering lines or controls shifts those indexes.
  ModelMixer::Device card;
  card.name = "card";
  ModelMixer::Destination speakers;
  // Starting values differ from what the full preparation should leave, so that a step that does
  // nothing is noticed: the speakers start muted, while the microphone in the playback mix starts
  // audible.
  speakers.line = Line(MixerLineType::kSpeakersDestination, 2,
                       {Control(MixerControlType::kMute, 0, 1, true, {1}),
                        Control(MixerControlType::kVolume, 0, 65535, false, {10, 20})});
  speakers.sources.push_back(Line(MixerLineType::kWaveOutSource, 2,
                                  {Control(MixerControlType::kMute, 0, 1, false, {1, 1}),
                                   Control(MixerControlType::kVolume, 0, 65535, true, {0})}));
  speakers.sources.push_back(Line(MixerLineType::kMicrophoneSource, 1,
                                  {Control(MixerControlType::kMute, 0, 1, true, {0}),
                                   Control(MixerControlType::kVolume, 0, 100, true, {5})}));
  ModelMixer::Destination wave_in;
  // This range lies below zero, unlike the other volumes, so that arithmetic which assumes a
  // minimum of 0 or an unsigned value shows up.
  wave_in.line = Line(MixerLineType::kWaveInDestination, 2,
                      {Control(MixerControlType::kMute, 0, 1, true, {1}),
                       Control(MixerControlType::kVolume, -6400, 0, true, {-6400}),
                       List(list_type, kInputs, std::move(list_values))});
  // This microphone has a mute control but no volume, unlike the one under the speakers; the full
  // run expects its mute to stay at 0.
  wave_in.sources.push_back(Line(MixerLineType::kMicrophoneSource, 1,
                                 {Control(MixerControlType::kMute, 0, 1, true, {0})}));
  wave_in.sources.push_back(Line(MixerLineType::kLineSource, 2,
                                 {Control(MixerControlType::kVolume, 0, 65535, true, {7})}));
  card.destinations = {speakers, wave_in};
  return card;
}

// A negative source picks the destination's own line. The lookup covers device 0 and does no
// bounds checks, and the returned reference points into the mixer, so it must not outlive it.
const std::vector<int32_t>& Values(ModelMixer& mixer, int destination, int source, int control) {
  ModelMixer::Destination& d = mixer.devices()[0].destinations[static_cast<size_t>(destination)];
  ModelMixer::Line& line = source < 0 ? d.line : d.sources[static_cast<size_t>(source)];
  return line.controls[static_cast<size_t>(control)].values;
}

// With no devices there is nothing to compare but the count; the point is that the call returns
// normally and adds no device.
TEST(PrepareMixersTest, AMachineWithoutMixersIsLeftAlone) {
  ModelMixer mixer;
  PrepareMixers(mixer, kMixerAllSteps);
  EXPECT_EQ(mixer.DeviceCount(), 0);
}

TEST(PrepareMixersTest, EveryStepOnACard) {
  ModelMixer mixer;
  // The selection starts with both other inputs on and the microphone off, so a correct single
  // selection has to clear two entries as well as set one.
  mixer.SetDevices({Card(MixerControlType::kSingleSelect, {1, 0, 1})});
  PrepareMixers(mixer, kMixerAllSteps);
  struct Case {
    const char* name;
    int destination, source, control;
    std::vector<int32_t> values;
  };
  // Volumes are expected at three quarters, rounded toward zero: 65535 * 3 / 4 is 49151 and 100 *
  // 3 / 4 is 75. For -6400..0 the expected -4800 is three quarters of the minimum itself; a rule
  // that counts up from the minimum would give -1600 and fail. The speakers volume is not uniform,
  // so both of its channels are listed, while the uniform wave-out volume has one value.
  const Case cases[] = {
      {"speakers unmuted", 0, -1, 0, {0}},
      {"speakers volume per channel, 0..65535 -> 49151", 0, -1, 1, {49151, 49151}},
      {"wave-out unmuted on both channels", 0, 0, 0, {0, 0}},
      {"wave-out volume, uniform", 0, 0, 1, {49151}},
      {"microphone muted in the playback mix", 0, 1, 0, {1}},
      {"microphone volume", 0, 1, 1, {75}},
      {"recording unmuted", 1, -1, 0, {0}},
      {"recording volume -6400..0", 1, -1, 1, {-4800}},
      {"only the microphone selected", 1, -1, 2, {0, 1, 0}},
      {"a microphone with one control is not muted", 1, 0, 0, {0}},
      {"line-in left alone", 1, 1, 0, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Values(mixer, c.destination, c.source, c.control), c.values);
  }
}

// The starting lists have the microphone off with one neighbour on, off with the other neighbour
// on, and already on with both. Entry 1 must end as 1 in each case and its neighbours must keep
// their values, where a single-select list would have them cleared.
TEST(PrepareMixersTest, AMultipleSelectListKeepsItsOtherEntries) {
  for (const std::vector<int32_t>& before :
       {std::vector<int32_t>{1, 0, 0}, std::vector<int32_t>{0, 0, 1},
        std::vector<int32_t>{1, 1, 1}}) {
    ModelMixer mixer;
    mixer.SetDevices({Card(MixerControlType::kMultipleSelect, before)});
    PrepareMixers(mixer, kMixerSelectMicrophone);
    EXPECT_EQ(Values(mixer, 1, -1, 2), (std::vector<int32_t>{before[0], 1, before[2]}));
  }
}

TEST(PrepareMixersTest, EachFlagDoesItsOwnStep) {
  struct Case {
    uint32_t flags;
    std::vector<int32_t> speakers_mute, speakers_volume, mic_mute, mic_volume, selection;
  };
  // The first row passes no flags and is the baseline, the card as built. Each later row differs
  // from it in exactly one column, the one its flag owns, so a step that runs under the wrong flag
  // breaks two rows.
  const Case cases[] = {
      {0, {1}, {10, 20}, {0}, {5}, {1, 0, 1}},
      {kMixerMuteMicrophone, {1}, {10, 20}, {1}, {5}, {1, 0, 1}},
      {kMixerUnmuteOutputs, {0}, {10, 20}, {0}, {5}, {1, 0, 1}},
      {kMixerOutputVolumes, {1}, {49151, 49151}, {0}, {5}, {1, 0, 1}},
      {kMixerSelectMicrophone, {1}, {10, 20}, {0}, {5}, {0, 1, 0}},
      {kMixerMicrophoneVolume, {1}, {10, 20}, {0}, {75}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ModelMixer mixer;
    // A fresh card for each row keeps the changes of one flag from showing up in the next.
    mixer.SetDevices({Card(MixerControlType::kSingleSelect, {1, 0, 1})});
    PrepareMixers(mixer, c.flags);
    EXPECT_EQ(Values(mixer, 0, -1, 0), c.speakers_mute);
    EXPECT_EQ(Values(mixer, 0, -1, 1), c.speakers_volume);
    EXPECT_EQ(Values(mixer, 0, 1, 0), c.mic_mute);
    EXPECT_EQ(Values(mixer, 0, 1, 1), c.mic_volume);
    EXPECT_EQ(Values(mixer, 1, -1, 2), c.selection);
  }
}

TEST(PrepareMixersTest, AFailureSkipsOnlyWhatItConcerns) {
  ModelMixer::Device broken = Card(MixerControlType::kSingleSelect, {1, 0, 1});
  // The device that cannot be opened comes first, so the test also proves that the run goes on to
  // the next device.
  broken.open_fails = true;
  ModelMixer::Device partly = Card(MixerControlType::kSingleSelect, {1, 0, 1});
  // The three faults hit different stages: reading a whole line, writing one control and reading
  // one control. Each has a neighbour that must still be prepared, which the checks below look at.
  partly.destinations[0].sources[0].unreadable = true;        // wave-out
  partly.destinations[0].line.controls[1].set_fails = true;   // speakers volume
  partly.destinations[1].line.controls[2].read_fails = true;  // the source list
  ModelMixer mixer;
  mixer.SetDevices({broken, partly});
  PrepareMixers(mixer, kMixerAllSteps);
  // The values are read directly here because the Values helper looks at device 0, which in this
  // test is the one that does not open.
  const auto& devices = mixer.devices();
  // The device that would not open is as it was.
  EXPECT_EQ(devices[0].destinations[0].line.controls[0].values, std::vector<int32_t>{1});
  const ModelMixer::Device& d = devices[1];
  // The mute next to the failing volume is still cleared, while the volume keeps 10 and 20.
  EXPECT_EQ(d.destinations[0].line.controls[0].values, std::vector<int32_t>{0});
  EXPECT_EQ(d.destinations[0].line.controls[1].values, (std::vector<int32_t>{10, 20}));
  // Wave-out stays muted because its line could not be read, yet the microphone source after it is
  // muted as usual.
  EXPECT_EQ(d.destinations[0].sources[0].controls[0].values, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(d.destinations[0].sources[1].controls[0].values, std::vector<int32_t>{1});
  // The recording volume is still set although the source list on the same line cannot be read;
  // that list keeps its old selection.
  EXPECT_EQ(d.destinations[1].line.controls[1].values, std::vector<int32_t>{-4800});
  EXPECT_EQ(d.destinations[1].line.controls[2].values, (std::vector<int32_t>{1, 0, 1}));
}

// Everything but the name keeps its default, so each test switches on just the abilities that it
// is about.
kx::AlsaElementInfo Element(const std::string& name) {
  kx::AlsaElementInfo e;
  e.name = name;
  return e;
}

// Elements are sorted into destinations and sources by name. Master, Headphone and Capture each
// open a destination; PCM becomes a source of the first and Front Mic a source of the last.
// Capture Source is no line of its own but adds a list to the Capture line, while Beep and the
// Input Source that is not enumerated leave no trace.
TEST(AlsaMixerMappingTest, SimpleElementsBecomeLinesByName) {
  std::vector<kx::AlsaElementInfo> elements;
  kx::AlsaElementInfo master = Element("Master");
  master.playback_switch = master.playback_volume = true;
  // Joined channels share one volume, which the mapping reports as a uniform control. The
  // microphone below leaves this unset and is expected to be non-uniform.
  master.playback_volume_joined = true;
  master.playback_max = 87;
  elements.push_back(master);
  kx::AlsaElementInfo headphone = Element("Headphone");
  headphone.playback_switch = true;
  elements.push_back(headphone);
  kx::AlsaElementInfo pcm = Element("PCM");
  pcm.playback_volume = true;
  pcm.playback_max = 255;
  elements.push_back(pcm);
  kx::AlsaElementInfo capture = Element("Capture");
  capture.capture_switch = capture.capture_volume = true;
  capture.capture_max = 63;
  elements.push_back(capture);
  kx::AlsaElementInfo mic = Element("Front Mic");
  mic.channels = 2;
  // The microphone has volumes on both sides, but its line takes the mute from the playback switch
  // and the volume from the capture side. Its playback volume must not appear as a third control.
  mic.playback_switch = mic.playback_volume = mic.capture_volume = true;
  mic.capture_max = 3;
  elements.push_back(mic);
  kx::AlsaElementInfo source = Element("Capture Source");
  source.enumerated = true;
  source.items = {"Line", "Front Mic", "CD", "Rear Mic"};
  elements.push_back(source);
  elements.push_back(Element("Beep"));
  kx::AlsaElementInfo not_enumerated = Element("Input Source");
  elements.push_back(not_enumerated);

  const std::vector<kx::AlsaMappedDestination> mapped = kx::AlsaMixerMapping::Map(elements);
  // The cases below take pointers into this vector at indexes 0 to 2, so a wrong size has to end
  // the test here.
  ASSERT_EQ(mapped.size(), 3u);
  struct LineCase {
    const char* name;
    const kx::AlsaMappedLine* line;
    MixerLineType type;
    std::vector<std::pair<MixerControlType, kx::AlsaControlKind>> controls;
  };
  const LineCase lines[] = {
      {"Master",
       &mapped[0].line,
       MixerLineType::kSpeakersDestination,
       {{MixerControlType::kMute, kx::AlsaControlKind::kPlaybackSwitch},
        {MixerControlType::kVolume, kx::AlsaControlKind::kPlaybackVolume}}},
      {"PCM",
       &mapped[0].sources.at(0),
       MixerLineType::kWaveOutSource,
       {{MixerControlType::kVolume, kx::AlsaControlKind::kPlaybackVolume}}},
      {"Headphone",
       &mapped[1].line,
       MixerLineType::kSpeakersDestination,
       {{MixerControlType::kMute, kx::AlsaControlKind::kPlaybackSwitch}}},
      {"Capture",
       &mapped[2].line,
       MixerLineType::kWaveInDestination,
       {{MixerControlType::kMute, kx::AlsaControlKind::kCaptureSwitch},
        {MixerControlType::kVolume, kx::AlsaControlKind::kCaptureVolume},
        {MixerControlType::kSingleSelect, kx::AlsaControlKind::kEnumeration}}},
      {"Front Mic",
       &mapped[2].sources.at(0),
       MixerLineType::kMicrophoneSource,
       {{MixerControlType::kMute, kx::AlsaControlKind::kPlaybackSwitch},
        {MixerControlType::kVolume, kx::AlsaControlKind::kCaptureVolume}}},
  };
  for (const LineCase& c : lines) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line->line.name, c.name);
    EXPECT_EQ(c.line->line.type, c.type);
    EXPECT_EQ(c.line->line.controls, static_cast<int>(c.controls.size()));
    // A length mismatch stops the test before the loop indexes past the shorter list.
    ASSERT_EQ(c.line->controls.size(), c.controls.size());
    for (size_t i = 0; i < c.controls.size(); ++i) {
      EXPECT_EQ(c.line->controls[i].control.type, c.controls[i].first) << i;
      EXPECT_EQ(c.line->controls[i].kind, c.controls[i].second) << i;
    }
  }
  // One connection each: PCM for Master and Front Mic for Capture. The microphone is thus not
  // listed under the speakers as well, although it has playback controls.
  EXPECT_EQ(mapped[0].line.line.connections, 1);
  EXPECT_EQ(mapped[2].line.line.connections, 1);
  EXPECT_TRUE(mapped[0].line.controls[1].control.uniform);
  EXPECT_EQ(mapped[0].line.controls[1].control.maximum, 87);
  EXPECT_FALSE(mapped[2].sources[0].controls[1].control.uniform);
  EXPECT_EQ(mapped[2].sources[0].line.channels, 2);
  // The list follows the capture switch and volume, hence control index 2. Item types come from
  // the item text, so both Front Mic and Rear Mic count as microphones.
  const std::vector<kx::MixerListItem>& items = mapped[2].line.controls[2].items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].line_type, MixerLineType::kLineSource);
  EXPECT_EQ(items[1].line_type, MixerLineType::kMicrophoneSource);
  EXPECT_EQ(items[2].line_type, MixerLineType::kCompactDiscSource);
  EXPECT_EQ(items[3].line_type, MixerLineType::kMicrophoneSource);
}

// PCM without Master and Mic without Capture still need a parent, so the mapping supplies a
// destination of the right type with no controls.
TEST(AlsaMixerMappingTest, SourcesWithoutTheirDestinationGetABareOne) {
  kx::AlsaElementInfo pcm = Element("PCM");
  pcm.playback_volume = true;
  kx::AlsaElementInfo mic = Element("Mic");
  mic.capture_volume = true;
  const std::vector<kx::AlsaMappedDestination> mapped = kx::AlsaMixerMapping::Map({pcm, mic});
  ASSERT_EQ(mapped.size(), 2u);
  EXPECT_EQ(mapped[0].line.line.type, MixerLineType::kSpeakersDestination);
  EXPECT_TRUE(mapped[0].line.controls.empty());
  EXPECT_EQ(mapped[0].sources.at(0).line.type, MixerLineType::kWaveOutSource);
  EXPECT_EQ(mapped[1].line.line.type, MixerLineType::kWaveInDestination);
  EXPECT_EQ(mapped[1].sources.at(0).line.type, MixerLineType::kMicrophoneSource);
  // Names that fit neither a destination nor a source must not cause an empty destination to be
  // made.
  EXPECT_TRUE(kx::AlsaMixerMapping::Map({Element("Beep"), Element("Auto-Mute Mode")}).empty());
}

}  // namespace
}  // namespace morvelta
