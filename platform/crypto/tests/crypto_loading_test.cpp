#include <gtest/gtest.h>

#include "platform/crypto/sha256.h"
#include "platform/testing/support/process_maps.h"

namespace platform::crypto {
namespace {

using platform::testing::isMapped;

// This test's program links no libcrypto: the first digest brings it in, and the digest is
// the library's.
TEST(CryptoLoading, TheLibraryIsOpenedByTheFirstDigest) {
  EXPECT_FALSE(isMapped("libcrypto.so.3"));
  EXPECT_EQ(Sha256::hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(isMapped("libcrypto.so.3"));
}

}  // namespace
}  // namespace platform::crypto
