/*
 * Builds, searches, walks and codes a list of named, typed values held in one flat byte vector.
 * The adders all go through Append, and ReadEntry is the one parser: Find, the iterator and
 * Deserialize learn from it where a value lies and where the next entry starts. There is no index,
 * so a lookup walks from the front. Serialize range-codes the bytes as they stand; Deserialize
 * decodes into a separate vector and moves it in only after the whole list has parsed, which is
 * why later lookups can rely on the offsets they get.
 */
#include "engine/core/message/message_container.h"

#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "engine/core/message/range_coder.h"
#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta {
namespace {

constexpr size_t kLengthFieldBytes = 4;
constexpr size_t kRawSizeFieldBytes = 4;

// Independent of the locale, unlike tolower; bytes outside A..Z compare as they are.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  // At least one string has ended here. They are equal only if both have, so "ab" does not match
  // "abc".
  return *a == *b;
}

}  // namespace

void MessageContainer::Clear() {
  entries_.clear();
  // clear() alone keeps the capacity, which may be large after a big message; this asks for the
  // memory back.
  entries_.shrink_to_fit();
  count_ = 0;
  iterator_ = kBeforeFirst;
}

// Fills `out` as it goes, so its fields mean nothing after a false return. Example: an int named
// "ab" at offset 0 is 03 'a' 'b' 00 01 plus four value bytes, which gives name 1, type 4, value 5
// and end 9.
bool MessageContainer::ReadEntry(std::span<const uint8_t> list, size_t start, EntryView& out) {
  ByteReader in(list);
  uint8_t name_length = 0;
  std::span<const uint8_t> name;
  uint8_t type = 0;
  // A zero length would make the length byte pass for the name's NUL and the name run on into
  // the type and value.
  if (!in.Seek(start) || !in.ReadU8(name_length) || name_length == 0 ||
      !in.ReadBytes(name_length, name) || name.back() != 0) {
    return false;
  }
  out.name = start + 1;
  out.type = in.Position();
  // Checked before the cast, so the switch meets only the five known kinds, each of which sets
  // `value`.
  if (!in.ReadU8(type) || type > kMaxMessageValueType) return false;
  out.kind = static_cast<MessageValueType>(type);
  out.length = 0;
  switch (out.kind) {
    case MessageValueType::kBool:
      out.value = in.Position();
      if (!in.Skip(1)) return false;
      break;
    case MessageValueType::kInt:
      out.value = in.Position();
      if (!in.Skip(4)) return false;
      break;
    case MessageValueType::kUint64:
      out.value = in.Position();
      if (!in.Skip(8)) return false;
      break;
    case MessageValueType::kString:
    case MessageValueType::kBinary: {
      std::span<const uint8_t> body;
      if (!in.ReadU32Le(out.length)) return false;
      out.value = in.Position();
      if (!in.ReadBytes(out.length, body)) return false;
      // A string has at least its NUL; without the check a getter would run into the next entry.
      if (out.kind == MessageValueType::kString && (body.empty() || body.back() != 0)) {
        return false;
      }
      break;
    }
  }
  out.end = in.Position();
  return true;
}

bool MessageContainer::Append(const char* name, MessageValueType type,
                              std::span<const uint8_t> head, std::span<const uint8_t> body) {
  if (name == nullptr) return false;
  const size_t name_chars = strnlen(name, kMaxNameChars + 1);
  if (name_chars > kMaxNameChars) return false;
  const size_t entry_bytes = 1 + name_chars + 1 + 1 + head.size();
  // The body is tested alone first, because the subtraction in the second test would wrap for a
  // body above the limit.
  if (body.size() > kMaxRawBytes || entries_.size() + entry_bytes > kMaxRawBytes - body.size()) {
    return false;
  }
  // The name or the value may come from this container itself (a received field forwarded
  // into a reply): remember where they sit, since growing the list moves it.
  const auto offset_inside = [this](const void* p) -> std::optional<size_t> {
    // Compared as integers, since ordering pointers into unrelated blocks with < has no specified
    // result.
    const auto begin = reinterpret_cast<uintptr_t>(entries_.data());
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (entries_.empty() || at < begin || at >= begin + entries_.size()) return std::nullopt;
    return static_cast<size_t>(at - begin);
  };
  const std::optional<size_t> name_at = offset_inside(name);
  const std::optional<size_t> body_at = body.empty() ? std::nullopt : offset_inside(body.data());
  try {
    // Room for the whole entry is taken before its first byte is written. A failed allocation thus
    // leaves the list as it was, and the writes below do not move the buffer while `name` or
    // `body` points into it.
    entries_.reserve(entries_.size() + entry_bytes + body.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (name_at) name = reinterpret_cast<const char*>(entries_.data() + *name_at);
  if (body_at) body = {entries_.data() + *body_at, body.size()};
  ByteWriter out(entries_);
  // Fits the byte: name_chars is at most 254, so the length with its NUL is at most 255.
  out.WriteU8(static_cast<uint8_t>(name_chars + 1));
  out.WriteBytes({reinterpret_cast<const uint8_t*>(name), name_chars});
  out.WriteU8(0);
  out.WriteU8(static_cast<uint8_t>(type));
  out.WriteBytes(head);
  out.WriteBytes(body);
  ++count_;
  return true;
}

bool MessageContainer::AddBool(const char* name, bool value) {
  const uint8_t byte = value ? 1 : 0;
  return Append(name, MessageValueType::kBool, {&byte, 1}, {});
}

bool MessageContainer::AddInt(const char* name, int32_t value) {
  uint8_t bytes[4];
  ByteWriter(std::span<uint8_t>(bytes)).WriteI32Le(value);
  return Append(name, MessageValueType::kInt, bytes, {});
}

bool MessageContainer::AddUint64(const char* name, uint64_t value) {
  uint8_t bytes[8];
  ByteWriter(std::span<uint8_t>(bytes)).WriteU64Le(value);
  return Append(name, MessageValueType::kUint64, bytes, {});
}

bool MessageContainer::AddString(const char* name, const char* text) {
  if (text == nullptr) return false;
  // Bounded: a text longer than the list may hold is refused without scanning all of it.
  const size_t chars = strnlen(text, kMaxRawBytes);
  // Reaching the bound means no NUL was found within it; with its NUL such a text would exceed the
  // list limit anyway.
  if (chars >= kMaxRawBytes) return false;
  uint8_t length[kLengthFieldBytes];
  ByteWriter(std::span<uint8_t>(length)).WriteU32Le(static_cast<uint32_t>(chars + 1));
  // The body takes the text's own NUL along, so "hi" is stored with length 3.
  return Append(name, MessageValueType::kString, length,
                {reinterpret_cast<const uint8_t*>(text), chars + 1});
}

bool MessageContainer::AddBinary(const char* name, const void* data, size_t length) {
  // The upper limit is tested here as well as in Append because the length is narrowed to 32 bits
  // before Append sees it.
  if (data == nullptr || length == 0 || length > kMaxRawBytes) return false;
  uint8_t field[kLengthFieldBytes];
  ByteWriter(std::span<uint8_t>(field)).WriteU32Le(static_cast<uint32_t>(length));
  return Append(name, MessageValueType::kBinary, field,
                {static_cast<const uint8_t*>(data), length});
}

bool MessageContainer::Find(const char* name, MessageValueType type, EntryView& out) const {
  if (name == nullptr) return false;
  // `out` doubles as the cursor: the end of the entry just read is the start of the next.
  for (size_t pos = 0; pos < entries_.size(); pos = out.end) {
    if (!ReadEntry(entries_, pos, out)) return false;  // cannot happen: the list was checked
    if (out.kind == type &&
        EqualsIgnoringAsciiCase(reinterpret_cast<const char*>(&entries_[out.name]), name)) {
      return true;
    }
  }
  return false;
}

bool MessageContainer::GetBool(const char* name, bool& out) const {
  EntryView entry;
  if (!Find(name, MessageValueType::kBool, entry)) return false;
  // AddBool stores 0 or 1, but a list from the wire may hold another value; whatever is not 0
  // counts as true.
  out = entries_[entry.value] != 0;
  return true;
}

bool MessageContainer::GetInt(const char* name, int32_t& out) const {
  EntryView entry;
  if (!Find(name, MessageValueType::kInt, entry)) return false;
  ByteReader in(std::span<const uint8_t>(entries_).subspan(entry.value));
  return in.ReadI32Le(out);
}

bool MessageContainer::GetUint64(const char* name, uint64_t& out) const {
  EntryView entry;
  if (!Find(name, MessageValueType::kUint64, entry)) return false;
  ByteReader in(std::span<const uint8_t>(entries_).subspan(entry.value));
  return in.ReadU64Le(out);
}

const char* MessageContainer::GetString(const char* name) const {
  EntryView entry;
  if (!Find(name, MessageValueType::kString, entry)) return nullptr;
  return reinterpret_cast<const char*>(entries_.data() + entry.value);
}

const uint8_t* MessageContainer::GetBinary(const char* name, uint32_t& length) const {
  EntryView entry;
  if (!Find(name, MessageValueType::kBinary, entry)) return nullptr;
  // Written only on success. A binary from the wire may be empty, unlike one from AddBinary; it
  // then yields a non-null pointer with length 0, so null still means "not found".
  length = entry.length;
  return entries_.data() + entry.value;
}

void MessageContainer::Rewind() { iterator_ = kBeforeFirst; }

// The iterator keeps the start of the current entry, so each step parses that entry again to find
// the next. Being an offset, it survives the buffer moving when entries are added. Entries added
// before Next has returned false are still reached; later ones need a Rewind.
bool MessageContainer::Next() {
  if (iterator_ == kPastEnd) return false;
  size_t next = 0;
  if (iterator_ != kBeforeFirst) {
    EntryView entry;
    if (!ReadEntry(entries_, iterator_, entry)) {
      iterator_ = kPastEnd;
      return false;
    }
    next = entry.end;
  }
  if (next >= entries_.size()) {
    iterator_ = kPastEnd;
    return false;
  }
  iterator_ = next;
  return true;
}

bool MessageContainer::CurrentOfType(MessageValueType type, EntryView& out) const {
  // The two marks are huge size_t values and not offsets, so they are ruled out before parsing.
  if (iterator_ == kBeforeFirst || iterator_ == kPastEnd) return false;
  return ReadEntry(entries_, iterator_, out) && out.kind == type;
}

const char* MessageContainer::CurrentName() const {
  EntryView entry;
  if (iterator_ == kBeforeFirst || iterator_ == kPastEnd ||
      !ReadEntry(entries_, iterator_, entry)) {
    return nullptr;
  }
  return reinterpret_cast<const char*>(entries_.data() + entry.name);
}

bool MessageContainer::CurrentType(MessageValueType& out) const {
  EntryView entry;
  if (iterator_ == kBeforeFirst || iterator_ == kPastEnd ||
      !ReadEntry(entries_, iterator_, entry)) {
    return false;
  }
  out = entry.kind;
  return true;
}

bool MessageContainer::CurrentBool(bool& out) const {
  EntryView entry;
  if (!CurrentOfType(MessageValueType::kBool, entry)) return false;
  out = entries_[entry.value] != 0;
  return true;
}

bool MessageContainer::CurrentInt(int32_t& out) const {
  EntryView entry;
  if (!CurrentOfType(MessageValueType::kInt, entry)) return false;
  ByteReader in(std::span<const uint8_t>(entries_).subspan(entry.value));
  return in.ReadI32Le(out);
}

bool MessageContainer::CurrentUint64(uint64_t& out) const {
  EntryView entry;
  if (!CurrentOfType(MessageValueType::kUint64, entry)) return false;
  ByteReader in(std::span<const uint8_t>(entries_).subspan(entry.value));
  return in.ReadU64Le(out);
}

const char* MessageContainer::CurrentString() const {
  EntryView entry;
  if (!CurrentOfType(MessageValueType::kString, entry)) return nullptr;
  return reinterpret_cast<const char*>(entries_.data() + entry.value);
}

const uint8_t* MessageContainer::CurrentBinary(uint32_t& length) const {
  EntryView entry;
  if (!CurrentOfType(MessageValueType::kBinary, entry)) return nullptr;
  length = entry.length;
  return entries_.data() + entry.value;
}

bool MessageContainer::CopyTo(MessageContainer& other) const {
  if (!IsValid()) return false;
  // Has to come before Clear, which would otherwise empty the source.
  if (&other == this) return true;
  // Also puts the iterator of `other` before its first entry; the position in this container is
  // not carried over. If the copy below fails, `other` stays empty.
  other.Clear();
  try {
    other.entries_ = entries_;
  } catch (const std::bad_alloc&) {
    return false;
  }
  other.count_ = count_;
  return true;
}

bool MessageContainer::Serialize(std::vector<uint8_t>& out) const {
  try {
    out.clear();
    // The cast loses nothing, as Append and Deserialize both hold the list to 16 MiB. An empty
    // list becomes four zero bytes.
    ByteWriter(out).WriteU32Le(static_cast<uint32_t>(entries_.size()));
    if (!entries_.empty()) RangeCoder::Encode(entries_, out);
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return true;
}

bool MessageContainer::Deserialize(const void* data, size_t length) {
  if (data == nullptr) return false;
  return Deserialize({static_cast<const uint8_t*>(data), length});
}

bool MessageContainer::Deserialize(std::span<const uint8_t> wire) {
  ByteReader in(wire);
  uint32_t raw_size = 0;
  if (!in.ReadU32Le(raw_size)) return false;
  // Size 0 is a valid empty list and not a failure, so here the old entries do go.
  if (raw_size == 0) {
    Clear();
    return true;
  }
  if (raw_size > kMaxRawBytes) return false;
  const std::span<const uint8_t> coded = wire.subspan(kRawSizeFieldBytes);
  if (coded.size() < RangeCoder::kMinCodedBytes) return false;
  std::vector<uint8_t> raw;
  size_t consumed = 0;
  try {
    if (!RangeCoder::Decode(coded, raw_size, raw, consumed) || consumed != coded.size()) {
      return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t count = 0;
  EntryView entry;
  // Every entry ends inside the list, so the walk cannot overshoot: it ends exactly at the size.
  for (size_t pos = 0; pos < raw.size(); pos = entry.end) {
    if (!ReadEntry(raw, pos, entry)) return false;
    // The wire form carries no entry count, so Count() rests on this walk.
    ++count;
  }
  // Nothing can fail from here on. The iterator is reset because its old offset could fall in the
  // middle of an entry of the new list.
  entries_ = std::move(raw);
  count_ = count;
  iterator_ = kBeforeFirst;
  return true;
}

}  // namespace morvelta
