/*
 * Converts a counterparty record to and from JSON through one field table.
 */
#include "library/model/counterparty_meta.h"

#include "library/model/json_fields.h"

namespace ostrel {
namespace {

using json_fields::field;

// Both directions share these keys. The date coding concerns `updatedAt`, so a record has to be
// decoded with the coding it was encoded with.
constexpr auto kCounterpartyFields = std::tuple{
    field("name", &CounterpartyMeta::name),
    field("source", &CounterpartyMeta::source),
    field("confidence", &CounterpartyMeta::confidence),
    field("updatedAt", &CounterpartyMeta::updatedAt),
};

}  // namespace

platform::json::Json CounterpartyMeta::toJson(DateCoding dates) const {
  return json_fields::encode(*this, kCounterpartyFields, dates);
}

platform::Result<CounterpartyMeta, platform::json::DecodingError> CounterpartyMeta::fromJson(
    const platform::json::Json& object, DateCoding dates) {
  return json_fields::decode<CounterpartyMeta>(object, "CounterpartyMeta", kCounterpartyFields, dates);
}

}  // namespace ostrel
