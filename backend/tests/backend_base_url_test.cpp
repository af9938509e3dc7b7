/*
 * Checks how the backend's base URL is chosen, vetted and extended. First a text is picked from
 * the sources in order, then baseURLFromOverride() turns it into a URL or falls back to the
 * built-in one, and endpointURL() appends a path. The last test goes through BackendSession, which
 * does this afresh on every access.
 */
#include <gtest/gtest.h>

#include "backend/backend_base_url.h"
#include "backend/backend_session.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::json::Json;

TEST(BackendBaseURL, SourcesAreTriedInOrderAndBlankOnesSkipped) {
  struct Case {
    const char* name;
    BackendBaseURLSources sources;
    std::optional<std::string> expected;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"defaults first", {"https://a.test", "https://b.test", Json("https://c.test")}, "https://a.test"},
      {"white space only is skipped", {" \t\n", "https://b.test", std::nullopt}, "https://b.test"},
      {"trimmed", {std::nullopt, "  https://b.test/p \n", std::nullopt}, "https://b.test/p"},
      {"bundle last", {std::nullopt, "", Json("https://c.test")}, "https://c.test"},
      {"a bundle value that is no string is ignored", {std::nullopt, std::nullopt, Json(42)}, std::nullopt},
      {"an unparsable first source still wins", {"::not a url::", "https://b.test", std::nullopt}, "::not a url::"},
  };
  // Picking looks at blankness alone: the text is trimmed and the first non-blank string wins,
  // even if it is no URL.
  for (const Case& c : cases) EXPECT_EQ(resolveBaseURLText(c.sources), c.expected) << c.name;
}

TEST(BackendBaseURL, OnlyHttpsOrLoopbackHttpOverridesAreTaken) {
  const QUrl fallback = builtInBackendBaseURL();
  ASSERT_EQ(fallback.scheme(), "https");
  struct Case {
    std::optional<std::string> text;
    bool taken;
  } cases[] = {
      {std::nullopt, false},
      {"https://backend.example.com/base", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.1.2.3:9", true},
      {"http://[::1]:9000", true},
      {"http://LocalHost:9000", true},
      {"http://example.com", false},
      {"http://192.168.1.10", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"::not a url::", false},
      {"backend.example.com", false},
  };
  for (const Case& c : cases) {
    QUrl url = baseURLFromOverride(c.text);
    // Both sides go through QUrl, which lower-cases the host, so LocalHost compares equal.
    if (c.taken) EXPECT_EQ(url, QUrl(QString::fromStdString(*c.text))) << *c.text;
    else EXPECT_EQ(url, fallback) << c.text.value_or("(none)");
  }
}

TEST(BackendBaseURL, TheRefusedFirstSourceGivesTheDefaultEvenWhenALaterOneIsGood) {
  // The pick is made before the scheme is vetted, so the refused first text is not replaced by the
  // valid second one.
  auto text = resolveBaseURLText({"http://example.com", "http://127.0.0.1:9", std::nullopt});
  EXPECT_EQ(baseURLFromOverride(text), builtInBackendBaseURL());
}

TEST(BackendBaseURL, EndpointsAreJoinedUnderTheBasePath) {
  // Ordinary relative resolution would replace the last segment and give /api/me; the join has to
  // keep /x, with or without a trailing slash.
  EXPECT_EQ(endpointURL(QUrl("http://127.0.0.1:9/x"), "api/me").toString(), "http://127.0.0.1:9/x/api/me");
  EXPECT_EQ(endpointURL(QUrl("http://127.0.0.1:9/x/"), "api/me").toString(), "http://127.0.0.1:9/x/api/me");
  EXPECT_EQ(endpointURL(QUrl("https://b.test"), "api/calendar/next").toString(), "https://b.test/api/calendar/next");
}

TEST(BackendBaseURL, TheSessionResolvesAtEveryAccess) {
  platform::DefaultsStore standard;
  // The session is given the address of a local object, so the pointer must be cleared again
  // before this test returns.
  BackendSession::setStandardDefaults(&standard);
  {
    platform::testing::ScopedEnv env("OSTREL_BACKEND_BASE_URL", "http://127.0.0.1:5000/env");
    EXPECT_EQ(BackendSession::baseURL(), QUrl("http://127.0.0.1:5000/env"));
    standard.setString("BackendBaseURL", "https://defaults.test/d");
    EXPECT_EQ(BackendSession::baseURL(), QUrl("https://defaults.test/d"));
    // A blank stored value counts as none, so the environment shows through again.
    standard.setString("BackendBaseURL", "   ");
    EXPECT_EQ(BackendSession::baseURL(), QUrl("http://127.0.0.1:5000/env"));
  }
  BackendSession::setStandardDefaults(nullptr);
}

}  // namespace
}  // namespace ostrel
