/*
 * Checks that saving a session token replaces the stored one, that deleting works whether or not
 * an item exists, and that bytes which are not UTF-8 are refused on reading and on saving. The
 * first test leaves nothing behind in the keyring it runs against.
 */
#include <gtest/gtest.h>

#include "backend/session_token_store.h"

namespace ostrel {
namespace {

using platform::secrets::Bytes;

// Against the user's Secret Service (the unlocked test keyring).
TEST(SessionTokenStore, TheKeyringHoldsOneItemAndGivesTheTokenBack) {
  platform::secrets::KeychainStore keychain;
  deleteSessionToken(keychain);
  EXPECT_FALSE(readSessionToken(keychain));
  deleteSessionToken(keychain);  // nothing stored: no effect

  ASSERT_TRUE(saveSessionToken(keychain, "first"));
  ASSERT_TRUE(saveSessionToken(keychain, "二つ目-トークン-é"));
  EXPECT_EQ(readSessionToken(keychain), "二つ目-トークン-é");
  keychain.remove(kSessionTokenService, kSessionTokenAccount);  // would leave a second item if there were one
  EXPECT_FALSE(readSessionToken(keychain));

  ASSERT_TRUE(saveSessionToken(keychain, "t"));
  deleteSessionToken(keychain);
  EXPECT_FALSE(readSessionToken(keychain));
}

TEST(SessionTokenStore, BytesThatAreNotUtf8ReadAsNoToken) {
  platform::secrets::InMemoryKeychain keychain;
  // 0xc3 opens a two-byte sequence that 0x28 cannot continue. The item is added directly because
  // saveSessionToken() refuses such text.
  ASSERT_TRUE(keychain.add(kSessionTokenService, kSessionTokenAccount, Bytes{0xc3, 0x28}));
  EXPECT_FALSE(readSessionToken(keychain));
  EXPECT_FALSE(saveSessionToken(keychain, std::string("\xff", 1)));
}

TEST(SessionTokenStore, AFailedAddLeavesNoItem) {
  platform::secrets::InMemoryKeychain keychain;
  ASSERT_TRUE(saveSessionToken(keychain, "old"));
  keychain.failAdds(true);
  EXPECT_FALSE(saveSessionToken(keychain, "new"));
  // Zero, not one: the old token goes too when its replacement cannot be added.
  EXPECT_EQ(keychain.itemCount(), 0u);
}

}  // namespace
}  // namespace ostrel
