#pragma once

#include <QUrlQuery>

#include <map>
#include <string>

#include "platform/testing/support/temporary_directory.h"
#include "platform/web/testing/fake_http_server.h"

namespace ostrel::testing {

using platform::web::testing::FakeHttpServer;
using platform::web::testing::FakeReply;
using platform::web::testing::RecordedRequest;

// The backend on 127.0.0.1 under the base path "/x", with the process pointed at it
// through OSTREL_BACKEND_BASE_URL for the object's lifetime.
class FakeBackend : public FakeHttpServer {
 public:
  FakeBackend() : env_("OSTREL_BACKEND_BASE_URL", url("/x").toString().toUtf8().constData()) {}

  // The sign-in page: redirects to our scheme with `session` and the request's `state`.
  static FakeReply signInRedirect(const RecordedRequest& request, const QString& session) {
    QUrlQuery query;
    query.addQueryItem("session", session);
    if (request.query.hasQueryItem("state")) query.addQueryItem("state", request.query.queryItemValue("state"));
    QUrl callback("ostrelrecorder://auth");
    callback.setQuery(query);
    FakeReply reply;
    reply.status = 302;
    reply.headers = {{"Location", callback.toEncoded()}};
    return reply;
  }

  static std::string bearer(const RecordedRequest& request) {
    return request.header("Authorization").value_or(QByteArray()).toStdString();
  }

 private:
  platform::testing::ScopedEnv env_;
};

}  // namespace ostrel::testing
