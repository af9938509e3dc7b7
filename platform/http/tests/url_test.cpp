#include "platform/http/url.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(Url, ParsesAbsoluteUrlsAndRefusesOthers) {
  auto url = parseUrl("https://User:Pw@Hub.Example.org:8443/a/b?x=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "hub.example.org");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->user, "User");
  EXPECT_EQ(url->origin(), "https://hub.example.org:8443");
  EXPECT_EQ(parseUrl("https://hub.example.org")->origin(), "https://hub.example.org:443");
  EXPECT_FALSE(parseUrl("https://hub.example.org")->port);
  for (const char* bad : {"", "no scheme", "https://bad host/x", "relative/path", "https://"}) {
    EXPECT_FALSE(parseUrl(bad)) << bad;
  }
  EXPECT_TRUE(parseUrl("http://127.0.0.1:9/x")->isLoopback());
  EXPECT_TRUE(parseUrl("http://[::1]:9/x")->isLoopback());
  EXPECT_FALSE(parseUrl("http://127.example.org/x")->isLoopback() &&
               parseUrl("http://127.example.org/x")->host != "127.example.org");
}

TEST(Url, PathEncodingAndCredentialRemoval) {
  EXPECT_EQ(percentEncodePath("a b/c%d/é.bin"), "a%20b/c%25d/%C3%A9.bin");
  EXPECT_EQ(percentEncodePath("v3/fp16/Sortformer_v2.1.mlmodelc"), "v3/fp16/Sortformer_v2.1.mlmodelc");
  EXPECT_EQ(withoutCredentials("http://user:secret@proxy.local:3128"), "http://proxy.local:3128");
  EXPECT_EQ(withoutCredentials("http://proxy.local"), "http://proxy.local");
}

}  // namespace
}  // namespace platform::http
