/*
 * Converts model descriptions between JSON text and the description structs. Reading goes from the
 * root object to each function and then to each feature, and the first bad entry ends it with an
 * error result. Helpers report the problems they test for themselves, while a wrong JSON type met
 * by a defaulted lookup throws and is caught once in fromJson. Writing uses the same keys, so what
 * toJson produces can be read back.
 */
#include "platform/ml/ml_model_description.h"

#include <nlohmann/json.hpp>

#include "platform/json/json_limits.h"
#include "platform/json/json_writer.h"

namespace platform::ml {

using nlohmann::json;

// [1, -1, 80] is flexible because of its second dimension. An empty shape gives false, although it
// names no fixed size either.
bool MLFeatureDescription::hasFlexibleShape() const {
  for (auto dim : shape) {
    if (dim < 1) return true;
  }
  return false;
}

namespace {

MLModelError descriptionError(const std::string& what) {
  return MLModelError{MLModelErrorCode::io, "Invalid model description: " + what};
}

// A list of integers; nothing for anything else, a number beyond the integers included.
std::optional<std::vector<std::int64_t>> readShape(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::int64_t> shape;
  for (const auto& dim : value) {
    // One bad entry rejects the whole list; skipping it would shift the later dimensions.
    if (!dim.is_number_integer()) return std::nullopt;
    shape.push_back(dim.get<std::int64_t>());
  }
  return shape;
}

// Only the name is required. Otherwise a feature is a required float32 multi-array with an empty
// shape, no strides and no constraint.
Result<MLFeatureDescription, MLModelError> readFeature(const json& object) {
  if (!object.is_object() || !object.contains("name") || !object["name"].is_string()) {
    return fail(descriptionError("feature without a name"));
  }
  MLFeatureDescription feature;
  feature.name = object["name"].get<std::string>();
  const std::string type = object.value("type", std::string("multiArray"));
  if (type == "multiArray") {
    feature.type = MLFeatureType::multiArray;
  } else if (type == "double") {
    feature.type = MLFeatureType::doubleValue;
  } else if (type == "int64") {
    feature.type = MLFeatureType::int64Value;
  } else {
    return fail(descriptionError("unknown feature type " + type + " of " + feature.name));
  }
  // Read for scalar features too, so an unknown type name is refused even on a double or int64
  // feature.
  auto dataType = dataTypeFromName(object.value("dataType", std::string("float32")));
  if (!dataType) return fail(descriptionError("unknown data type of " + feature.name));
  feature.dataType = *dataType;
  const auto badShape = [&](const char* what) {
    return fail(descriptionError(std::string(what) + " of " + feature.name + " is not a list of integers"));
  };
  // A missing shape stays empty, which the input check at prediction time takes as no restriction.
  if (object.contains("shape")) {
    auto shape = readShape(object["shape"]);
    if (!shape) return badShape("shape");
    feature.shape = std::move(*shape);
  }
  feature.optional = object.value("optional", false);
  if (object.contains("strides")) {
    // The optional result is stored directly, so an empty value at this point means a malformed
    // list; an absent key never gets here.
    feature.strides = readShape(object["strides"]);
    if (!feature.strides) return badShape("strides");
  }
  if (object.contains("shapeConstraint")) {
    const auto& constraint = object["shapeConstraint"];
    // A kind other than the two below leaves the constraint unspecified without an error, and the
    // plain shape then decides alone.
    const std::string kind = constraint.value("type", std::string("unspecified"));
    if (kind == "enumerated") {
      feature.constraintType = ShapeConstraintType::enumerated;
      for (const auto& shape : constraint.value("enumeratedShapes", json::array())) {
        auto read = readShape(shape);
        if (!read) return badShape("an enumerated shape");
        feature.enumeratedShapes.push_back(std::move(*read));
      }
    } else if (kind == "range") {
      feature.constraintType = ShapeConstraintType::range;
      for (const auto& range : constraint.value("sizeRangeForDimension", json::array())) {
        // A range is read as a two-number list: [1, -1] becomes low 1 and high -1, while [1] or
        // [1, 2, 3] is an error.
        auto bounds = readShape(range);
        if (!bounds || bounds->size() != 2) return badShape("a size range");
        feature.sizeRangeForDimension.emplace_back((*bounds)[0], (*bounds)[1]);
      }
    }
  }
  return feature;
}

// A missing key means an empty list, so a function without states need not mention them. A key
// that is present but not a list is an error.
Result<std::vector<MLFeatureDescription>, MLModelError> readFeatures(const json& function,
                                                                     const char* key) {
  std::vector<MLFeatureDescription> features;
  if (!function.contains(key)) return features;
  if (!function[key].is_array()) return fail(descriptionError(std::string(key) + " is not a list"));
  for (const auto& entry : function[key]) {
    auto feature = readFeature(entry);
    if (!feature) return fail(feature.error());
    features.push_back(std::move(*feature));
  }
  return features;
}

// Starting from an explicit array makes an empty shape come out as [] and not as null.
json writeShape(const std::vector<std::int64_t>& shape) {
  json list = json::array();
  for (auto dim : shape) list.push_back(dim);
  return list;
}

// Strides and the constraint are written only when set, matching how readFeature treats absent
// keys, so an unset value stays unset after a round trip.
json writeFeature(const MLFeatureDescription& feature) {
  json object;
  object["name"] = feature.name;
  object["type"] = feature.type == MLFeatureType::multiArray   ? "multiArray"
                   : feature.type == MLFeatureType::doubleValue ? "double"
                                                                : "int64";
  object["dataType"] = dataTypeName(feature.dataType);
  object["shape"] = writeShape(feature.shape);
  object["optional"] = feature.optional;
  if (feature.strides) object["strides"] = writeShape(*feature.strides);
  if (feature.constraintType == ShapeConstraintType::enumerated) {
    json shapes = json::array();
    for (const auto& shape : feature.enumeratedShapes) shapes.push_back(writeShape(shape));
    object["shapeConstraint"] = {{"type", "enumerated"}, {"enumeratedShapes", shapes}};
  } else if (feature.constraintType == ShapeConstraintType::range) {
    json ranges = json::array();
    // Two integers in braces become a JSON array, such as [1, -1]. The braces in the next
    // statement make an object instead, because each of their entries is a pair that starts with a
    // string.
    for (const auto& [low, high] : feature.sizeRangeForDimension) ranges.push_back({low, high});
    object["shapeConstraint"] = {{"type", "range"}, {"sizeRangeForDimension", ranges}};
  }
  return object;
}

}  // namespace

Result<ModelDescription, MLModelError> ModelDescription::fromJson(const std::string& text) {
  try {
    const json root = platform::json::parseValue(text);
    // The JSON library marks a failed parse with a discarded value, which has to be ruled out
    // before the value is used.
    if (root.is_discarded()) return fail(descriptionError("not JSON"));
    if (!root.is_object()) return fail(descriptionError("not an object"));
    ModelDescription description;
    // A description without a version is accepted; one that is present must equal 1.
    if (auto version = root.find("formatVersion"); version != root.end() && *version != 1) {
      return fail(descriptionError("unsupported format version"));
    }
    // The name is not looked up among the functions here; MLModel::load reports it if it is absent
    // and no other function was asked for.
    description.defaultFunction = root.value("defaultFunction", std::string("main"));
    if (!root.contains("functions") || !root["functions"].is_object() || root["functions"].empty()) {
      return fail(descriptionError("no functions"));
    }
    for (const auto& [name, function] : root["functions"].items()) {
      MLFunctionDescription entry;
      // Without an explicit method, "main" maps to "forward" and other functions to their own
      // name, so "encode" calls "encode".
      entry.method = function.value("method", name == "main" ? std::string("forward") : name);
      auto inputs = readFeatures(function, "inputs");
      if (!inputs) return fail(inputs.error());
      auto outputs = readFeatures(function, "outputs");
      if (!outputs) return fail(outputs.error());
      auto states = readFeatures(function, "states");
      if (!states) return fail(states.error());
      entry.inputs = std::move(*inputs);
      entry.outputs = std::move(*outputs);
      entry.states = std::move(*states);
      description.functions.emplace(name, std::move(entry));
    }
    // Metadata is optional: if it is absent or not an object, the fields stay empty. Creator
    // entries that are not strings are skipped, since the map holds only text.
    if (root.contains("metadata") && root["metadata"].is_object()) {
      const auto& metadata = root["metadata"];
      description.author = metadata.value("author", std::string());
      description.version = metadata.value("version", std::string());
      if (metadata.contains(kCreatorDefinedKey) && metadata[kCreatorDefinedKey].is_object()) {
        for (const auto& [key, value] : metadata[kCreatorDefinedKey].items()) {
          if (value.is_string()) description.creatorDefined[key] = value.get<std::string>();
        }
      }
    }
    return description;
  } catch (const json::exception& error) {
    // Reached when a defaulted lookup meets a value of the wrong type, such as a number for
    // "method", or is made on something that is not an object.
    return fail(descriptionError(error.what()));
  }
}

std::string ModelDescription::toJson() const {
  json functionsJson = json::object();
  for (const auto& [name, function] : functions) {
    json entry;
    entry["method"] = function.method;
    // All three lists are created first, so a function without states still writes "states" as [].
    for (const char* key : {"inputs", "outputs", "states"}) entry[key] = json::array();
    for (const auto& feature : function.inputs) entry["inputs"].push_back(writeFeature(feature));
    for (const auto& feature : function.outputs) entry["outputs"].push_back(writeFeature(feature));
    for (const auto& feature : function.states) entry["states"].push_back(writeFeature(feature));
    functionsJson[name] = entry;
  }
  json creator = json::object();
  for (const auto& [key, value] : creatorDefined) creator[key] = value;
  json root = {{"formatVersion", formatVersion},
               {"defaultFunction", defaultFunction},
               {"functions", functionsJson},
               {"metadata", {{"author", author}, {"version", version}, {kCreatorDefinedKey, creator}}}};
  auto text = platform::json::JsonWriter().write(root);
  // A failed write comes back as an empty string, so callers have no error text to show.
  return text ? *text : std::string();
}

}  // namespace platform::ml
