#pragma once

// The address book's records and the kinds of its answers.
//
//   TActionEnum     what a pending request asked for
//   TBookMessages   the service's answer to it, in the order TKXCore::OnBookResult delivers
//                   them (bmDatabaseError also for the engine's generic failure)
//   TBookUser       one user of a list the service sent
//   TBookPending    an add or delete the user asked for, until its answer comes

#include <QString>
#include <cstdint>
#include <string>

namespace brisvane {

enum TActionEnum : uint8_t { aeNone = 0, aeAdd = 1, aeDelete = 2 };

enum TBookMessages : uint8_t {
  bmDone = 0,
  bmNotFound = 1,
  bmNotValid = 2,
  bmAlreadyExists = 3,
  bmDatabaseError = 4,
};

// Record fields are cut to these, never inside a UTF-8 sequence (or a UTF-16 pair).
inline constexpr size_t kMaxBookIdBytes = 255;
inline constexpr qsizetype kMaxBookNameChars = 255;
inline constexpr size_t kMaxBookTimeBytes = 32;

struct TBookUser {
  std::string id;
  QString display_name;
  std::string third;  // the call id in most lists
  std::string time;   // history lists: 32 hexadecimal digits, else ""
  int32_t status = 0;
};

struct TBookPending {
  QString Name;     // what the user sees in the answer: the address or the display name
  std::string key;  // the user id (deletions)
  TActionEnum Action = aeNone;
  int32_t request_id = 0;
};

}  // namespace brisvane
