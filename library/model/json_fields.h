/*
 * Turns records into JSON objects and back from a compile-time list of key and member-pointer
 * pairs. `encode` and `decode` walk the tuple with a fold, `writeField` and `readField` decide
 * what an absent value means, and a `Coding` specialization chosen by the member's type converts
 * the value itself. Nested records and lists of records recurse through `encodeRecord` and
 * `decodeRecord`, which carry the date coding down. Failures travel back as a DecodingError that
 * stops the walk.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "library/model/date_coding.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

namespace json_fields {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;

Json encodeDate(platform::Date date, DateCoding coding);
platform::Result<platform::Date, DecodingError> readDate(const ObjectReader& reader, const std::string& key,
                                                         DateCoding coding);

// ---- A record's fields, described once for both directions.
//
// A record lists its members with their keys in one tuple of `field(...)`s; `encode` writes
// them and `decode` reads them back in the list's order, so that no key is spelled twice.
// An optional member is left out when absent and reads as absent when missing or null; any
// other member is required, unless its field names the value a missing key reads as.

template <typename Record, typename Value>
struct Field {
  // Kept as a bare pointer, so the text must outlive the field; a string literal does.
  const char* key;
  Value Record::*member;
};

template <typename Record, typename Value>
struct FieldOr {
  const char* key;
  Value Record::*member;
  // Used by decoding alone: a member equal to its fallback is still written.
  Value fallback;
};

template <typename Record, typename Value>
constexpr Field<Record, Value> field(const char* key, Value Record::*member) {
  return {key, member};
}

// Value is deduced from the member and from the fallback, and the two must agree exactly: for a
// double member, 0 does not compile but 0.0 does.
template <typename Record, typename Value>
constexpr FieldOr<Record, Value> field(const char* key, Value Record::*member, Value fallback) {
  return {key, member, fallback};
}

// An enum stored as its raw text: a record's source names the type for the error message and
// its parser, beside the `rawValue` overload that writes it.
template <typename Enum>
struct RawValues;

platform::Result<std::vector<std::string>, DecodingError> readStrings(const ObjectReader& reader,
                                                                      const std::string& key);
const Json* memberOfType(const ObjectReader& reader, const std::string& key, bool array);
DecodingError expected(const std::string& what, const std::string& key);

// The test covers `fromJson` alone. A type that lacks a usable `toJson` still satisfies the
// concept and fails to compile once `encodeRecord` is instantiated for it.
template <typename T>
concept JsonRecord = requires(const Json& json) { T::fromJson(json); } ||
                     requires(const Json& json, DateCoding dates) { T::fromJson(json, dates); };

template <JsonRecord T>
Json encodeRecord(const T& record, DateCoding dates) {
  // The form with a date coding is tried first because a `toJson` with a default argument can be
  // called both ways; the plain call would drop the caller's coding and fall back to that default.
  if constexpr (requires { record.toJson(dates); }) {
    return record.toJson(dates);
  } else {
    return record.toJson();
  }
}

template <JsonRecord T>
platform::Result<T, DecodingError> decodeRecord(const Json& json, DateCoding dates) {
  // Same order as in encodeRecord, so a record with both call forms is read with the coding it was
  // written with.
  if constexpr (requires { T::fromJson(json, dates); }) {
    return T::fromJson(json, dates);
  } else {
    return T::fromJson(json);
  }
}

// How one value is written and read under its key; the record's date coding reaches the
// dates and the nested records.
template <typename T>
struct Coding;

template <>
struct Coding<std::string> {
  static Json write(const std::string& value, DateCoding) { return value; }
  static auto read(const ObjectReader& reader, const std::string& key, DateCoding) { return reader.string(key); }
};

template <>
struct Coding<double> {
  static Json write(double value, DateCoding) { return value; }
  static auto read(const ObjectReader& reader, const std::string& key, DateCoding) { return reader.number(key); }
};

template <>
struct Coding<std::int32_t> {
  static Json write(std::int32_t value, DateCoding) { return value; }
  static platform::Result<std::int32_t, DecodingError> read(const ObjectReader& reader, const std::string& key,
                                                            DateCoding) {
    auto value = reader.integer(key);
    if (!value) return platform::fail(std::move(value).error());
    // The check has to precede the cast, which would otherwise turn an oversized number into a
    // different one: 2147483647 passes, 2147483648 is an error.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
      return platform::fail(DecodingError{key + " does not fit a 32-bit integer."});
    }
    return static_cast<std::int32_t>(*value);
  }
};

template <>
struct Coding<bool> {
  static Json write(bool value, DateCoding) { return value; }
  static auto read(const ObjectReader& reader, const std::string& key, DateCoding) { return reader.boolean(key); }
};

template <>
struct Coding<platform::Date> {
  static Json write(platform::Date value, DateCoding dates) { return encodeDate(value, dates); }
  static auto read(const ObjectReader& reader, const std::string& key, DateCoding dates) {
    return readDate(reader, key, dates);
  }
};

template <>
struct Coding<std::vector<std::string>> {
  static Json write(const std::vector<std::string>& value, DateCoding) { return value; }
  static auto read(const ObjectReader& reader, const std::string& key, DateCoding) { return readStrings(reader, key); }
};

// To store an enum, supply a `rawValue` overload that argument-dependent lookup can find in the
// enum's namespace, and a RawValues specialization with `kName` and `parse`. The two functions
// must be inverses for values to survive a round trip.
template <typename Enum>
  requires std::is_enum_v<Enum>
struct Coding<Enum> {
  static Json write(Enum value, DateCoding) { return std::string(rawValue(value)); }
  static platform::Result<Enum, DecodingError> read(const ObjectReader& reader, const std::string& key, DateCoding) {
    auto text = reader.string(key);
    if (!text) return platform::fail(std::move(text).error());
    // Unknown text is an error that quotes the text; it does not fall back to some default
    // enumerator.
    if (auto value = RawValues<Enum>::parse(*text)) return *value;
    return platform::fail(
        DecodingError{std::string("Cannot initialize ") + RawValues<Enum>::kName + " from invalid String value " + *text});
  }
};

template <JsonRecord T>
struct Coding<T> {
  static Json write(const T& value, DateCoding dates) { return encodeRecord(value, dates); }
  static platform::Result<T, DecodingError> read(const ObjectReader& reader, const std::string& key, DateCoding dates) {
    // Null also comes back for a value that is not an object, so `decodeRecord` is handed objects
    // only.
    const Json* value = memberOfType(reader, key, false);
    if (!value) return platform::fail(expected("an object", key));
    return decodeRecord<T>(*value, dates);
  }
};

template <JsonRecord T>
struct Coding<std::vector<T>> {
  static Json write(const std::vector<T>& values, DateCoding dates) {
    // Starting from an explicit array makes an empty vector come out as [] instead of null, which
    // the reader below would refuse.
    Json array = Json::array();
    for (const T& value : values) array.push_back(encodeRecord(value, dates));
    return array;
  }
  static platform::Result<std::vector<T>, DecodingError> read(const ObjectReader& reader, const std::string& key,
                                                              DateCoding dates) {
    const Json* array = memberOfType(reader, key, true);
    if (!array) return platform::fail(expected("an array", key));
    std::vector<T> items;
    for (const Json& item : *array) {
      // Checked before decoding so that the message names this list's key. A null element is
      // refused here too.
      if (!item.is_object()) return platform::fail(DecodingError{"Expected objects in \"" + key + "\"."});
      auto decoded = decodeRecord<T>(item, dates);
      // The element's own error is passed on unchanged, and the items decoded so far are
      // discarded.
      if (!decoded) return platform::fail(std::move(decoded).error());
      items.push_back(std::move(decoded).value());
    }
    return items;
  }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename Record, typename Value>
void writeField(Json& object, const Record& record, const Field<Record, Value>& field, DateCoding dates) {
  const Value& value = record.*field.member;
  if constexpr (IsOptional<Value>::value) {
    // An empty optional adds no key at all, not a null. For a present one the coding is picked by
    // the contained type, so Coding needs no specialization for optionals.
    if (value) object[field.key] = Coding<typename Value::value_type>::write(*value, dates);
  } else {
    object[field.key] = Coding<Value>::write(value, dates);
  }
}

template <typename Record, typename Value>
void writeField(Json& object, const Record& record, const FieldOr<Record, Value>& field, DateCoding dates) {
  object[field.key] = Coding<Value>::write(record.*field.member, dates);
}

// Bridges a Result to the bool that the fold in `decode` needs. On failure the target keeps its
// value and `error` is filled; on success `error` is left alone.
template <typename Target, typename Decoded>
bool take(Target& target, Decoded decoded, std::optional<DecodingError>& error) {
  if (!decoded) {
    error = std::move(decoded).error();
    return false;
  }
  target = std::move(decoded).value();
  return true;
}

template <typename Record, typename Value>
bool readField(const ObjectReader& reader, Record& record, const Field<Record, Value>& field, DateCoding dates,
               std::optional<DecodingError>& error) {
  Value& target = record.*field.member;
  if constexpr (IsOptional<Value>::value) {
    // Absence is settled before the value is read, because the codings treat a missing key as an
    // error. A key that is present with the wrong type still fails instead of reading as absent.
    if (!reader.has(field.key)) {
      // Clears a value that the record's default member initializer may have set.
      target.reset();
      return true;
    }
    return take(target, Coding<typename Value::value_type>::read(reader, field.key, dates), error);
  } else {
    return take(target, Coding<Value>::read(reader, field.key, dates), error);
  }
}

template <typename Record, typename Value>
bool readField(const ObjectReader& reader, Record& record, const FieldOr<Record, Value>& field, DateCoding dates,
               std::optional<DecodingError>& error) {
  // The fallback replaces the member's own default initializer, so the field list decides what a
  // missing key means. It does not cover a value of the wrong type, which is an error.
  if (!reader.has(field.key)) {
    record.*field.member = field.fallback;
    return true;
  }
  return take(record.*field.member, Coding<Value>::read(reader, field.key, dates), error);
}

template <typename Record, typename... Fields>
Json encode(const Record& record, const std::tuple<Fields...>& fields, DateCoding dates = DateCoding::iso8601) {
  Json object = Json::object();
  // The comma fold writes the fields in list order. Should two fields share a key, the later one
  // overwrites the earlier.
  std::apply([&](const auto&... each) { (writeField(object, record, each, dates), ...); }, fields);
  return object;
}

// The first failure in the list's order is the one returned. `context` names the record in
// the messages.
template <typename Record, typename... Fields>
platform::Result<Record, DecodingError> decode(const Json& object, const char* context,
                                               const std::tuple<Fields...>& fields,
                                               DateCoding dates = DateCoding::iso8601) {
  ObjectReader reader(object, context);
  // The record must be default-constructible; its members are then assigned one by one.
  Record record;
  std::optional<DecodingError> error;
  // The && fold stops at the first field that returns false, so later fields are not read and
  // cannot overwrite `error`. For example, if the second of five fields is malformed, the last
  // three stay at their defaults and the half-filled record is dropped below.
  std::apply([&](const auto&... each) { (readField(reader, record, each, dates, error) && ...); }, fields);
  if (error) return platform::fail(std::move(*error));
  return record;
}

}  // namespace json_fields
}  // namespace ostrel
