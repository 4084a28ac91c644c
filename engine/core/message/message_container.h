#pragma once

// MessageContainer: the typed name/value list that forms the body of every service message, of
// the transport's control messages and of the capability record. Entries sit back to back in one
// byte buffer in the order they were added, exactly as they travel (before range coding), and
// names may repeat:
//   u8 L (name length including its NUL, 1..255), name chars, NUL, u8 type, value
// The serialised form is a little-endian u32 raw size N followed, when N > 0, by the range-coded
// entry list.
//
// Deserialize treats its input as hostile: it refuses a zero name length, a string without its
// NUL, a raw size above kMaxRawBytes, any length running past the data and a coded part that is
// not consumed exactly; a refused input leaves the previous entries in place.
//
// Thread safety: a plain value; one thread at a time. Pointers returned by the getters stay valid
// until the container is changed or destroyed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/base/base_object.h"
#include "engine/core/message/message_value_type.h"

namespace morvelta {

class MessageContainer : public BaseObject {
 public:
  // The largest entry list either side accepts; the message envelope allows no larger body.
  static constexpr size_t kMaxRawBytes = 16 * 1024 * 1024;
  static constexpr size_t kMaxNameChars = 254;

  MessageContainer() = default;
  ~MessageContainer() override = default;
  MessageContainer(const MessageContainer&) = default;
  MessageContainer& operator=(const MessageContainer&) = default;
  MessageContainer(MessageContainer&&) noexcept = default;
  MessageContainer& operator=(MessageContainer&&) noexcept = default;

  // At least one entry held.
  bool IsValid() const override { return count_ != 0 && !entries_.empty(); }

  void Clear();
  size_t Count() const { return count_; }
  // The raw entry list, as it is range-coded on the wire.
  std::span<const uint8_t> RawEntries() const { return entries_; }

  // Each adder appends one entry. All refuse a null name, a name longer than kMaxNameChars and an
  // entry that would take the list above kMaxRawBytes.
  bool AddBool(const char* name, bool value);
  bool AddInt(const char* name, int32_t value);
  bool AddUint64(const char* name, uint64_t value);
  // Refuses a null text; the stored length includes the NUL.
  bool AddString(const char* name, const char* text);
  // Refuses null data and a length of 0.
  bool AddBinary(const char* name, const void* data, size_t length);

  // The first entry, in insertion order, whose name equals `name` in ASCII letters of either case
  // and whose type is the one asked for; entries of another type are passed over.
  bool GetBool(const char* name, bool& out) const;
  bool GetInt(const char* name, int32_t& out) const;
  bool GetUint64(const char* name, uint64_t& out) const;
  const char* GetString(const char* name) const;
  const uint8_t* GetBinary(const char* name, uint32_t& length) const;

  // Iteration: Rewind places the iterator before the first entry; Next moves to the next one and
  // is false when there is none, then on every later call until Rewind. The Current getters are
  // null or false unless the iterator is on an entry of their type.
  void Rewind();
  bool Next();
  const char* CurrentName() const;
  bool CurrentType(MessageValueType& out) const;
  bool CurrentBool(bool& out) const;
  bool CurrentInt(int32_t& out) const;
  bool CurrentUint64(uint64_t& out) const;
  const char* CurrentString() const;
  const uint8_t* CurrentBinary(uint32_t& length) const;

  // False when this container holds no entries; otherwise `other` is cleared and gets a copy.
  bool CopyTo(MessageContainer& other) const;

  // The wire form into `out` (replacing its content). False only when memory runs out.
  bool Serialize(std::vector<uint8_t>& out) const;
  // Replaces the entries from a wire form; on any failure the old entries stay.
  bool Deserialize(std::span<const uint8_t> wire);
  bool Deserialize(const void* data, size_t length);

 private:
  // Offsets of one entry inside the raw list.
  struct EntryView {
    size_t name = 0;   // first name character
    size_t type = 0;   // the type byte
    size_t value = 0;  // first value byte (after the length field for strings and binaries)
    size_t end = 0;    // first byte after the entry
    MessageValueType kind = MessageValueType::kBool;
    uint32_t length = 0;  // value bytes for strings (including the NUL) and binaries
  };

  static constexpr size_t kBeforeFirst = static_cast<size_t>(-1);
  static constexpr size_t kPastEnd = static_cast<size_t>(-2);

  // Reads and checks the entry at `start`; false when it is malformed or runs past the list.
  static bool ReadEntry(std::span<const uint8_t> list, size_t start, EntryView& out);
  // Appends name, type, `head` (the fixed part of the value) and `body` (string or binary bytes).
  bool Append(const char* name, MessageValueType type, std::span<const uint8_t> head,
              std::span<const uint8_t> body);
  // The first entry matching name and type.
  bool Find(const char* name, MessageValueType type, EntryView& out) const;
  // The entry under the iterator if it has the given type.
  bool CurrentOfType(MessageValueType type, EntryView& out) const;

  std::vector<uint8_t> entries_;
  size_t count_ = 0;
  size_t iterator_ = kBeforeFirst;  // entry start, or one of the two marks
};

}  // namespace morvelta
