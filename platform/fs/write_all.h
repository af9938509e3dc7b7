#pragma once

#include <cstddef>

namespace platform::fs {

// Writes every byte to the descriptor, going on after short writes and interrupted calls.
// False on the first failure, with errno telling why (EIO when the system wrote nothing
// and gave no reason).
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace platform::fs
