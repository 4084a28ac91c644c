/*
 * Checks what remains in a store after a RegTransaction ends with Commit and after it ends without
 * one. The tests make their changes inside a block, so that leaving it runs the transaction's
 * destructor, and look at the store afterwards. The fixture's root handle is opened before the
 * transaction and lists the surviving keys, while raw SQL counts rows over a separate connection.
 */
#include <gtest/gtest.h>

#include "platform/registry/reg_key.h"
#include "tests/platform/registry/temp_store.h"

namespace kx {
namespace {

using ::testing::ElementsAre;
using testing::TempStoreTest;

class RegTransactionTest : public TempStoreTest {
 protected:
  // The base SetUp must come first, since it makes the folder in which OpenFile puts the store.
  // The value "before" is what a rollback has to bring back.
  void SetUp() override {
    TempStoreTest::SetUp();
    file_ = OpenFile();
    ASSERT_NE(file_, nullptr);
    root_ = MustOpen(file_, "");
    RegKey existing = MustOpen(file_, "existing");
    ASSERT_EQ(existing.SetValue("v", kRegSz, Bytes("before")), RegStatus::kOk);
  }

  // Several kinds of change: creation of a path, values, a rename, a delete.
  void ChangeEverything() {
    RegKey key = MustOpen(file_, "a\\b\\c");
    ASSERT_EQ(key.SetValue("v", kRegSz, Bytes("x")), RegStatus::kOk);
    RegKey existing = MustOpen(file_, "existing");
    ASSERT_EQ(existing.SetValue("v", kRegSz, Bytes("after")), RegStatus::kOk);
    ASSERT_EQ(root_.RenameSubKey("a", "renamed"), RegStatus::kOk);
    ASSERT_EQ(existing.DeleteValue("v"), RegStatus::kOk);
  }

  std::shared_ptr<RegistryFile> file_;
  RegKey root_;
};

TEST_F(RegTransactionTest, RollbackLeavesNothingHalfWritten) {
  {
    RegTransaction transaction(*file_);
    ASSERT_TRUE(transaction.ok());
    ChangeEverything();
  }
  EXPECT_THAT(SubKeys(root_), ElementsAre("existing"));
  RegValue value;
  ASSERT_EQ(MustOpen(file_, "existing").QueryValue("v", &value), RegStatus::kOk);
  EXPECT_EQ(Text(value.data), "before");
  // The two rows are the root key and "existing"; any row left from a\b\c would raise the count.
  EXPECT_EQ(RawQuery(file_->path(), "SELECT count(*) FROM key"), 2);
}

TEST_F(RegTransactionTest, CommitKeepsEverything) {
  {
    RegTransaction transaction(*file_);
    ASSERT_TRUE(transaction.ok());
    ChangeEverything();
    ASSERT_EQ(transaction.Commit(), RegStatus::kOk);
    EXPECT_EQ(transaction.Commit(), RegStatus::kIoError);  // once only
  }
  EXPECT_THAT(SubKeys(root_), ElementsAre("existing", "renamed"));
  RegValue value;
  EXPECT_EQ(MustOpen(file_, "existing").QueryValue("v", &value), RegStatus::kNotFound);
  // The one value left is "x" on the key now reached as renamed\b\c, because ChangeEverything
  // deletes the value of "existing".
  EXPECT_EQ(RawQuery(file_->path(), "SELECT count(*) FROM val"), 1);
}

TEST_F(RegTransactionTest, FailedStepInsideKeepsEarlierWorkOfTheTransaction) {
  {
    RegTransaction transaction(*file_);
    MustOpen(file_, "first");
    // Fails after its own savepoint; the outer transaction goes on.
    EXPECT_EQ(root_.RenameSubKey("missing", "x"), RegStatus::kNotFound);
    RegKey bad;
    // The first path component is fine and only the 300-character one is refused. The final key
    // list has no "ok", so a failed Open must not leave the start of its path behind.
    EXPECT_EQ(RegKey::Open(file_, "ok\\" + std::string(300, 'x'), false, true, &bad),
              RegStatus::kInvalidName);
    MustOpen(file_, "second");
    ASSERT_EQ(transaction.Commit(), RegStatus::kOk);
  }
  EXPECT_THAT(SubKeys(root_), ElementsAre("existing", "first", "second"));
}

TEST_F(RegTransactionTest, NestedTransactionRollsBackOnlyItsOwnPart) {
  {
    RegTransaction outer(*file_);
    MustOpen(file_, "outer");
    {
      RegTransaction inner(*file_);
      ASSERT_TRUE(inner.ok());
      MustOpen(file_, "inner");
    }
    // The inner transaction has ended without Commit by now, and the outer one must still be able
    // to commit its own key.
    ASSERT_EQ(outer.Commit(), RegStatus::kOk);
  }
  EXPECT_THAT(SubKeys(root_), ElementsAre("existing", "outer"));
}

}  // namespace
}  // namespace kx
