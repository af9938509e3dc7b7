#pragma once

namespace ostrel {

// Who asked for a start: a person, the automatic start of a due Meet event, or a split.
enum class StartOrigin { user, automatic, split };

}  // namespace ostrel
