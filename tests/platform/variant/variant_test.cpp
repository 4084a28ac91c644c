/*
 * Checks that a Variant keeps its kind and its value together through construction, setters,
 * copies, moves and nesting. Values come from the static factories, are changed in place through
 * setters or mutable_array, and are compared with an equality that needs both kind and value to
 * match and goes down into nested arrays. Pointer-sized values get tests of their own, since an
 * address cut to 32 bits would still look like a plausible number.
 */
#include "platform/variant/variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace kx {
namespace {

// The kinds are stored and compared as plain numbers, so a changed constant would alter their
// meaning without a compile error elsewhere.
static_assert(VT_I4 == 3 && VT_BSTR == 8 && VT_BOOL == 11 && VT_UI4 == 19 && VT_I8 == 20);
static_assert(VT_INT == 22 && VT_UINT == 23 && VT_INT_PTR == 37 && VT_UINT_PTR == 38);
// 0x200C is the array flag 0x2000 combined with VT_VARIANT, which is 12 (0x0C).
static_assert(kVtArrayOfVariants == 0x200C);
// Standard containers such as std::vector move their elements on growth only if the move cannot
// throw; otherwise they copy them, which for nested arrays means a deep copy.
static_assert(std::is_nothrow_move_constructible_v<Variant>);

// Above 4 GiB, as user-space addresses on x86_64 are.
constexpr uintptr_t kHighAddress = 0x00007f1234567890u;

TEST(Variant, FactoriesSetTheKindAndBoolIsAllBits) {
  struct Case {
    Variant v;
    uint16_t vt;
  };
  const Case cases[] = {
      {Variant(), VT_EMPTY},
      {Variant::I1(-1), VT_I1},
      {Variant::UI1(1), VT_UI1},
      {Variant::I2(-2), VT_I2},
      {Variant::UI2(2), VT_UI2},
      {Variant::I4(-4), VT_I4},
      {Variant::UI4(4), VT_UI4},
      {Variant::I8(-8), VT_I8},
      {Variant::Int(-5), VT_INT},
      {Variant::UInt(5), VT_UINT},
      {Variant::IntPtr(-6), VT_INT_PTR},
      {Variant::UIntPtr(6), VT_UINT_PTR},
      {Variant::R8(0.5), VT_R8},
      {Variant::Bool(true), VT_BOOL},
      {Variant::Bstr("x"), VT_BSTR},
      {Variant::Array({}), kVtArrayOfVariants},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.ToDebugString());
    EXPECT_EQ(c.v.type(), c.vt);
    EXPECT_EQ(c.v.IsArrayOfVariants(), c.vt == kVtArrayOfVariants);
  }
  // True is -1, all 16 bits set, and not 1, so code that compares with 1 would take it for
  // something else.
  EXPECT_EQ(Variant::Bool(true).bool_val(), VARIANT_TRUE);
  EXPECT_EQ(Variant::Bool(true).bool_val(), -1);
  EXPECT_EQ(Variant::Bool(false).bool_val(), VARIANT_FALSE);
  EXPECT_EQ(Variant::I8(INT64_MIN).i8(), INT64_MIN);
  EXPECT_EQ(Variant::UIntPtr(UINTPTR_MAX).uint_ptr(), UINTPTR_MAX);
}

TEST(Variant, SettersChangeTheKindAndClearEmpties) {
  // The starting value owns an array and a long string, so the first setter has to release nested
  // storage and not just overwrite a number.
  Variant v =
      Variant::Array({Variant::Bstr("a long text that does not fit inline"), Variant::I4(1)});
  v.SetI4(7);
  EXPECT_EQ(v, Variant::I4(7));
  v.SetBstr("seven");
  EXPECT_EQ(v, Variant::Bstr("seven"));
  v.SetBstr(std::string("eight"));
  EXPECT_EQ(v.bstr(), "eight");
  v.SetBool(false);
  EXPECT_EQ(v, Variant::Bool(false));
  v.SetArray(VariantArray(2));
  EXPECT_TRUE(v.IsArrayOfVariants());
  ASSERT_NE(v.mutable_array(), nullptr);
  EXPECT_EQ(v.array().size(), 2u);
  v.Clear();
  EXPECT_TRUE(v.IsEmpty());
  // mutable_array answers null for a value that is not an array, so callers can use it as a test
  // of the kind.
  EXPECT_EQ(v.mutable_array(), nullptr);
}

TEST(Variant, EqualityNeedsTheSameKindAndValue) {
  EXPECT_EQ(Variant::I4(5), Variant::I4(5));
  EXPECT_NE(Variant::I4(5), Variant::I4(6));
  EXPECT_NE(Variant::I4(5), Variant::Int(5));  // KXProcess tells these apart
  EXPECT_NE(Variant::UI4(5), Variant::UInt(5));
  EXPECT_NE(Variant::IntPtr(5), Variant::I8(5));
  // An empty string is still a string; only the EMPTY kind equals a default-constructed Variant.
  EXPECT_NE(Variant::Bstr(""), Variant());
  EXPECT_EQ(Variant::Array({Variant::I4(1), Variant::Array({Variant::Bstr("x")})}),
            Variant::Array({Variant::I4(1), Variant::Array({Variant::Bstr("x")})}));
  EXPECT_NE(Variant::Array({Variant::I4(1), Variant::Array({Variant::Bstr("x")})}),
            Variant::Array({Variant::I4(1), Variant::Array({Variant::Bstr("y")})}));
  // A trailing EMPTY element counts: the lengths are 1 and 2, so the arrays differ although the
  // extra element holds nothing.
  EXPECT_NE(Variant::Array({Variant::I4(1)}), Variant::Array({Variant::I4(1), Variant()}));
}

TEST(Variant, CopiesAreIndependentAndMovesLeaveEmpty) {
  const Variant original = Variant::Array(
      {Variant::Bstr("camera"), Variant::UI4(640), Variant::Array({Variant::Bool(true)})});
  // The edits that follow touch both the outer array and the one nested in it, so a copy that
  // shared either level would change the original too.
  Variant copy = original;
  EXPECT_EQ(copy, original);
  (*copy.mutable_array())[0].SetBstr("microphone");
  (*(*copy.mutable_array())[2].mutable_array())[0].SetBool(false);
  EXPECT_EQ(original.array()[0].bstr(), "camera");
  EXPECT_EQ(original.array()[2].array()[0].bool_val(), VARIANT_TRUE);

  Variant moved = std::move(copy);
  EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): defined as empty
  EXPECT_EQ(moved.array()[0].bstr(), "microphone");

  Variant assigned = Variant::I4(1);
  assigned = std::move(moved);
  EXPECT_TRUE(moved.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(assigned.array().size(), 3u);
}

// A command often replaces its argument with a part of it; the part must survive.
TEST(Variant, AssignFromOwnElement) {
  Variant v = Variant::Array({Variant::Bstr("a text longer than the small string buffer"),
                              Variant::Array({Variant::I4(1), Variant::I4(2)})});
  Variant w = v;
  // The right side lives inside the array that v is about to give up. An assignment that freed the
  // old array first would then read the element from released memory.
  v = v.array()[0];
  EXPECT_EQ(v, Variant::Bstr("a text longer than the small string buffer"));
  // The same overlap with a move: the element must be taken out before the array around it is
  // destroyed.
  w = std::move((*w.mutable_array())[1]);
  EXPECT_EQ(w, Variant::Array({Variant::I4(1), Variant::I4(2)}));
}

TEST(Variant, ArraysLongerThanABlockBehaveTheSame) {
  // Forty elements plus the pushed one make 41, so the tail sits at index 40.
  Variant v = Variant::ArrayOfSize(40);
  for (int i = 0; i < 40; ++i) (*v.mutable_array())[i].SetI4(i);
  v.mutable_array()->push_back(Variant::Bstr("tail"));
  Variant copy = v;
  EXPECT_EQ(copy, v);
  EXPECT_EQ(copy.array()[39], Variant::I4(39));
  EXPECT_EQ(copy.array()[40], Variant::Bstr("tail"));

  // Growing element by element crosses from a recycled block to the heap.
  Variant grown = Variant::Array({});
  // Each element owns an array itself, so growing the outer one must carry the inner arrays along
  // intact.
  for (int i = 0; i < 20; ++i) grown.mutable_array()->push_back(Variant::Array({Variant::I4(i)}));
  EXPECT_EQ(grown.array()[19].array()[0], Variant::I4(19));
}

TEST(Variant, HeapAddressRoundTripsUnchanged) {
  auto owned = std::make_unique<int>(42);
  const void* address = owned.get();
  const intptr_t bits = reinterpret_cast<intptr_t>(address);

  Variant v = Variant::FromPointer(address);
  EXPECT_EQ(v.type(), VT_INT_PTR);
  EXPECT_EQ(v.int_ptr(), bits);

  Variant copy = v;
  Variant moved = std::move(copy);
  // A braced list copies its elements, so the address has by now been through a copy, a move and
  // another copy; copying the whole array adds one more.
  Variant in_array = Variant::Array({Variant::Bstr("frame"), moved});
  Variant array_copy = in_array;
  const Variant& element = array_copy.array()[1];
  EXPECT_EQ(element.int_ptr(), bits);
  EXPECT_EQ(element.ToPointer(), address);
  EXPECT_EQ(*static_cast<int*>(element.ToPointer()), 42);

  intptr_t read = 0;
  ASSERT_TRUE(element.ReadAddress(&read));
  EXPECT_EQ(read, bits);
  int64_t wide = 0;
  ASSERT_TRUE(element.ToInt64(&wide));
  EXPECT_EQ(wide, bits);

  int32_t narrow = 0x5A5A;
  // Where the heap happens to lie below 2 GiB the address does fit in 32 bits and narrowing may
  // succeed, so the refusal is checked only above that. The 0x5A5A marker shows that a refused
  // read leaves the output alone.
  if (bits > INT32_MAX) {
    EXPECT_FALSE(element.ToInt32(&narrow));
    EXPECT_EQ(narrow, 0x5A5A);
    EXPECT_FALSE(element.ReadInteger(&narrow));
  }
}

TEST(Variant, HighAddressesAreNeverNarrowed) {
  // The low half of the address, 0x34567890, is a valid positive int32_t. Plain truncation would
  // therefore give a believable number, and only a range check on the full value catches it.
  for (const Variant& v :
       {Variant::IntPtr(static_cast<intptr_t>(kHighAddress)), Variant::UIntPtr(kHighAddress)}) {
    SCOPED_TRACE(v.ToDebugString());
    int32_t i32 = 0x5A5A;
    uint32_t u32 = 0x5A5A;
    EXPECT_FALSE(v.ToInt32(&i32));
    EXPECT_FALSE(v.ToUInt32(&u32));
    EXPECT_FALSE(v.ReadInteger(&i32));
    EXPECT_EQ(i32, 0x5A5A);
    EXPECT_EQ(u32, 0x5A5Au);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.ToPointer()), kHighAddress);
    // The element is copied out before the temporary array dies at the end of the statement.
    Variant copy = Variant::Array({v}).array()[0];
    EXPECT_EQ(copy, v);
  }
  Variant all_bits = Variant::UIntPtr(UINTPTR_MAX);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(all_bits.ToPointer()), UINTPTR_MAX);
}

TEST(Variant, DebugStringShowsKindsAndValues) {
  Variant v =
      Variant::Array({Variant::I4(1), Variant::Bstr("x"), Variant::Array({Variant::Bool(true)}),
                      Variant::UIntPtr(0x7f00), Variant::R8(2.5), Variant()});
  EXPECT_EQ(v.ToDebugString(),
            "ARRAY[I4(1), BSTR(\"x\"), ARRAY[BOOL(-1)], UINT_PTR(0x7f00), R8(2.5), EMPTY]");
  // GoogleTest prints values this way when an expectation fails, so failures show the kind and
  // value instead of raw bytes.
  EXPECT_EQ(::testing::PrintToString(Variant::UI1(200)), "UI1(200)");
}

}  // namespace
}  // namespace kx
