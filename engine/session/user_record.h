#pragma once

// One user as the user-list cache knows it, or as one entry of a list body reads. Texts are
// cut to kMaxUserTextBytes on a character boundary when they are taken from a body. A plain
// value; its owner's thread.

#include <cstdint>
#include <string>

#include "engine/session/presence_constants.h"

namespace morvelta {

struct UserRecord {
  std::string user_name;
  std::string display_name;
  std::string call_id;
  std::string time_text;
  std::string company;
  std::string phone;
  std::string first_name;
  std::string last_name;
  int32_t presence = kPresenceOffline;
  int32_t list_kind = 0;  // the list a user without call id was last listed in
  int32_t detail_level = kDetailNeverAsked;
  int32_t conference_status = 0;
  uint32_t merge_flags = 0;  // kMerge*: what a merge into the known record may take
};

}  // namespace morvelta
