#pragma once
// IEEE 754 half-precision floats kept as bits (clang 14 has no _Float16 on
// x86), rounded to nearest even: waveform points and small style fields.

#include <bit>
#include <cstdint>

constexpr uint16_t half_from_float(float f) {
  uint32_t x = std::bit_cast<uint32_t>(f);
  uint32_t sign = (x >> 16) & 0x8000u;
  uint32_t exponent = (x >> 23) & 0xFFu;
  uint32_t mantissa = x & 0x7FFFFFu;
  if (exponent == 0xFF) return (uint16_t)(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
  int32_t e = (int32_t)exponent - 127 + 15;
  if (e >= 31) return (uint16_t)(sign | 0x7C00u);
  uint32_t half, rest, middle;
  if (e <= 0) {
    if (e < -10) return (uint16_t)sign;
    mantissa |= 0x800000u;
    uint32_t shift = (uint32_t)(14 - e);
    half = mantissa >> shift;
    rest = mantissa & ((1u << shift) - 1u);
    middle = 1u << (shift - 1u);
  } else {
    half = ((uint32_t)e << 10) | (mantissa >> 13);
    rest = mantissa & 0x1FFFu;
    middle = 0x1000u;
  }
  if (rest > middle || (rest == middle && (half & 1u))) half++;  // a carry moves into the exponent, as it should
  return (uint16_t)(sign | half);
}

constexpr float half_to_float(uint16_t h) {
  uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  if (exponent == 0) {
    float v = (float)mantissa * 0x1p-24f;
    return sign ? -v : v;
  }
  uint32_t x = exponent == 0x1F ? (sign | 0x7F800000u | (mantissa << 13))
                                : (sign | ((exponent - 15u + 127u) << 23) | (mantissa << 13));
  return std::bit_cast<float>(x);
}

// A float rounded to the nearest half-precision value.
constexpr float half_round(float f) { return half_to_float(half_from_float(f)); }
