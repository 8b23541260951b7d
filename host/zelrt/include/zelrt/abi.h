/* Record layouts shared by the generated-code runtime and the module that calls it.
 * Plain C so that the module (compiled to bitcode) and the host libraries agree on every
 * field offset. */
#ifndef ZELRT_ABI_H
#define ZELRT_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double real_T;
typedef int32_t int32_T;
typedef int16_t int16_T;
typedef uint8_t boolean_T;

typedef struct {
  double re;
  double im;
} creal_T;

/* Location records: constant, one per source position. */
typedef struct {
  int32_t lineNo;
  const char* fcnName;
  const char* pathName;
} zelrtRSInfo;

typedef struct {
  int32_t lineNo;
  int32_t colNo;
  const char* fName;
  const char* pName;
} zelrtRTEInfo;

typedef struct {
  int32_t iFirst;
  int32_t iLast;
  int32_t lineNo;
  int32_t colNo;
  const char* aName;
  const char* fName;
  const char* pName;
  int32_t checkKind;
} zelrtBCInfo;

typedef struct {
  int32_t lineNo;
  int32_t colNo;
  const char* fName;
  const char* pName;
  int32_t checkKind;
} zelrtDCInfo;

typedef struct {
  int32_t nDims;
  int32_t lineNo;
  int32_t colNo;
  const char* fName;
  const char* pName;
} zelrtECInfo;

typedef struct {
  int32_t lineNo;
  int32_t colNo;
  const char* fName;
  const char* pName;
} zelrtMCInfo;

/* Call-stack record: one per frame, chained to the caller's. */
typedef struct zelrtStack {
  const zelrtRSInfo* site;
  void* tls;
  const struct zelrtStack* prev;
} zelrtStack;

/* Names a value being converted from a host value. */
typedef struct zelrtMsgIdentifier {
  const char* identifier;
  const struct zelrtMsgIdentifier* parent;
  boolean_T bParentIsCell;
} zelrtMsgIdentifier;

/* The module's context record, handed to the runtime when the root handle is created. */
typedef struct {
  boolean_T bFirstTime;
  boolean_T bInitialized;
  uint32_t fVersionInfo;
  void* fErrorFunction;
  const char* fFunctionName;
  void* fRTCallStack;
  boolean_T bDebugMode;
  uint32_t fSigWrd[4];
  void* fSigMem;
} zelrtContext;

/* Message argument words. Every word is passed as one zelrtWord through the variable
 * argument list: a character argument is (4, count, address), an int32 argument (12, value). */
typedef intptr_t zelrtWord;
enum {
  ZELRT_CLASS_CHAR = 4,
  ZELRT_CLASS_DOUBLE = 6,
  ZELRT_CLASS_LOGICAL = 3,
  ZELRT_CLASS_INT32 = 12
};

/* Release operation registered on the clean-up stack: release(stack, handle address). */
typedef void (*zelrtReleaseFcn)(const zelrtStack* sp, void* handleAddress);

#ifdef __cplusplus
}
#endif

#endif
