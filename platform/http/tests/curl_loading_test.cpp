#include <gtest/gtest.h>

#include <string>

#include "platform/http/url.h"
#include "platform/testing/support/process_maps.h"

namespace platform::http {
namespace {

using platform::testing::isMapped;

// This test's program links no libcurl: the first URL parsed brings it in, and what it parses
// comes from the library.
TEST(CurlLoading, TheLibraryIsOpenedByTheFirstURLParsed) {
  EXPECT_FALSE(isMapped("libcurl.so.4"));
  const auto url = parseUrl("HTTPS://Example.COM:8443/a/b?c=d");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "c=d");
  EXPECT_TRUE(isMapped("libcurl.so.4"));
}

}  // namespace
}  // namespace platform::http
