#pragma once

namespace ostrel {

// Dates in meta.json are ISO-8601 texts; in the commit journals 2001-epoch numbers.
enum class DateCoding { iso8601, referenceSeconds };

}  // namespace ostrel
