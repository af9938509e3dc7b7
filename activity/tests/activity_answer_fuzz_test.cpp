#include <gtest/gtest.h>

#include "activity/activity_upload.h"
#include "activity/content_sampler.h"
#include "platform/json/json_limits.h"
#include "platform/json/json_writer.h"
#include "platform/testing/support/fuzz_cases.h"

namespace ostrel {
namespace {

// The body of a refused upload becomes the failure the health report keeps and sends: its
// message is cut to 300 characters and must read back from the report's file.
TEST(ActivityAnswerFuzz, ARefusedUploadsBodyGivesAFailureThatIsWrittenAndReadAgain) {
  platform::testing::runFuzzCases(
      "activity upload refusal", {R"({"message":"日付が不正です"})", R"({"error":"too_large","message":7})"}, 1500,
      0x61637476, [](const std::string& body) {
        for (std::optional<int> status : {std::optional<int>(400), std::optional<int>(413), std::optional<int>(500),
                                          std::optional<int>()}) {
          platform::web::UrlResponse response;
          response.status = status;
          response.body = QByteArray(body.data(), qsizetype(body.size()));
          int unauthorized = 0;
          ActivitySendResult result = BackendActivityClient::acceptance(response, [&] { ++unauthorized; });
          ASSERT_FALSE(result.hasValue());
          EXPECT_EQ(unauthorized, 0);
          const auto* refusal = std::get_if<ActivityUploadError>(&result.error());
          ASSERT_NE(refusal, nullptr);
          if (refusal->message) {
            EXPECT_FALSE(refusal->message->empty());
            EXPECT_EQ(prefixCharacters(*refusal->message, 300), *refusal->message);
          }
          const ActivityUploadFailure failure = ActivityUploadFailure::make(platform::Date(), result.error());
          auto written = platform::json::JsonWriter().write(failure.toJson());
          ASSERT_TRUE(written);
          EXPECT_EQ(ActivityUploadFailure::fromJson(platform::json::parseValue(*written)), failure)
              << body.substr(0, 300);
        }
      });
}

}  // namespace
}  // namespace ostrel
