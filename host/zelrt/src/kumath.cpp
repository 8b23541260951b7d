// Scalar mathematics of the generated code.
#include <cmath>

#include "zelrt/zelrt.h"

extern "C" {

double kuDoubleScalarAbs(double x) {
  return std::fabs(x);
}

double kuDoubleScalarSqrt(double x) {
  return std::sqrt(x);
}

double kuDoubleScalarHypot(double x, double y) {
  return std::hypot(x, y);
}

double kuDoubleScalarLog(double x) {
  return std::log(x);
}

double kuDoubleScalarFloor(double x) {
  return std::floor(x);
}

double kuDoubleScalarCeil(double x) {
  return std::ceil(x);
}

// Halves away from zero, exactly: std::round does not go through x + 0.5, which would round
// 0.49999999999999994 up.
double kuDoubleScalarRound(double x) {
  return std::round(x);
}

// fmod has the remainder's rules: the dividend's sign, NaN for a zero divisor or an infinite
// dividend, x itself for an infinite divisor.
double kuDoubleScalarRem(double x, double y) {
  return std::fmod(x, y);
}

// A NaN operand yields the other; of two equal operands the first is returned.
double kuDoubleScalarMax(double x, double y) {
  if (std::isnan(x)) {
    return y;
  }
  if (std::isnan(y)) {
    return x;
  }
  return y > x ? y : x;
}

boolean_T kuDoubleScalarIsNaN(double x) {
  return std::isnan(x) ? 1 : 0;
}

boolean_T kuDoubleScalarIsInf(double x) {
  return std::isinf(x) ? 1 : 0;
}

} // extern "C"
