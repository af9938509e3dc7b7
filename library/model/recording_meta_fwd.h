#pragma once

#include <functional>

// The record of a recording by name, for headers that pass it on without reading its fields;
// library/model/recording_meta.h holds the record itself.
namespace ostrel {

struct RecordingMeta;
using RecordingMetaTransform = std::function<void(RecordingMeta&)>;

}  // namespace ostrel
