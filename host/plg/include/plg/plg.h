/* The host's extension interface: what an extension library imports from the host, and the
 * entry points the host looks up in an extension.
 *
 * Failure channel: plgErrMsgTxt_800 throws zelrt::Error ("plg:error") into the extension's
 * native frame, from where it travels up to the host program; an extension calls it only
 * outside module code. plgAtExit_800 cannot fail.
 * Exported: the two functions declared here (PLG_API). */
#ifndef PLG_PLG_H
#define PLG_PLG_H

#include <stdint.h>

#include "vy/vy.h"

#define PLG_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#define PLG_NORETURN [[noreturn]]
#else
#define PLG_NORETURN _Noreturn
#endif

/* The interface version this host provides; an extension states the one it requires through
 * plgfilerequiredapiversion and is refused when the two differ. */
#define PLG_API_VERSION 131466u    /* 0x2018A */
#define PLG_API_RELEASE 134217728u /* 0x08000000 */

/* Registers the teardown of the extension being loaded or called. It runs once, when the
 * extension is unloaded or the host exits; a later registration replaces an earlier one. */
PLG_API void plgAtExit_800(void (*teardown)(void));
/* Raises a host error with this text (identifier "plg:error"); does not return. */
PLG_NORETURN PLG_API void plgErrMsgTxt_800(const char* text);

/* Entry points of an extension library. */
typedef void (*plgFunctionFcn)(int32_t nlhs, vyArray** plhs, int32_t nrhs, const vyArray** prhs);
typedef vyArray* (*plgPropertiesFcn)(void);
typedef void (*plgRequiredApiVersionFcn)(uint32_t* version, uint32_t* release);

#ifdef __cplusplus
}
#endif

#endif
