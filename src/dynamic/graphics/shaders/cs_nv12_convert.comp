#version 450
#extension GL_GOOGLE_include_directive : require
// RGBA to NV12 (8-bit luma and chroma rows) for the encoder.
#include "planar_convert.glsl"
