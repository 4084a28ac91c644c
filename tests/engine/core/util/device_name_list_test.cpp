/*
 * Exercises a bounded list of device names that copies each name in and finds it again by exact
 * text. Adding answers 0 or -1, Get a pointer or null and Find an index or -1, so the tests tell a
 * refusal from the return value alone. The last test reaches the list through a small DeviceList
 * subclass, whose Refresh writes to it and whose Names() reads it.
 */
#include "engine/core/util/device_name_list.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/util/device_list.h"

namespace morvelta {
namespace {

TEST(DeviceNameListTest, HoldsAtMost128Names) {
  DeviceNameList list;
  for (int i = 0; i < DeviceNameList::kMaxNames; ++i) {
    ASSERT_EQ(list.Add(("Camera " + std::to_string(i)).c_str()), 0) << i;
  }
  // Indexes 0 to 127 are taken, so this would be the 129th name.
  EXPECT_EQ(list.Add("Camera 128"), -1);
  EXPECT_EQ(list.AddAnsi("Camera 128"), -1);
  EXPECT_EQ(list.Count(), DeviceNameList::kMaxNames);
  EXPECT_STREQ(list.Get(127), "Camera 127");
  EXPECT_EQ(list.Find("Camera 128"), -1);
}

TEST(DeviceNameListTest, GetOutsideTheRangeIsNull) {
  DeviceNameList list;
  EXPECT_EQ(list.Get(0), nullptr);
  ASSERT_EQ(list.Add("Mic"), 0);
  EXPECT_EQ(list.Get(-1), nullptr);
  EXPECT_STREQ(list.Get(0), "Mic");
  EXPECT_EQ(list.Get(1), nullptr);
}

TEST(DeviceNameListTest, CopiesNames) {
  DeviceNameList list;
  char name[] = "USB Camera";
  ASSERT_EQ(list.Add(name), 0);
  // Changing the caller's buffer after Add would show up in Get if the list had kept the pointer.
  name[0] = 'X';
  EXPECT_STREQ(list.Get(0), "USB Camera");
}

TEST(DeviceNameListTest, FindsTheFirstExactMatch) {
  DeviceNameList list;
  // Duplicates take their own slots: "Webcam C920" sits at 1 and 3, and a search answers 1.
  for (const char* name : {"Built-in Audio", "Webcam C920", "webcam c920", "Webcam C920"}) {
    ASSERT_EQ(list.Add(name), 0);
  }
  struct Case {
    const char* name;
    int index;
  };
  const Case kCases[] = {{"Webcam C920", 1},   {"webcam c920", 2}, {"Webcam", -1},
                         {"Webcam C920 ", -1}, {"", -1},           {nullptr, -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(list.Find(c.name), c.index);
    EXPECT_EQ(list.FindAnsi(c.name), c.index);
  }
}

TEST(DeviceNameListTest, RefusesNullAndOverlongNames) {
  DeviceNameList list;
  EXPECT_EQ(list.Add(nullptr), -1);
  // The limit counts characters without the NUL: exactly kMaxNameBytes fits, one more is refused.
  const std::string longest(DeviceNameList::kMaxNameBytes, 'n');
  EXPECT_EQ(list.Add(longest.c_str()), 0);
  EXPECT_EQ(list.Add((longest + "n").c_str()), -1);
  EXPECT_EQ(list.Count(), 1);
}

TEST(DeviceNameListTest, Utf8NamesRoundTrip) {
  DeviceNameList list;
  ASSERT_EQ(list.AddAnsi("Kamera für Müller"), 0);
  EXPECT_EQ(list.Find("Kamera für Müller"), 0);
  EXPECT_STREQ(list.Get(0), "Kamera für Müller");
}

class FixedDeviceList : public DeviceList {
 public:
  int Refresh() override {
    // Without this, the second Refresh would leave two entries.
    MutableNames().Clear();
    MutableNames().Add("Speakers");
    return 0;
  }
};

TEST(DeviceListTest, RefreshRefillsItsNames) {
  FixedDeviceList devices;
  EXPECT_EQ(devices.Names().Count(), 0);
  ASSERT_EQ(devices.Refresh(), 0);
  ASSERT_EQ(devices.Refresh(), 0);
  EXPECT_EQ(devices.Names().Count(), 1);
  EXPECT_STREQ(devices.Names().Get(0), "Speakers");
}

}  // namespace
}  // namespace morvelta
