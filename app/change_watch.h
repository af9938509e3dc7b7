#pragma once

#include <functional>

class QObject;

namespace ostrel {

// Has `changed` called in `context`, for as long as `context` lives, whenever what it watches
// may have changed. The composition root makes them over the objects that hold the values.
using ChangeWatch = std::function<void(QObject* context, std::function<void()> changed)>;

}  // namespace ostrel
