#pragma once

#include <utility>

namespace platform {

// Assigns and emits the property's NOTIFY signal only on a real change (==).
template <typename Object, typename T, typename U>
bool assignIfChanged(Object* object, T& member, U&& value, void (Object::*changed)()) {
  if (member == value) return false;
  member = std::forward<U>(value);
  (object->*changed)();
  return true;
}

// Values without an equality (objects, observer tokens, holders): every write notifies.
template <typename Object, typename T, typename U>
void assignNotifying(Object* object, T& member, U&& value, void (Object::*changed)()) {
  member = std::forward<U>(value);
  (object->*changed)();
}

// In-place mutation of a container always notifies.
template <typename Object, typename T, typename Fn>
void mutate(Object* object, T& member, Fn&& fn, void (Object::*changed)()) {
  std::forward<Fn>(fn)(member);
  (object->*changed)();
}

}  // namespace platform
