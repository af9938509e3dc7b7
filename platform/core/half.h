/*
 * Converts floats to half-precision bit patterns and back by integer arithmetic on the bits. Going
 * down, the magnitude picks the path (non-finite, overflow, subnormal or normal) and the sign is
 * put back last. Going up is exact, since a float can hold any half.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace platform {

// IEEE 754 binary16 stored as its bit pattern; conversion rounds to nearest, ties to even.
inline std::uint16_t floatToHalf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t absBits = bits & 0x7fffffffu;
  if (absBits >= 0x7f800000u) {
    // Infinity stays infinity; NaN keeps a quiet payload bit.
    return static_cast<std::uint16_t>(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x0200u : 0u));
  }
  // This bound is 65520, midway between the largest half, 65504, and 65536; the tie goes to
  // infinity.
  if (absBits >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);
  if (absBits < 0x38800000u) {
    // Subnormal half (or zero): shift the full mantissa into place with rounding.
    if (absBits < 0x33000000u) return static_cast<std::uint16_t>(sign);
    const std::uint32_t exponent = absBits >> 23;
    const std::uint32_t mantissa = (absBits & 0x007fffffu) | 0x00800000u;
    // The shift runs from 14 to 24: 2^-24 has exponent 103, so its mantissa 0x800000 moves by 23
    // and gives 1.
    const std::uint32_t shift = 126u - exponent;
    std::uint32_t half = mantissa >> (shift);
    const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1u);
    if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  // Subtracting 112 from the exponent field changes the bias from 127 to 15: 1.0 goes from
  // 0x3f800000 to 0x3c00.
  std::uint32_t half = ((absBits - 0x38000000u) >> 13);
  const std::uint32_t remainder = absBits & 0x1fffu;
  // A carry out of the mantissa moves into the exponent, which is the correct next power of two.
  if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

inline float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1fu;
  std::uint32_t mantissa = half & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1fu) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Normalizes a subnormal: mantissa 1 needs ten shifts, leaving exponent 103, which is 2^-24.
    exponent = 113u;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace platform
