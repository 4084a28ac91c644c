// The camera list and the formats a camera is offered in, on scripted V4L2 cameras and on the
// synthetic camera.
#include "engine/media/video/capture/video_capture_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/media/video/capture/video_format_list.h"
#include "platform/video/synthetic_camera_backend.h"
#include "platform/video/v4l2_backend.h"
#include "tests/engine/media/video/capture/capture_fixture.h"
#include "tests/engine/media/video/capture/fake_cameras.h"

namespace morvelta::testing {
namespace {

// Goes through Process, the same command route the other tests use, so the result has the hidden
// nodes left out. A failed get is recorded but does not stop the caller, since a function with a
// return value cannot use ASSERT.
std::vector<std::string> VisibleNames(VideoCaptureDevices& devices) {
  kx::Variant value;
  EXPECT_EQ(devices.Process(kOpGet, "VideoCaptureList", &value), kNodeDone);
  std::vector<std::string> names;
  for (const kx::Variant& name : value.array()) names.push_back(name.bstr());
  return names;
}

// Reads the name list directly, hidden nodes included. The position of a name here is the index
// IsHidden takes.
std::vector<std::string> AllNames(const VideoCaptureDevices& devices) {
  std::vector<std::string> names;
  for (int i = 0; i < devices.Names().Count(); ++i) names.push_back(devices.Names().Get(i));
  return names;
}

using CaptureDevicesTest = CaptureTest;

// The suffix is given before hiding is applied. At video3 two names are already listed, which
// gives "Cam A (2)"; at video10 there are three, which gives "Cam A (3)". Leaving the hidden node
// out of the count would rename the visible camera.
TEST_F(CaptureDevicesTest, RepeatedNamesCountTheNamesListedSoFarAndHiddenNodesStayOut) {
  const kx::FakeFormat i420 = DiscreteFormat(kYu12, {{320, 240}});
  // Added out of order on purpose: sorted as text, video10 would come before video2 and the
  // suffixes would move to other nodes.
  fake_.AddCamera(Camera("video10", "Cam A", {i420}));
  fake_.AddCamera(Camera("video0", "Cam A", {i420}));
  fake_.AddCamera(Camera("video2", "Cam B", {i420}));
  kx::FakeCamera metadata = Camera("video3", "Cam A", {});
  // Without a video capture capability the node counts as hidden, whatever its name says.
  metadata.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  fake_.AddCamera(metadata);

  VideoCaptureDevices devices(nullptr, backend_);
  EXPECT_EQ(AllNames(devices),
            (std::vector<std::string>{"Cam A", "Cam B", "Cam A (2)", "Cam A (3)"}));
  EXPECT_EQ(VisibleNames(devices), (std::vector<std::string>{"Cam A", "Cam B", "Cam A (3)"}));
  EXPECT_TRUE(devices.IsHidden(2));
  // Numeric order of the nodes: video0, video2, video3, video10.
  EXPECT_EQ(devices.GetFilter("Cam A"), fake_.PathOf("video0"));
  EXPECT_EQ(devices.GetFilter("Cam A (3)"), fake_.PathOf("video10"));
  // An unknown name gives an empty path rather than the first camera.
  EXPECT_EQ(devices.GetFilter("Cam C"), "");
}

TEST_F(CaptureDevicesTest, SyntheticCameraListsItsDuplicateAndHidesItsMetadataNode) {
  kx::SyntheticCameraOptions options;
  options.duplicate_device = true;
  options.non_capture_device = true;
  kx::SyntheticCameraBackend synthetic(options);
  VideoCaptureDevices devices(nullptr, synthetic);
  EXPECT_EQ(AllNames(devices),
            (std::vector<std::string>{"Test Camera", "Test Camera Metadata", "Test Camera (2)"}));
  EXPECT_EQ(VisibleNames(devices), (std::vector<std::string>{"Test Camera", "Test Camera (2)"}));
}

// The V4L2 card field holds 32 bytes, and a name that fills it has no terminating NUL. Reading
// must therefore stop at the field's end: 40 letters come back as 32.
TEST_F(CaptureDevicesTest, CardNamesAreReadToTheirNulOrTheirEnd) {
  const kx::FakeFormat i420 = DiscreteFormat(kYu12, {{320, 240}});
  fake_.AddCamera(Camera("video0", std::string(40, 'x'), {i420}));
  // The explicit length of 8 keeps the embedded NUL and the text behind it; a plain literal would
  // end at "Cut" and test nothing.
  fake_.AddCamera(Camera("video1", std::string("Cut\0here", 8), {i420}));
  VideoCaptureDevices devices(nullptr, backend_);
  EXPECT_EQ(AllNames(devices), (std::vector<std::string>{std::string(32, 'x'), "Cut"}));
}

// A folder that cannot be read shows up as -1 from Refresh and as a bad argument from the execute
// command. A get still succeeds with an empty list, so callers must not take an empty list as
// proof that the folder was read.
TEST_F(CaptureDevicesTest, UnreadableFolderFailsTheRefresh) {
  kx::V4l2Backend missing(fake_, fake_.folder() + "/not-there");
  VideoCaptureDevices devices(nullptr, missing);
  EXPECT_EQ(devices.Refresh(), -1);
  kx::Variant value;
  EXPECT_EQ(devices.Process(kOpExecute, "VideoCaptureList", &value), kNodeBadArgument);
  // An operation the command does not support answers the same code as a command name that does
  // not exist.
  EXPECT_EQ(devices.Process(kOpSet, "VideoCaptureList", &value), kNodeUnknownCommand);
  EXPECT_EQ(devices.Process(kOpGet, "Other", &value), kNodeUnknownCommand);
  EXPECT_TRUE(VisibleNames(devices).empty());
}

// The execute operation on "VideoCaptureList" reads the folder again, so a camera plugged in after
// construction can be found without building a new object.
TEST_F(CaptureDevicesTest, RefreshSeesNewCameras) {
  VideoCaptureDevices devices(nullptr, backend_);
  EXPECT_TRUE(VisibleNames(devices).empty());
  fake_.AddCamera(Camera("video0", "Late", {DiscreteFormat(kYu12, {{320, 240}})}));
  kx::Variant ignored;
  EXPECT_EQ(devices.Process(kOpExecute, "VideoCaptureList", &ignored), kNodeDone);
  EXPECT_EQ(VisibleNames(devices), (std::vector<std::string>{"Late"}));
}

// Compares the FOURCC and not the VideoFormatId, because YV12 and I420 can share an id and a
// mix-up between them would then go unnoticed.
struct Listed {
  uint32_t fourcc;
  int32_t width;
  int32_t height;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// Keeps the list's order, so comparing the result also checks the order of enumeration. The index
// stays below count(), where GetMediaType gives an entry and not null.
std::vector<Listed> ListedFormats(const VideoFormatList& list) {
  std::vector<Listed> listed;
  for (int i = 0; i < list.count(); ++i) {
    const CaptureMediaType* type = list.GetMediaType(i);
    listed.push_back({type->fourcc, type->width, type->height});
  }
  return listed;
}

// GoogleTest finds this through the namespace of Listed. The FOURCC is not printed, so two entries
// that differ only in format look alike in a failure message.
void PrintTo(const Listed& l, std::ostream* os) { *os << l.width << "x" << l.height; }

// The driver's sizes are matched against a fixed table instead of being listed step by step.
// 800x600 is dropped although the camera offers it outright, and 240x176 is kept because 160 + 5 *
// 16 and 120 + 7 * 8 reach it.
TEST_F(CaptureDevicesTest, EnumFormatsTakesTheTableSizesEachRangeOffers) {
  kx::FakeFormat stepwise;
  stepwise.fourcc = kYuyv;
  stepwise.sizes = {kx::FakeSize::Stepwise(160, 640, 16, 120, 480, 8)};
  kx::FakeFormat step_zero;
  step_zero.fourcc = kBgr3;
  // A step of 0 offers the minimum alone, so this range adds 320x240 and none of the larger table
  // sizes.
  step_zero.sizes = {kx::FakeSize::Stepwise(320, 720, 0, 240, 576, 0)};
  kx::FakeFormat width_fixed;
  width_fixed.fourcc = kYv12;
  // The width is pinned to 160 while the height still steps by 8; 160x120 is the one size listed
  // at that width.
  width_fixed.sizes = {kx::FakeSize::Stepwise(160, 720, 0, 120, 576, 8)};
  fake_.AddCamera(Camera("video0", "Cam",
                         {DiscreteFormat(kYu12, {{160, 120}, {800, 600}, {352, 288}}), stepwise,
                          step_zero, width_fixed}));
  MakeDevice();
  ASSERT_EQ(device_->EnumFormats("Cam"), 0);
  const std::vector<Listed> expected = {
      {kYu12, 160, 120}, {kYu12, 352, 288}, {kYuyv, 160, 120}, {kYuyv, 176, 144}, {kYuyv, 240, 176},
      {kYuyv, 320, 240}, {kYuyv, 352, 240}, {kYuyv, 352, 288}, {kYuyv, 640, 240}, {kYuyv, 640, 288},
      {kYuyv, 640, 480}, {kBgr3, 320, 240}, {kYv12, 160, 120}};
  EXPECT_EQ(ListedFormats(device_->formats()), expected);

  const VideoFormatList& list = device_->formats();
  int32_t w = 0, h = 0;
  VideoFormatId id = VideoFormatId::kInvalid;
  ASSERT_TRUE(list.Get(1, &w, &h, &id));
  EXPECT_EQ(id, VideoFormatId::kI420);
  // YV12 without "InvertUV" is read as I420.
  ASSERT_TRUE(list.Get(12, &w, &h, &id));
  EXPECT_EQ(id, VideoFormatId::kI420);
  // Find takes the height before the width. Entries 0 and 1 are YU12 and 2 to 10 YUYV, which puts
  // the single BGR3 entry at 11 and YV12 at 12.
  EXPECT_EQ(list.Find(VideoFormatId::kRgb24, 240, 320), 11);
  EXPECT_EQ(list.Find(VideoFormatId::kRgb24, 288, 352), -1);
  EXPECT_EQ(list.GetMediaType(11)->image_size, 320u * 3 * 240);
  // 333,333 units of 100 ns are a thirtieth of a second.
  EXPECT_EQ(list.GetMediaType(11)->time_per_frame_100ns, 333'333);
  EXPECT_EQ(list.GetMediaType(13), nullptr);
  // A failed enumeration also empties the list, so formats of the previous camera cannot be chosen
  // by mistake.
  EXPECT_EQ(device_->EnumFormats("Nobody"), -1);
  EXPECT_EQ(device_->formats().count(), 0);
}

// Each range covers at least the nine sizes the YUYV range gave in the test above, so 40 formats
// offer 360 or more entries. The list stops at its capacity and the call still reports success.
TEST_F(CaptureDevicesTest, EnumFormatsStopsAt128) {
  std::vector<kx::FakeFormat> formats;
  for (uint32_t i = 0; i < 40; ++i) {
    kx::FakeFormat format;
    // The last two letters count in base 26, AA to BN, which keeps the 40 codes distinct.
    format.fourcc =
        kx::V4l2FourCc('Z', 'Z', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26));
    format.sizes = {kx::FakeSize::Stepwise(160, 720, 16, 120, 576, 8)};
    formats.push_back(format);
  }
  fake_.AddCamera(Camera("video0", "Many", formats));
  MakeDevice();
  ASSERT_EQ(device_->EnumFormats("Many"), 0);
  EXPECT_EQ(device_->formats().count(), VideoFormatList::kCapacity);
  // Unknown pixel formats are kept, with no id, and never chosen.
  int32_t w = 0, h = 0;
  // Starts from a valid id, so the check below fails if Get leaves it untouched.
  VideoFormatId id = VideoFormatId::kI420;
  ASSERT_TRUE(device_->formats().Get(0, &w, &h, &id));
  EXPECT_EQ(id, VideoFormatId::kInvalid);
  EXPECT_EQ(device_->SelectFormat(320, 240), -1);
}

TEST(VideoFormatListTest, AddRefusesThe129th) {
  VideoFormatList list;
  CaptureMediaType type{kYu12, 320, 240, 12, 115200, 0};
  // The same entry is added every time: duplicates take up room like any other. The image size is
  // 320 * 240 * 12 / 8 = 115200.
  for (int i = 0; i < VideoFormatList::kCapacity; ++i) ASSERT_EQ(list.Add(type, false), 0);
  EXPECT_EQ(list.Add(type, false), -1);
  EXPECT_EQ(list.count(), VideoFormatList::kCapacity);
  list.Clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.Find(VideoFormatId::kI420, 240, 320), -1);
  // "InvertUV" makes YV12 its own format.
  EXPECT_EQ(list.Add({kYv12, 320, 240, 12, 0, 0}, true), 0);
  EXPECT_EQ(list.Find(VideoFormatId::kYv12, 240, 320), 0);
}

// The pixel format decides first, and the excess over the wanted size only settles between sizes
// of one format. For 320x240 a 640x480 YUY2 therefore wins over an exact RGB24.
TEST_F(CaptureDevicesTest, SelectFormatPrefersByFormatThenBySmallestExcess) {
  struct Case {
    const char* name;
    std::vector<kx::FakeFormat> formats;
    int width, height;
    Listed chosen;  // width 0: none
  };
  const Case cases[] = {
      {"the smaller of two I420 sizes",
       {DiscreteFormat(kYu12, {{640, 480}, {352, 288}})},
       320,
       240,
       {kYu12, 352, 288}},
      {"YUY2 before RGB24 even when larger",
       {DiscreteFormat(kBgr3, {{320, 240}}), DiscreteFormat(kYuyv, {{640, 480}})},
       320,
       240,
       {kYuyv, 640, 480}},
      {"I420 before YUY2",
       {DiscreteFormat(kYuyv, {{320, 240}}), DiscreteFormat(kYu12, {{640, 480}})},
       320,
       240,
       {kYu12, 640, 480}},
      // YV12 reads as I420 without "InvertUV": two formats of one id and size.
      {"a tie takes the first",
       {DiscreteFormat(kYv12, {{352, 288}}), DiscreteFormat(kYu12, {{352, 288}})},
       320,
       240,
       {kYv12, 352, 288}},
      {"nothing large enough", {DiscreteFormat(kYu12, {{160, 120}})}, 320, 240, {0, 0, 0}},
      {"width not a multiple of 16", {DiscreteFormat(kYu12, {{640, 480}})}, 328, 240, {0, 0, 0}},
      {"height not a multiple of 16", {DiscreteFormat(kYu12, {{640, 480}})}, 320, 232, {0, 0, 0}},
      {"MJPG after every other",
       {DiscreteFormat(kMjpg, {{320, 240}}), DiscreteFormat(kBgr3, {{640, 480}})},
       320,
       240,
       {kBgr3, 640, 480}},
  };
  // Cameras of earlier cases stay in the fake folder, so each case needs its own node and its own
  // name; a repeated name would get a suffix and EnumFormats would not find the intended camera.
  int node = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "Cam" + std::to_string(node);
    fake_.AddCamera(Camera("video" + std::to_string(node++), name, c.formats));
    // The device is made anew after its camera is added.
    MakeDevice(c.width, c.height);
    ASSERT_EQ(device_->EnumFormats(name), 0);
    const int index = device_->SelectFormat(c.width, c.height);
    if (c.chosen.width == 0) {
      EXPECT_EQ(index, -1);
      // An index of -1 must not reach the subscript below, where the cast would turn it into a
      // huge position.
      continue;
    }
    ASSERT_GE(index, 0);
    EXPECT_EQ(ListedFormats(device_->formats())[static_cast<size_t>(index)], c.chosen);
  }
}

}  // namespace
}  // namespace morvelta::testing
