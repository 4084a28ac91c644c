#pragma once

// FakeBooks: an IBooks whose user fields a test sets and whose events it raises; ClearLists
// is noted in the shared call log.

#include <QString>
#include <map>
#include <string>
#include <tuple>

#include "client/components/books/ibooks.h"
#include "tests/client/support/call_log.h"

namespace brisvane::testing {

class FakeBooks final : public IBooks {
 public:
  explicit FakeBooks(CallLog& log) : log_(log) {}

  // (id, field, list) -> the field's text.
  std::map<std::tuple<std::string, int, int>, QString> fields;

  QString GetUserField(const std::string& id, int field, int list) const override {
    const auto it = fields.find({id, field, list});
    return it == fields.end() ? QString() : it->second;
  }
  void ClearLists() override { log_.Add("ClearLists"); }
  void SetOnUserList(TUserListNotify handler) override { on_list = std::move(handler); }
  void SetOnBookNotify(TBookNotify2 handler) override { on_book = std::move(handler); }
  void SetOnStatusNotify(TStatusNotifyHandler handler) override { on_status = std::move(handler); }

  TUserListNotify on_list;
  TBookNotify2 on_book;
  TStatusNotifyHandler on_status;

 private:
  CallLog& log_;
};

}  // namespace brisvane::testing
