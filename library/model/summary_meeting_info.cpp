/*
 * Encodes and decodes the meeting information through one table that ties each JSON key to its
 * member, so both directions use the same keys.
 */
#include "library/model/summary_meeting_info.h"

#include "library/model/json_fields.h"

namespace ostrel {
namespace {

using json_fields::field;

// A member without a row here is neither written nor read.
constexpr auto kSummaryMeetingInfoFields = std::tuple{
    field("startedAt", &SummaryMeetingInfo::startedAt),
    field("title", &SummaryMeetingInfo::title),
    field("attendees", &SummaryMeetingInfo::attendees),
};

}  // namespace

platform::json::Json SummaryMeetingInfo::toJson(DateCoding dates) const {
  return json_fields::encode(*this, kSummaryMeetingInfoFields, dates);
}

platform::Result<SummaryMeetingInfo, platform::json::DecodingError> SummaryMeetingInfo::fromJson(
    const platform::json::Json& object, DateCoding dates) {
  return json_fields::decode<SummaryMeetingInfo>(object, "SummaryMeetingInfo", kSummaryMeetingInfoFields, dates);
}

}  // namespace ostrel
