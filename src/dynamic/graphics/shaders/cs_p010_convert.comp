#version 450
#extension GL_GOOGLE_include_directive : require
// RGBA to P010 (dithered 10-bit codes in 16-bit texels) for the encoder.
#define PLANAR_P010
#include "planar_convert.glsl"
