/*
 * Checks the keyring store against the Secret Service of the running session, except for the last
 * test, which points a child process at a bus that does not exist. Items outlive the process, so
 * the tests clear their accounts before use and again at the end. They share one service name,
 * which makes the account name what separates them.
 */
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "platform/log/log_sinks.h"
#include "platform/secrets/keychain.h"

namespace platform::secrets {
namespace {

constexpr const char* kService = "com.ostrel.recorder.tests";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Counts the items of our schema for one service and account, straight from the
// Secret Service, so that "one item" is checked where it is stored.
int storedItems(const std::string& account) {
  // The store's schema is private to its source file, so this is a second copy. The attribute
  // names must stay the same in both, or the search would find nothing.
  static const SecretSchema kSchema = {
      "com.ostrel.recorder.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GHashTable* attributes = secret_attributes_build(&kSchema, "service", kService, "account", account.c_str(), nullptr);
  GError* error = nullptr;
  // SECRET_SEARCH_ALL matters here: without it the search returns at most one item, and a
  // duplicate would go unnoticed.
  GList* items = secret_service_search_sync(nullptr, &kSchema, attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // No expected count is negative, so the caller's comparison fails as well.
    return -1;
  }
  int count = static_cast<int>(g_list_length(items));
  // The list and a reference to each item belong to the caller, so both are released.
  g_list_free_full(items, g_object_unref);
  return count;
}

TEST(KeychainStore, DeleteThenAddKeepsOneItemWithTheLatestSecret) {
  KeychainStore store;
  const std::string account = "twice";
  // A run that was cut short may have left an item behind.
  store.remove(kService, account);
  EXPECT_FALSE(store.read(kService, account));

  ASSERT_TRUE(store.add(kService, account, bytesOf("first")));
  store.remove(kService, account);
  ASSERT_TRUE(store.add(kService, account, bytesOf("second")));
  EXPECT_EQ(storedItems(account), 1);
  EXPECT_EQ(store.read(kService, account), bytesOf("second"));

  store.remove(kService, account);
  EXPECT_FALSE(store.read(kService, account));
  EXPECT_EQ(storedItems(account), 0);
  store.remove(kService, account);  // nothing left: not an error
}

TEST(KeychainStore, BytesRoundTripExactly) {
  KeychainStore store;
  const std::string account = "bytes";
  const Bytes utf8 = bytesOf("トークン-é-𝄞");
  // Not valid UTF-8, and with a zero in the middle: code that treated the secret as a C string
  // would return two of the four bytes.
  const Bytes invalid = {0xff, 0xfe, 0x00, 0x41};
  for (const Bytes& secret : {utf8, invalid}) {
    store.remove(kService, account);
    ASSERT_TRUE(store.add(kService, account, secret));
    EXPECT_EQ(store.read(kService, account), secret);
  }
  store.remove(kService, account);
}

TEST(KeychainStore, AccountsAreKeptApart) {
  KeychainStore store;
  store.remove(kService, "a");
  store.remove(kService, "b");
  ASSERT_TRUE(store.add(kService, "a", bytesOf("A")));
  // Only "a" exists now, so a lookup that matched on the service alone would wrongly find it.
  EXPECT_FALSE(store.read(kService, "b"));
  // Removing the absent "b" must leave "a" in place, which the next read confirms.
  store.remove(kService, "b");
  EXPECT_EQ(store.read(kService, "a"), bytesOf("A"));
  store.remove(kService, "a");
}

TEST(KeychainStore, AStoreThatGaveUpAnswersEveryCallAsUnreachableAndLeavesTheItem) {
  KeychainStore store;
  const std::string account = "given-up";
  store.remove(kService, account);
  ASSERT_TRUE(store.add(kService, account, bytesOf("kept")));
  // From here on this object can neither read nor change the keyring, so a second store is needed
  // to look at the item.
  store.giveUp();
  EXPECT_FALSE(store.read(kService, account));
  store.remove(kService, account);
  EXPECT_FALSE(store.add(kService, account, bytesOf("new")));
  KeychainStore fresh;
  // Finding "kept" shows that neither the remove nor the add after giving up reached the keyring.
  EXPECT_EQ(fresh.read(kService, account), bytesOf("kept"));
  fresh.remove(kService, account);
}

// In a fresh process whose session bus cannot be reached, so that every call fails.
TEST(KeychainStoreDeathTest, AFailureIsLoggedWithItsReasonButNotTheSecret) {
  // This style starts the test binary anew for the child, so no bus connection made by earlier
  // tests is inherited and the changed address takes effect.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if both calls failed, exactly two messages were logged and none
  // holds the secret. The pattern then checks their wording and order, and that a reason follows
  // each colon.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus", 1);
        auto capture = std::make_shared<log::CaptureSink>();
        log::ScopedSink scoped(capture);
        KeychainStore store;
        bool added = store.add(kService, "unreachable", bytesOf("do-not-log-me"));
        bool read = store.read(kService, "unreachable").has_value();
        bool leaked = false;
        for (const std::string& message : capture->messages()) {
          leaked = leaked || message.find("do-not-log-me") != std::string::npos;
          // The pattern is matched against the child's stderr, so the captured messages are
          // printed there, with brackets to mark where each one ends.
          std::fprintf(stderr, "[%s]\n", message.c_str());
        }
        std::fflush(stderr);
        std::_Exit(added || read || leaked || capture->messages().size() != 2 ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "\\[cannot store the keyring item com\\.ostrel\\.recorder\\.tests/unreachable: [^]]+\\]\n"
      "\\[cannot read the keyring item com\\.ostrel\\.recorder\\.tests/unreachable: [^]]+\\]");
}

}  // namespace
}  // namespace platform::secrets
