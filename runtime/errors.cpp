// Error helpers of the module: the two raisers with their fixed identifiers and arguments, and
// the int32 division that reports a zero denominator.
#include "runtime/errors.h"

#include "runtime/checks.h"

void error(void** ptr_gvar_instance, const zelrtStack* sp) {
  zelrtErrorWithMessageIdR2018a(sp, zelRTE(ptr_gvar_instance, error_19_5),
                                "Genix:toolbox:ElFunDomainError", "Genix:toolbox:ElFunDomainError",
                                3, ZEL_CHAR_ARG("sqrt"));
}

void check_forloop_overflow_error(void** ptr_gvar_instance, const zelrtStack* sp) {
  zelrtErrorWithMessageIdR2018a(sp, zelRTE(ptr_gvar_instance, forloop_88_9),
                                "Genix:toolbox:int_forloop_overflow",
                                "Genix:toolbox:int_forloop_overflow", 3, ZEL_CHAR_ARG("int32"));
}

// The magnitudes are divided as unsigned numbers (|-2^31| = 2^31 fits), and the negation wraps,
// so INT_MIN / -1 gives INT_MIN rather than overflowing.
int32_T div_s32(void** /*ptr_gvar_instance*/, const zelrtStack* sp, int32_T numerator,
                int32_T denominator) {
  if (denominator == 0) {
    // The quotient would saturate (INT_MAX for numerator >= 0, INT_MIN otherwise); the report
    // does not return, so no value is produced.
    zelrtDivisionByZeroErrorR2012b(nullptr, sp);
  }
  const uint32_t absNumerator =
      numerator < 0 ? ~static_cast<uint32_t>(numerator) + 1u : static_cast<uint32_t>(numerator);
  const uint32_t absDenominator = denominator < 0 ? ~static_cast<uint32_t>(denominator) + 1u
                                                  : static_cast<uint32_t>(denominator);
  const uint32_t q = absNumerator / absDenominator;
  if ((numerator < 0) != (denominator < 0)) {
    return static_cast<int32_T>(~q + 1u);
  }
  return static_cast<int32_T>(q);
}
