/*
 * Runs tables of values through the conversions of Variant and checks both the returned flag and
 * the output. The To... methods convert by value: they parse text, round doubles and refuse what
 * does not fit the target. ReadInteger and ReadAddress are narrower, taking a few kinds and
 * keeping their bits. The integer tests preset the output with a marker and the string test with a
 * word, because a failed conversion must leave the caller's variable as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/variant/variant.h"

namespace kx {
namespace {

// Differs from each wanted result in the tables, so a write on a failed conversion cannot pass
// unnoticed.
constexpr int32_t kUntouched = 0x5A5A;
// NaN compares false with both limits, so a range check that only looks for values below the
// minimum or above the maximum would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Int32Case {
  const char* name;
  Variant in;
  bool ok;
  // Ignored when `ok` is false; the output must then still hold the marker.
  int32_t want;
};

TEST(VariantConvert, ToInt32FollowsTheOleRules) {
  // Halves round to the even neighbour, and the range is checked after rounding: 2147483647.5
  // becomes 2147483648 and is refused, while -2147483648.5 becomes -2147483648 and fits. Some rows
  // catch silent wrapping: 0x100000005 cut to 32 bits would be 5, and the text
  // 18446744073709551617 is 2^64 + 1, which would wrap to 1. Length alone is no reason to refuse,
  // as the row with many leading zeros shows.
  const Int32Case cases[] = {
      {"empty is 0", Variant(), true, 0},
      {"I1 min", Variant::I1(INT8_MIN), true, INT8_MIN},
      {"I1 max", Variant::I1(INT8_MAX), true, INT8_MAX},
      {"UI1 min", Variant::UI1(0), true, 0},
      {"UI1 max", Variant::UI1(UINT8_MAX), true, UINT8_MAX},
      {"I2 min", Variant::I2(INT16_MIN), true, INT16_MIN},
      {"I2 max", Variant::I2(INT16_MAX), true, INT16_MAX},
      {"UI2 max", Variant::UI2(UINT16_MAX), true, UINT16_MAX},
      {"I4 min", Variant::I4(INT32_MIN), true, INT32_MIN},
      {"I4 max", Variant::I4(INT32_MAX), true, INT32_MAX},
      {"INT min", Variant::Int(INT32_MIN), true, INT32_MIN},
      {"INT max", Variant::Int(INT32_MAX), true, INT32_MAX},
      {"UI4 at int max", Variant::UI4(INT32_MAX), true, INT32_MAX},
      {"UI4 above int max", Variant::UI4(0x80000000u), false, 0},
      {"UI4 max", Variant::UI4(UINT32_MAX), false, 0},
      {"UINT at int max", Variant::UInt(INT32_MAX), true, INT32_MAX},
      {"UINT above int max", Variant::UInt(0x80000000u), false, 0},
      {"I8 at int min", Variant::I8(INT32_MIN), true, INT32_MIN},
      {"I8 below int min", Variant::I8(int64_t{INT32_MIN} - 1), false, 0},
      {"I8 at int max", Variant::I8(INT32_MAX), true, INT32_MAX},
      {"I8 above int max", Variant::I8(int64_t{INT32_MAX} + 1), false, 0},
      {"I8 whose low half is small", Variant::I8(0x100000005), false, 0},
      {"I8 min", Variant::I8(INT64_MIN), false, 0},
      {"INT_PTR small", Variant::IntPtr(42), true, 42},
      {"INT_PTR negative", Variant::IntPtr(-1), true, -1},
      {"INT_PTR above int max", Variant::IntPtr(intptr_t{INT32_MAX} + 1), false, 0},
      {"INT_PTR 4 GiB", Variant::IntPtr(intptr_t{1} << 32), false, 0},
      {"UINT_PTR small", Variant::UIntPtr(7), true, 7},
      {"UINT_PTR above int max", Variant::UIntPtr(0x80000000u), false, 0},
      {"UINT_PTR max", Variant::UIntPtr(UINTPTR_MAX), false, 0},
      {"BOOL true", Variant::Bool(true), true, -1},
      {"BOOL false", Variant::Bool(false), true, 0},
      {"text with blanks", Variant::Bstr(" 12 "), true, 12},
      {"text with tabs", Variant::Bstr("\t-7\t"), true, -7},
      {"negative text", Variant::Bstr("-7"), true, -7},
      {"plus sign", Variant::Bstr("+3"), true, 3},
      {"leading zeros", Variant::Bstr("000000000000000000000000012"), true, 12},
      {"text at int max", Variant::Bstr("2147483647"), true, INT32_MAX},
      {"text at int min", Variant::Bstr("-2147483648"), true, INT32_MIN},
      {"text above int max", Variant::Bstr("2147483648"), false, 0},
      {"text below int min", Variant::Bstr("-2147483649"), false, 0},
      {"text of 64-bit overflow", Variant::Bstr("18446744073709551617"), false, 0},
      {"text far too long", Variant::Bstr(std::string(300, '9')), false, 0},
      {"trailing letters", Variant::Bstr("12abc"), false, 0},
      {"digits split by a blank", Variant::Bstr("1 2"), false, 0},
      {"hex is not decimal", Variant::Bstr("0x10"), false, 0},
      {"decimal point", Variant::Bstr("1.5"), false, 0},
      {"empty text", Variant::Bstr(""), false, 0},
      {"blanks only", Variant::Bstr("  \t "), false, 0},
      {"sign only", Variant::Bstr("-"), false, 0},
      {"R8 2.5 to even", Variant::R8(2.5), true, 2},
      {"R8 3.5 to even", Variant::R8(3.5), true, 4},
      {"R8 -2.5 to even", Variant::R8(-2.5), true, -2},
      {"R8 -3.5 to even", Variant::R8(-3.5), true, -4},
      {"R8 0.5 to even", Variant::R8(0.5), true, 0},
      {"R8 below half", Variant::R8(2.49), true, 2},
      {"R8 above half", Variant::R8(2.51), true, 3},
      {"R8 negative above half", Variant::R8(-2.51), true, -3},
      {"R8 just under int max", Variant::R8(2147483647.4), true, INT32_MAX},
      {"R8 rounding past int max", Variant::R8(2147483647.5), false, 0},
      {"R8 rounding to int min", Variant::R8(-2147483648.5), true, INT32_MIN},
      {"R8 below int min", Variant::R8(-2147483648.6), false, 0},
      {"R8 huge", Variant::R8(1e300), false, 0},
      {"R8 NaN", Variant::R8(kNaN), false, 0},
      {"R8 infinity", Variant::R8(kInf), false, 0},
      {"R8 minus infinity", Variant::R8(-kInf), false, 0},
      {"array", Variant::Array({Variant::I4(1)}), false, 0},
      {"empty array", Variant::Array({}), false, 0},
  };
  for (const Int32Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t out = kUntouched;
    EXPECT_EQ(c.in.ToInt32(&out), c.ok) << c.in.ToDebugString();
    EXPECT_EQ(out, c.ok ? c.want : kUntouched);
  }
}

// Selects which method a row calls, so that both targets share one table.
enum class Target { kUInt32, kInt64 };

TEST(VariantConvert, OtherIntegerTargetsUseTheirOwnRange) {
  struct Case {
    const char* name;
    Target target;
    Variant in;
    bool ok;
    // Wide enough for both targets: it holds UINT32_MAX as well as INT64_MIN.
    int64_t want;
  };
  // A negative I4 is refused for the unsigned target, but BOOL true passes with all its bits set,
  // giving 0xFFFFFFFF. The limits of int64 are not symmetric for doubles: 2^63 is one above the
  // maximum and fails, while -2^63 is exactly the minimum and is taken. Text "-0" has a sign but
  // the value 0, so it fits an unsigned target.
  const Case cases[] = {
      {"UI4 max", Target::kUInt32, Variant::UI4(UINT32_MAX), true, UINT32_MAX},
      {"negative I4", Target::kUInt32, Variant::I4(-1), false, 0},
      {"BOOL true keeps its bits", Target::kUInt32, Variant::Bool(true), true, 0xFFFFFFFF},
      {"BOOL false", Target::kUInt32, Variant::Bool(false), true, 0},
      {"text at uint max", Target::kUInt32, Variant::Bstr(" 4294967295"), true, UINT32_MAX},
      {"text above uint max", Target::kUInt32, Variant::Bstr("4294967296"), false, 0},
      {"negative text", Target::kUInt32, Variant::Bstr("-1"), false, 0},
      {"minus zero text", Target::kUInt32, Variant::Bstr("-0"), true, 0},
      {"I8 above uint max", Target::kUInt32, Variant::I8(int64_t{1} << 32), false, 0},
      {"R8 to even", Target::kUInt32, Variant::R8(4294967294.5), true, 4294967294},
      {"I8 min", Target::kInt64, Variant::I8(INT64_MIN), true, INT64_MIN},
      {"I8 max", Target::kInt64, Variant::I8(INT64_MAX), true, INT64_MAX},
      {"UINT_PTR max", Target::kInt64, Variant::UIntPtr(UINTPTR_MAX), false, 0},
      {"UI4 max", Target::kInt64, Variant::UI4(UINT32_MAX), true, UINT32_MAX},
      {"text at int64 min", Target::kInt64, Variant::Bstr("-9223372036854775808"), true, INT64_MIN},
      {"text above int64 max", Target::kInt64, Variant::Bstr("9223372036854775808"), false, 0},
      {"R8 2^63", Target::kInt64, Variant::R8(0x1p63), false, 0},
      {"R8 -2^63", Target::kInt64, Variant::R8(-0x1p63), true, INT64_MIN},
      {"BOOL true", Target::kInt64, Variant::Bool(true), true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.target == Target::kUInt32) {
      uint32_t out = kUntouched;
      EXPECT_EQ(c.in.ToUInt32(&out), c.ok);
      // The comparison is made in 64 bits, so an output of 0xFFFFFFFF equals 4294967295 and would
      // not match -1.
      EXPECT_EQ(out, c.ok ? c.want : kUntouched);
    } else {
      int64_t out = kUntouched;
      EXPECT_EQ(c.in.ToInt64(&out), c.ok);
      EXPECT_EQ(out, c.ok ? c.want : kUntouched);
    }
  }
}

TEST(VariantConvert, ToStringWritesDecimalAndShortestDoubles) {
  struct Case {
    Variant in;
    bool ok;
    const char* want;
  };
  // I1 and UI1 must appear as numbers; written as characters, -128 and 255 would each give a
  // single byte. Doubles use the fewest digits that identify the value, hence "0.1" and, without a
  // fraction, "-3". An empty variant succeeds with empty text, whereas an array fails.
  const Case cases[] = {
      {Variant(), true, ""},
      {Variant::Bstr("Kamera 2"), true, "Kamera 2"},
      {Variant::I4(-5), true, "-5"},
      {Variant::I8(INT64_MIN), true, "-9223372036854775808"},
      {Variant::UI4(UINT32_MAX), true, "4294967295"},
      {Variant::UIntPtr(UINTPTR_MAX), true, "18446744073709551615"},
      {Variant::I1(-128), true, "-128"},
      {Variant::UI1(255), true, "255"},
      {Variant::Bool(true), true, "-1"},
      {Variant::Bool(false), true, "0"},
      {Variant::R8(2.5), true, "2.5"},
      {Variant::R8(0.1), true, "0.1"},
      {Variant::R8(-3.0), true, "-3"},
      {Variant::Array({Variant::I4(1)}), false, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.ToDebugString());
    // The array row expects this same word back, which is how the test sees that a failure writes
    // nothing.
    std::string out = "untouched";
    EXPECT_EQ(c.in.ToString(&out), c.ok);
    EXPECT_EQ(out, c.want);
  }
}

TEST(VariantConvert, ReadIntegerTakesOnlyTheIntegerKindsOfCommands) {
  struct Case {
    Variant in;
    bool ok;
    int32_t want;
  };
  // Here the kind decides, not the value: text "5", R8 1.0, I8 5 and an empty variant are refused
  // though ToInt32 would accept them. In the other direction UI4 and UINT above the int maximum
  // pass with their bits unchanged, so 0x80000000 reads as INT32_MIN, where ToInt32 fails.
  const Case cases[] = {
      {Variant::I1(-3), true, -3},
      {Variant::UI1(200), true, 200},
      {Variant::I2(-300), true, -300},
      {Variant::UI2(60000), true, 60000},
      {Variant::I4(INT32_MIN), true, INT32_MIN},
      {Variant::Int(INT32_MAX), true, INT32_MAX},
      {Variant::UI4(640), true, 640},
      {Variant::UI4(UINT32_MAX), true, -1},  // same 32 bits
      {Variant::UInt(0x80000000u), true, INT32_MIN},
      {Variant::Bool(true), true, -1},
      {Variant::Bool(false), true, 0},
      {Variant::Bstr("5"), false, 0},
      {Variant::R8(1.0), false, 0},
      {Variant::I8(5), false, 0},
      {Variant::IntPtr(5), false, 0},
      {Variant::UIntPtr(5), false, 0},
      {Variant(), false, 0},
      {Variant::Array({Variant::I4(5)}), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.ToDebugString());
    int32_t out = kUntouched;
    EXPECT_EQ(c.in.ReadInteger(&out), c.ok);
    EXPECT_EQ(out, c.ok ? c.want : kUntouched);
  }
}

TEST(VariantConvert, ReadAddressTakesPointerKindsWhole) {
  struct Case {
    Variant in;
    bool ok;
    intptr_t want;
  };
  // 32-bit kinds are widened according to their sign: I4 -1 stays -1, while UI4 with the same bits
  // becomes 4294967295. UINT_PTR already has the full width, so its maximum reads as -1. The
  // 0x00007f1234567890 rows would lose their upper half if the value passed through 32 bits on the
  // way. BOOL and I2 are refused here, although ReadInteger takes both.
  const Case cases[] = {
      {Variant::IntPtr(0x00007f1234567890), true, 0x00007f1234567890},
      {Variant::UIntPtr(UINTPTR_MAX), true, -1},
      {Variant::I8(0x00007f1234567890), true, 0x00007f1234567890},
      {Variant::I4(0), true, 0},
      {Variant::Int(4096), true, 4096},
      {Variant::I4(-1), true, -1},
      {Variant::UI4(UINT32_MAX), true, intptr_t{UINT32_MAX}},
      {Variant::UInt(16), true, 16},
      {Variant::Bool(true), false, 0},
      {Variant::I2(1), false, 0},
      {Variant::Bstr("140737488355328"), false, 0},
      {Variant::R8(4096.0), false, 0},
      {Variant(), false, 0},
      {Variant::Array({}), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.ToDebugString());
    intptr_t out = kUntouched;
    EXPECT_EQ(c.in.ReadAddress(&out), c.ok);
    EXPECT_EQ(out, c.ok ? c.want : kUntouched);
    // ToPointer has no separate flag: null stands for a refused kind as well as for a valid
    // address 0, as in the I4 0 row. A caller that must tell them apart needs ReadAddress.
    EXPECT_EQ(c.in.ToPointer(), c.ok ? reinterpret_cast<void*>(c.want) : nullptr);
  }
}

}  // namespace
}  // namespace kx
