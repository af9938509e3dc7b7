/*
 * Checks how summaries and the meeting details sent with them are read, limited and written. The
 * cases cover style names, the JSON form of a summary, the event that ends a summarize call, the
 * meeting info derived from a recording's metadata, and the cleaning of counterparty names.
 * Several use text sitting exactly on a length limit, so a change in how length is counted shows
 * up here.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/summary_model.h"
#include "library/model/recording_meta.h"
#include "platform/json/json_dates.h"
#include "platform/json/json_writer.h"

namespace ostrel {
namespace {

using platform::json::Json;

TEST(SummaryModel, StylesReadOnlyTheirExactRawValues) {
  EXPECT_EQ(summaryStyleFromRaw("minutes"), SummaryStyle::minutes);
  EXPECT_EQ(summaryStyleFromRaw("followup"), SummaryStyle::followup);
  // Neither case folding nor trimming is applied.
  EXPECT_FALSE(summaryStyleFromRaw("Minutes"));
  EXPECT_FALSE(summaryStyleFromRaw(" minutes"));
  EXPECT_EQ(rawValue(SummaryStyle::success), "success");
}

TEST(SummaryModel, SummaryJsonCounterpartyReadsAndWritesBack) {
  struct Case {
    const char* json;
    // No value means that the key was missing or held something other than text or null, and
    // nothing is written back. absent() means that null or a blank name was given, which is
    // written back as null.
    std::optional<CounterpartyDecision> decision;
    const char* written;
  } cases[] = {
      {R"({"markdown":"m","counterparty":null})", CounterpartyDecision::absent(),
       "{\n  \"counterparty\" : null,\n  \"markdown\" : \"m\"\n}"},
      {R"({"markdown":"m","counterparty":"   "})", CounterpartyDecision::absent(),
       "{\n  \"counterparty\" : null,\n  \"markdown\" : \"m\"\n}"},
      {R"({"markdown":"m","counterparty":" 株式会社A\n"})", CounterpartyDecision::named("株式会社A"),
       "{\n  \"counterparty\" : \"株式会社A\",\n  \"markdown\" : \"m\"\n}"},
      {R"({"markdown":"m","counterparty":3})", std::nullopt, "{\n  \"markdown\" : \"m\"\n}"},
      {R"({"markdown":"m"})", std::nullopt, "{\n  \"markdown\" : \"m\"\n}"},
  };
  for (const Case& c : cases) {
    auto summary = RecordingSummary::fromJson(Json::parse(c.json));
    ASSERT_TRUE(summary) << c.json;
    EXPECT_EQ(summary->counterparty, c.decision) << c.json;
    EXPECT_EQ(platform::json::JsonWriter().write(summary->toJson()).value(), c.written) << c.json;
  }
  RecordingSummary full{"m", "T", "minutes", "model-x", CounterpartyDecision::named("B")};
  // Keys come out in alphabetical order, not in the order of the fields.
  EXPECT_EQ(platform::json::JsonWriter().write(full.toJson()).value(),
            "{\n  \"counterparty\" : \"B\",\n  \"markdown\" : \"m\",\n  \"model\" : \"model-x\",\n  \"style\" : "
            "\"minutes\",\n  \"title\" : \"T\"\n}");
  EXPECT_FALSE(RecordingSummary::fromJson(Json::parse(R"({"title":"t"})")));
  // A title of the wrong type fails the whole summary, whereas a counterparty of the wrong type is
  // merely dropped.
  EXPECT_FALSE(RecordingSummary::fromJson(Json::parse(R"({"markdown":"m","title":1})")));
}

TEST(SummaryModel, TheDoneEvent) {
  // The unknown key "extra" does not stop the event from being read.
  auto done = decodeSummarizeDoneEvent(
      R"({"summary":{"markdown":"# M","title":"T","counterparty":null},"model":"x","usage":{"inputTokens":3},"reused":false,"extra":1})");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->markdown, "# M");
  EXPECT_EQ(done->title, "T");
  EXPECT_EQ(done->model, "x");
  EXPECT_EQ(done->counterparty, CounterpartyDecision::absent());
  EXPECT_FALSE(done->style);
  // Empty markdown is accepted, missing markdown is not. "reused" may be left out as here, but a
  // value of the wrong type fails the event.
  EXPECT_TRUE(decodeSummarizeDoneEvent(R"({"summary":{"markdown":""}})"));
  EXPECT_FALSE(decodeSummarizeDoneEvent(R"({"summary":{"title":"T"}})"));
  EXPECT_FALSE(decodeSummarizeDoneEvent(R"({"summary":{"markdown":"m"},"reused":"yes"})"));
  EXPECT_FALSE(decodeSummarizeDoneEvent("not json"));
}

RecordingMeta metaWith(std::optional<RecordingTitleSource> source, std::string title,
                       std::optional<std::vector<std::string>> attendees = std::nullopt) {
  RecordingMeta meta;
  meta.id = "20250602-140500-ABCD";
  meta.createdAt = *platform::json::parseIso8601("2025-06-02T05:05:00Z");
  meta.titleSource = source;
  meta.title = std::move(title);
  meta.attendeeNames = std::move(attendees);
  return meta;
}

TEST(SummaryModel, MeetingInfoFromMeta) {
  using S = RecordingTitleSource;
  // A default title, or one without a known source, is not passed on as a meeting title.
  EXPECT_FALSE(summaryMeetingInfo(metaWith(S::default_, "会議")).title);
  EXPECT_FALSE(summaryMeetingInfo(metaWith(std::nullopt, "会議")).title);
  EXPECT_FALSE(summaryMeetingInfo(metaWith(S::user, "   ")).title);
  EXPECT_EQ(summaryMeetingInfo(metaWith(S::calendar, " 定例 ")).title, "定例");

  std::string japanese;
  for (int i = 0; i < 250; ++i) japanese += "議";
  // 200 of the 250 characters stay, at three UTF-8 bytes each, so the limit does not count bytes.
  EXPECT_EQ(summaryMeetingInfo(metaWith(S::meet, japanese)).title, japanese.substr(0, 200 * 3));
  std::string ascii(199, 'a');
  // The limit counts UTF-16 units: the emoji takes two, 199 + 2 is over 200, and it is dropped
  // whole rather than split.
  EXPECT_EQ(summaryMeetingInfo(metaWith(S::user, ascii + "😀")).title, ascii);

  std::vector<std::string> names = {" A ", "", "  "};
  for (int i = 0; i < 60; ++i) names.push_back("N" + std::to_string(i));
  auto info = summaryMeetingInfo(metaWith(S::user, "t", names));
  ASSERT_TRUE(info.attendees);
  EXPECT_EQ(info.attendees->size(), 50u);
  EXPECT_EQ(info.attendees->front(), "A");
  // The two blank names do not count: "A" plus N0 to N48 makes 50.
  EXPECT_EQ(info.attendees->back(), "N48");
  // With only blank names the list is missing rather than empty.
  EXPECT_FALSE(summaryMeetingInfo(metaWith(S::user, "t", std::vector<std::string>{"", " "})).attendees);

  SummaryMeetingInfo other = info;
  // Moving the start by a minute must not make the two differ.
  other.startedAt = other.startedAt.addingSeconds(60);
  EXPECT_TRUE(sameTitleAndAttendees(info, other));
  other.attendees.reset();
  EXPECT_FALSE(sameTitleAndAttendees(info, other));
}

TEST(SummaryModel, TheWireStartTimeCarriesTheLocalOffset) {
  SummaryMeetingInfo info{*platform::json::parseIso8601("2025-06-02T05:05:00Z"), std::nullopt, std::nullopt};
  EXPECT_EQ(summaryMeetingInfoWire(info, QTimeZone("Asia/Tokyo")).dump(), R"({"startedAt":"2025-06-02T14:05:00+09:00"})");
  EXPECT_EQ(summaryMeetingInfoWire(info, QTimeZone("UTC"))["startedAt"], "2025-06-02T05:05:00Z");
  // Newfoundland is 2 h 30 min behind UTC in June, so 05:05 becomes 02:35; this covers an offset
  // that is not whole hours.
  EXPECT_EQ(summaryMeetingInfoWire(info, QTimeZone("America/St_Johns"))["startedAt"], "2025-06-02T02:35:00-02:30");
}

TEST(SummaryModel, CounterpartyNamesAreNormalised) {
  // The ideographic space U+3000 is trimmed like ASCII whitespace, and inner runs shrink to one
  // space.
  EXPECT_EQ(normalizedCounterpartyName(" \tAcme \n  Corp\u3000 "), "Acme Corp");
  EXPECT_FALSE(normalizedCounterpartyName(" \n\t "));
  std::string seventy(70, 'x');
  EXPECT_EQ(normalizedCounterpartyName(seventy), std::string(64, 'x'));
  std::string cutAfterSpace = std::string(63, 'y') + " zzz";
  // The cut to 64 comes after the trimming, so the space in 64th place stays.
  EXPECT_EQ(normalizedCounterpartyName(cutAfterSpace), std::string(63, 'y') + " ");
  std::string kana;
  for (int i = 0; i < 70; ++i) kana += "ア";
  EXPECT_EQ(normalizedCounterpartyName(kana), kana.substr(0, 64 * 3));

  std::vector<std::string> names = {"Acme  Corp", "Acme Corp", "", "  ", "B"};
  for (int i = 0; i < 300; ++i) names.push_back("C" + std::to_string(i));
  auto kept = normalizedCounterpartyNames(names);
  // Names are compared after cleaning, so both spellings of Acme count once. With "B" that leaves
  // room for 198 more, C0 to C197.
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept[0], "Acme Corp");
  EXPECT_EQ(kept[1], "B");
  EXPECT_EQ(kept.back(), "C197");
}

}  // namespace
}  // namespace ostrel
