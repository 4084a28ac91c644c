/*
 * Checks how nodes load and save settings, and which store key they use for it. The type already
 * held by the caller's variant selects a numeric or a text read; a failed load returns -1 and
 * leaves that variant alone. Saving selects the stored form from the value's type and skips types
 * it does not support. A node either owns a key or uses its parent's, so nodes sharing a key see
 * each other's values, and the key's owner must outlive its use. The value tests mostly go past
 * the node on one side, writing or reading the store directly, so that a matching error in load
 * and save cannot hide.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/node/engine_node.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

// Gives each test a root node with its own open key. The node is made after the base SetUp and
// released before the base TearDown, so its key is in use only while the fixture's store is set
// up.
class NodeValueTest : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
    ASSERT_TRUE(root_->config_key()->IsOpen());
  }
  void TearDown() override {
    root_.reset();
    ConfigStoreTest::TearDown();
  }

  // Valid only while root_ lives, since the key belongs to that node.
  ConfigKey& key() { return *root_->config_key(); }
  void StoreNumber(const char* name, int32_t number) {
    ASSERT_TRUE(key().SetValue(&number, sizeof number, ConfigKey::kNumber, name));
  }
  void StoreText(const char* name, const std::string& text) {
    // The size passed for text counts the terminating null, hence size + 1: "12" is written with
    // size 3.
    ASSERT_TRUE(
        key().SetValue(text.c_str(), static_cast<int>(text.size() + 1), ConfigKey::kText, name));
  }
  // What the store holds under `name`, read back through the raw store.
  kx::RegValue Stored(const char* name) { return RawValue(RawUserKey(key().full_path()), name); }

  std::unique_ptr<EngineNode> root_;
};

TEST_F(NodeValueTest, LoadValueReadsByThePresetKind) {
  StoreNumber("Five", 5);
  StoreNumber("Minus", -1);
  StoreText("Twelve", "12");
  StoreText("Hex", "0x10");
  StoreText("Yes", "yes");
  StoreText("Word", "word");
  StoreText("Skin", "Blue");
  // The longest text that still loads. The next two lengths must fail outright rather than come
  // back cut.
  StoreText("Longest", std::string(EngineNode::kMaxValueTextChars, 't'));
  StoreText("TooLong", std::string(EngineNode::kMaxValueTextChars + 1, 't'));
  StoreText("Huge", std::string(300, 't'));

  struct Case {
    const char* label;
    const char* name;
    kx::Variant preset;
    int result;
    kx::Variant expected;
  };
  // An integer preset only asks for a number; the result is Int whatever the width or sign of the
  // preset. So Bool(false) becomes Int(5), not true, and a stored -1 read through UI4 stays
  // Int(-1). Conversion works both ways: "0x10" gives 16, "yes" gives 1, and a stored 5 read as
  // text gives "5". R8, I8, INT_PTR, empty and array presets are refused even though the number
  // exists.
  const Case cases[] = {
      {"BOOL of a stored 5", "Five", kx::Variant::Bool(false), 0, kx::Variant::Int(5)},
      {"I4", "Five", kx::Variant::I4(0), 0, kx::Variant::Int(5)},
      {"I2", "Five", kx::Variant::I2(0), 0, kx::Variant::Int(5)},
      {"UI2", "Five", kx::Variant::UI2(0), 0, kx::Variant::Int(5)},
      {"UI4", "Minus", kx::Variant::UI4(0), 0, kx::Variant::Int(-1)},
      {"INT", "Five", kx::Variant::Int(0), 0, kx::Variant::Int(5)},
      {"UINT", "Five", kx::Variant::UInt(0), 0, kx::Variant::Int(5)},
      {"UI1 preset of a Boolean setting", "Five", kx::Variant::UI1(1), 0, kx::Variant::Int(5)},
      {"I1", "Minus", kx::Variant::I1(0), 0, kx::Variant::Int(-1)},
      {"number stored as \"12\"", "Twelve", kx::Variant::I4(0), 0, kx::Variant::Int(12)},
      {"number stored as \"0x10\"", "Hex", kx::Variant::I4(0), 0, kx::Variant::Int(16)},
      {"number stored as \"yes\"", "Yes", kx::Variant::UI1(0), 0, kx::Variant::Int(1)},
      {"text that is no number", "Word", kx::Variant::I4(9), -1, kx::Variant::I4(9)},
      {"missing number", "Absent", kx::Variant::I4(9), -1, kx::Variant::I4(9)},
      {"text", "Skin", kx::Variant::Bstr(""), 0, kx::Variant::Bstr("Blue")},
      {"number read as text", "Five", kx::Variant::Bstr("x"), 0, kx::Variant::Bstr("5")},
      {"259 characters", "Longest", kx::Variant::Bstr(""), 0,
       kx::Variant::Bstr(std::string(EngineNode::kMaxValueTextChars, 't'))},
      {"260 characters", "TooLong", kx::Variant::Bstr("keep"), -1, kx::Variant::Bstr("keep")},
      {"300 characters", "Huge", kx::Variant::Bstr("keep"), -1, kx::Variant::Bstr("keep")},
      {"missing text", "Absent", kx::Variant::Bstr("keep"), -1, kx::Variant::Bstr("keep")},
      {"R8", "Five", kx::Variant::R8(2.5), -1, kx::Variant::R8(2.5)},
      {"EMPTY", "Five", kx::Variant(), -1, kx::Variant()},
      {"I8", "Five", kx::Variant::I8(3), -1, kx::Variant::I8(3)},
      {"INT_PTR", "Five", kx::Variant::IntPtr(3), -1, kx::Variant::IntPtr(3)},
      {"array", "Five", kx::Variant::Array({kx::Variant::I4(1)}), -1,
       kx::Variant::Array({kx::Variant::I4(1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy, because a successful load overwrites the variant. For the failing cases the
    // comparison below proves that the preset was left as it was.
    kx::Variant value = c.preset;
    EXPECT_EQ(root_->LoadValue(c.name, &value), c.result);
    EXPECT_EQ(value, c.expected);
  }
  EXPECT_EQ(root_->LoadValue("Five", nullptr), -1);
}

TEST_F(NodeValueTest, SaveValueStoresIntegersAsNumbersAndTextAsText) {
  struct Case {
    const char* label;
    kx::Variant value;
    // At most one of the two is set; with neither, nothing may be stored. An empty string in text
    // is still a value, so the empty BSTR must be stored as text, unlike the types that are
    // skipped.
    std::optional<int32_t> number;    // stored as a number
    std::optional<std::string> text;  // stored as text
  };
  const Case cases[] = {
      {"BOOL true", kx::Variant::Bool(true), -1, {}},
      {"BOOL false", kx::Variant::Bool(false), 0, {}},
      {"I4", kx::Variant::I4(-7), -7, {}},
      {"UI1", kx::Variant::UI1(200), 200, {}},
      {"I1", kx::Variant::I1(-3), -3, {}},
      {"I2", kx::Variant::I2(-300), -300, {}},
      {"UI2", kx::Variant::UI2(65535), 65535, {}},
      {"INT", kx::Variant::Int(123456), 123456, {}},
      {"UINT", kx::Variant::UInt(7), 7, {}},
      {"UI4 above INT32_MAX keeps its bits", kx::Variant::UI4(0xFFFFFFFEu), -2, {}},
      {"BSTR", kx::Variant::Bstr("Blue"), {}, "Blue"},
      {"empty BSTR", kx::Variant::Bstr(""), {}, ""},
      {"R8", kx::Variant::R8(1.5), {}, {}},
      {"EMPTY", kx::Variant(), {}, {}},
      {"I8", kx::Variant::I8(1), {}, {}},
      {"UINT_PTR", kx::Variant::UIntPtr(1), {}, {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new name for each case (V0, V1 and so on), so that a value left by an earlier case cannot
    // pass for this one, nor spoil the check that nothing was stored.
    const std::string name = "V" + std::to_string(index++);
    root_->SaveValue(name.c_str(), c.value);
    const kx::RegValue stored = Stored(name.c_str());
    // Tests whether a number is expected, not whether it is nonzero; Bool(false) expects 0 and
    // still takes this branch.
    if (c.number) {
      ASSERT_EQ(stored.type, kx::kRegDword);
      ASSERT_EQ(stored.data.size(), 4u);
      // Puts the stored bytes together lowest first, independent of the host's byte order. For -7
      // they are F9 FF FF FF, giving 0xFFFFFFF9, which reads as -7 again once it is signed.
      const uint32_t bits = uint32_t{stored.data[0]} | uint32_t{stored.data[1]} << 8 |
                            uint32_t{stored.data[2]} << 16 | uint32_t{stored.data[3]} << 24;
      EXPECT_EQ(static_cast<int32_t>(bits), *c.number);
    } else if (c.text) {
      ASSERT_EQ(stored.type, kx::kRegSz);
      // The text read back must match without a terminating null, so the empty BSTR shows up as
      // zero bytes of data.
      EXPECT_EQ(std::string(stored.data.begin(), stored.data.end()), *c.text);
    } else {
      EXPECT_EQ(stored.type, kx::kRegNone);
    }
  }
}

TEST_F(NodeValueTest, SavedValuesLoadBack) {
  const kx::Variant cases[] = {kx::Variant::I4(42), kx::Variant::UI1(1), kx::Variant::Bool(true),
                               kx::Variant::Bstr("Brisvane user"), kx::Variant::Bstr("")};
  for (const kx::Variant& saved : cases) {
    SCOPED_TRACE(saved.ToDebugString());
    // The same name is used throughout, so the first text case also has to replace a value stored
    // as a number.
    root_->SaveValue("RoundTrip", saved);
    // Starting from the saved value gives the load a preset of the right type. It would also match
    // after a load that did nothing, which is why the result is asserted first.
    kx::Variant loaded = saved;
    ASSERT_EQ(root_->LoadValue("RoundTrip", &loaded), 0);
    if (saved.type() == kx::VT_BSTR) {
      EXPECT_EQ(loaded, saved);
    } else {
      // Integers come back as Int rather than in their saved type, so the comparison goes through
      // the number itself: UI1(1) is expected as Int(1).
      int32_t expected = 0;
      ASSERT_TRUE(saved.ReadInteger(&expected));
      EXPECT_EQ(loaded, kx::Variant::Int(expected));
    }
  }
}

TEST_F(NodeValueTest, ChildrenShareTheParentsKeyUnlessTheyOwnOne) {
  // Three levels with one key in the middle: Sender uses the root's, Webcam owns one, and
  // VideoCapture takes its parent's, not the root's.
  EngineNode shared("Sender", root_.get(), nullptr, false);
  EngineNode source("Webcam", &shared, nullptr, true);
  EngineNode device("VideoCapture", &source, nullptr, false);

  EXPECT_EQ(shared.config_key(), root_->config_key());
  EXPECT_EQ(device.config_key(), source.config_key());
  // The leaf of the inherited key, not the node path: Client\Webcam.
  EXPECT_EQ(source.config_key()->full_path(), "Software\\Morvelta\\Client\\Webcam");

  shared.SaveValue("FPSRate", kx::Variant::I4(15));
  kx::Variant rate = kx::Variant::I4(0);
  // Saved through Sender but read through the root, which works only because both use one key.
  EXPECT_EQ(root_->LoadValue("FPSRate", &rate), 0);
  EXPECT_EQ(rate, kx::Variant::Int(15));

  device.SaveValue("Channel", kx::Variant::I4(2));
  kx::Variant channel = kx::Variant::I4(0);
  // The failed load leaves channel as I4(0), so it still asks for a number in the next call.
  EXPECT_EQ(root_->LoadValue("Channel", &channel), -1);
  EXPECT_EQ(source.LoadValue("Channel", &channel), 0);
}

TEST_F(NodeValueTest, ChildOutlivingAnOwnKeyParentForgetsTheKey) {
  auto source = std::make_unique<EngineNode>("Mic", root_.get(), nullptr, true);
  EngineNode recorder("AudioCapture", source.get(), nullptr, false);
  // A grandchild, so that dropping the key has to reach below the direct children. Both nodes
  // borrow the key that Mic owns and would hold a dangling pointer once it is gone.
  EngineNode inner("Inner", &recorder, nullptr, false);
  source.reset();
  EXPECT_EQ(recorder.parent(), nullptr);
  EXPECT_EQ(recorder.config_key(), nullptr);
  EXPECT_EQ(inner.config_key(), nullptr);
  kx::Variant value = kx::Variant::I4(1);
  // Without a key a load fails with -1 and a save does nothing; neither may touch the deleted key.
  EXPECT_EQ(inner.LoadValue("X", &value), -1);
  inner.SaveValue("X", value);
}

// Makes no root node in advance, so that each test can choose the root name itself before a key is
// opened.
class NodeKeyPathTest : public ConfigStoreTest {};

TEST_F(NodeKeyPathTest, OwnKeyLiesBelowTheRootNameAndTheParentKeysLeaf) {
  EngineNode root("Client", nullptr, "Morvelta\\Brisvane", true);
  EngineNode src("Src", &root, nullptr, true);
  // No parent and no root name, yet its key lies under Morvelta\Brisvane: the name given with the
  // first node stays in force for later ones. The order of these declarations therefore matters.
  EngineNode lone("Lone", nullptr, nullptr, true);
  EngineNode keyless("Keyless", nullptr, nullptr, false);

  ASSERT_NE(root.config_key(), nullptr);
  EXPECT_EQ(root.config_key()->full_path(), "Software\\Morvelta\\Brisvane\\Client");
  ASSERT_NE(src.config_key(), nullptr);
  EXPECT_EQ(src.config_key()->full_path(), "Software\\Morvelta\\Brisvane\\Client\\Src");
  ASSERT_NE(lone.config_key(), nullptr);
  EXPECT_EQ(lone.config_key()->full_path(), "Software\\Morvelta\\Brisvane\\Lone");
  EXPECT_EQ(keyless.config_key(), nullptr);

  // Created in the user's store, writable.
  for (const EngineNode* node : {&root, &src, &lone}) {
    SCOPED_TRACE(node->name());
    EXPECT_TRUE(node->config_key()->IsOpen());
    EXPECT_TRUE(RawUserKey(node->config_key()->full_path()).IsOpen());
  }
  // Size 2 is the letter plus its terminating null.
  EXPECT_TRUE(src.config_key()->SetValue("x", 2, ConfigKey::kText, "Probe"));
}

TEST_F(NodeKeyPathTest, RootNameRunsTheFirstStartCopyBeforeTheOwnKeyIsOpened) {
  {
    // Puts the setting into the machine store only. The braces release the file and key before the
    // registry is reset and the node is made.
    std::shared_ptr<kx::RegistryFile> file = kx::RegistryFile::Open(hklm_path_, true);
    ASSERT_NE(file, nullptr);
    kx::RegKey machine;
    ASSERT_EQ(kx::RegKey::Open(file, "Software\\Morvelta\\Brisvane\\Client", false, true, &machine),
              kx::RegStatus::kOk);
    ASSERT_EQ(machine.SetValue("SkinName", kx::kRegSz, Bytes("Blue")), kx::RegStatus::kOk);
  }
  kx::Registry::Reset();

  EngineNode root("Client", nullptr, "Morvelta\\Brisvane", true);
  kx::Variant skin = kx::Variant::Bstr("");
  // This test writes no SkinName under the user's key, so "Blue" can only come from the machine
  // store.
  ASSERT_EQ(root.LoadValue("SkinName", &skin), 0);
  EXPECT_EQ(skin, kx::Variant::Bstr("Blue"));
}

}  // namespace
}  // namespace morvelta::testing
