/*
 * Converts DrivePublishState to and from a JSON object by handing one constexpr field table to the
 * shared encode and decode templates, so both directions agree on the keys.
 */
#include "library/model/drive_publish_state.h"

#include "library/model/json_fields.h"

namespace ostrel {
namespace {

using json_fields::field;

// Only `held` names a fallback: an object without that key reads as false, while one without
// "state" fails to decode.
constexpr auto kDrivePublishFields = std::tuple{
    field("state", &DrivePublishState::state),
    field("publishAfter", &DrivePublishState::publishAfter),
    field("held", &DrivePublishState::held, false),
    field("documentURL", &DrivePublishState::documentURL),
    field("lastFailure", &DrivePublishState::lastFailure),
};

}  // namespace

platform::json::Json DrivePublishState::toJson(DateCoding dates) const {
  return json_fields::encode(*this, kDrivePublishFields, dates);
}

platform::Result<DrivePublishState, platform::json::DecodingError> DrivePublishState::fromJson(
    const platform::json::Json& object, DateCoding dates) {
  return json_fields::decode<DrivePublishState>(object, "DrivePublishState", kDrivePublishFields, dates);
}

}  // namespace ostrel
