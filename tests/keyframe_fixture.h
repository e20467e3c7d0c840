#pragma once
// A keyframe at a time with a value and a preset, for effect tests.

#include "src/dynamic/effects/keyframe.h"

inline Keyframe key(int64_t t, float v, Keyframe_Preset p = Keyframe_Preset::linear) {
  Keyframe k = {};
  k.time_ns = t;
  k.value = v;
  k.preset = p;
  return k;
}
