// Error helpers of the module. Both raisers report on the frame they receive and do not return.
#pragma once

#include "runtime/host_interface.h"

// "Genix:toolbox:ElFunDomainError" with the character argument "sqrt".
[[noreturn]] void error(void** ptr_gvar_instance, const zelrtStack* sp);
// "Genix:toolbox:int_forloop_overflow" with the character argument "int32".
[[noreturn]] void check_forloop_overflow_error(void** ptr_gvar_instance, const zelrtStack* sp);
// Truncating int32 division; a zero denominator reports division by zero.
int32_T div_s32(void** ptr_gvar_instance, const zelrtStack* sp, int32_T numerator,
                int32_T denominator);
