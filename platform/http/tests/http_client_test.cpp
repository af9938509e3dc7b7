#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include "platform/http/testing/local_http_server.h"

namespace platform::http {
namespace {

using testing::LocalHttpServer;
using testing::ServedRequest;
using testing::ServedResponse;

TEST(HttpClient, FetchesBodyStatusAndHeaders) {
  LocalHttpServer server([](const ServedRequest& request) {
    ServedResponse response;
    response.status = request.target == "/missing" ? 404 : 200;
    response.headers = {{"ETag", "\"abc\""}};
    response.body = "hello";
    return response;
  });
  HttpClient client;
  HttpRequest request;
  request.url = server.baseUrl() + "/file";
  request.headers.add("Range", "bytes=2-");
  auto result = client.fetch(request);
  ASSERT_TRUE(result) << result.error().description;
  EXPECT_EQ(result->first.status, 200);
  EXPECT_EQ(result->first.headers.value("etag"), "\"abc\"");
  EXPECT_EQ(result->first.expectedContentLength, 5);
  EXPECT_EQ(result->second, "hello");
  EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=2-");
  request.url = server.baseUrl() + "/missing";
  EXPECT_EQ(client.fetch(request)->first.status, 404);
}

TEST(HttpClient, TokenOnlyForItsOriginAndDroppedOnCrossOriginRedirect) {
  LocalHttpServer other([](const ServedRequest&) { return ServedResponse{200, {}, "other", {}}; });
  const std::string otherUrl = other.baseUrl() + "/landing";
  LocalHttpServer registry([&](const ServedRequest& request) {
    if (request.target == "/away") return ServedResponse{302, {{"Location", otherUrl}}, "", {}};
    if (request.target == "/here") return ServedResponse{302, {{"Location", "/final"}}, "", {}};
    return ServedResponse{200, {}, "registry", {}};
  });
  HttpClient client;
  HttpRequest request;
  request.bearerToken = "secret-token";
  request.tokenOrigin = parseUrl(registry.baseUrl())->origin();
  request.headers.add("Authorization", "Bearer smuggled");

  request.url = registry.baseUrl() + "/here";
  auto same = client.fetch(request);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->second, "registry");
  EXPECT_EQ(same->first.url, registry.baseUrl() + "/final");
  ASSERT_EQ(registry.requests().size(), 2u);
  EXPECT_EQ(registry.requests()[1].header("Authorization"), "Bearer secret-token");

  request.url = registry.baseUrl() + "/away";
  auto away = client.fetch(request);
  ASSERT_TRUE(away);
  EXPECT_EQ(away->second, "other");
  EXPECT_EQ(registry.requests()[2].header("Authorization"), "Bearer secret-token");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization"));

  request.url = otherUrl;
  ASSERT_TRUE(client.fetch(request));
  EXPECT_FALSE(other.requests()[1].header("Authorization"));
}

TEST(HttpClient, RefusesPlainHttpOffLoopbackAndRedirectLoops) {
  HttpClient client;
  HttpRequest request;
  request.url = "http://hub.example.invalid/file";
  auto refused = client.fetch(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, HttpErrorCode::insecureConnectionRefused);

  LocalHttpServer looping([](const ServedRequest&) { return ServedResponse{302, {{"Location", "/again"}}, "", {}}; });
  request.url = looping.baseUrl() + "/start";
  auto loop = client.fetch(request);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().code, HttpErrorCode::httpTooManyRedirects);
  EXPECT_EQ(looping.requestCount(), 11u);

  request.url = "ftp://127.0.0.1/file";
  EXPECT_EQ(client.fetch(request).error().code, HttpErrorCode::unsupportedURL);
}

TEST(HttpClient, CutConnectionAndCancellation) {
  LocalHttpServer server([](const ServedRequest&) {
    ServedResponse response;
    response.body = std::string(100000, 'x');
    response.cutAfter = 1000;
    return response;
  });
  HttpClient client;
  HttpRequest request;
  request.url = server.baseUrl() + "/big";
  std::size_t received = 0;
  HttpClient::Handlers handlers;
  handlers.onData = [&](const char*, std::size_t size) {
    received += size;
    return true;
  };
  auto cut = client.stream(request, handlers);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, HttpErrorCode::networkConnectionLost);
  EXPECT_EQ(received, 1000u);

  handlers.onData = [](const char*, std::size_t) { return false; };
  EXPECT_EQ(client.stream(request, handlers).error().code, HttpErrorCode::cancelled);

  CancellationSource source;
  source.cancel();
  EXPECT_EQ(client.fetch(request, source.token()).error().code, HttpErrorCode::cancelled);
}

TEST(HttpClient, ConnectionRefusedIsCannotConnect) {
  int port = 0;
  {
    LocalHttpServer closed([](const ServedRequest&) { return ServedResponse{}; }, 0);
    port = closed.port();
  }
  HttpClient client;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  EXPECT_EQ(client.fetch(request).error().code, HttpErrorCode::cannotConnectToHost);
}

TEST(ProxySettings, PicksTheProxyOfTheScheme) {
  ProxySettings proxies;
  proxies.https = ProxySettings::Proxy{"secure.proxy", 3129};
  EXPECT_EQ(proxies.proxyFor(*parseUrl("https://hub.example.org/x")), "secure.proxy:3129");
  EXPECT_EQ(proxies.proxyFor(*parseUrl("http://127.0.0.1/x")), "");
}

}  // namespace
}  // namespace platform::http
