// ocangle.h -- degrees, as headings and pitches are counted, turned into radians
#pragma once

#include <cmath>

constexpr double DEGREES_TO_RADIANS = 0.017453292;

inline double degreesSin(double degrees) { return std::sin(degrees * DEGREES_TO_RADIANS); }
inline double degreesCos(double degrees) { return std::cos(degrees * DEGREES_TO_RADIANS); }
