#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::crypto {

// Bytes from the kernel's generator (getrandom(2)); it does not fail once seeded, and the
// process ends rather than hand out predictable bytes if it ever does.
void fillRandom(void* buffer, std::size_t size);
std::vector<std::uint8_t> randomBytes(std::size_t size);
std::uint64_t random64();

// A random version-4 UUID in upper-case hexadecimal with hyphens
// ("6F9619FF-8B86-4D01-B42D-00CF4FC964FF").
std::string randomUUIDString();

}  // namespace platform::crypto
