#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/http/url.h"

namespace platform::http {
namespace {

bool mapped(const std::string& fileName) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/" + fileName) != std::string::npos) return true;
  }
  return false;
}

// This test's program links no libcurl: the first URL parsed brings it in, and what it parses
// comes from the library.
TEST(CurlLoading, TheLibraryIsOpenedByTheFirstURLParsed) {
  EXPECT_FALSE(mapped("libcurl.so.4"));
  const auto url = parseUrl("HTTPS://Example.COM:8443/a/b?c=d");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "c=d");
  EXPECT_TRUE(mapped("libcurl.so.4"));
}

}  // namespace
}  // namespace platform::http
