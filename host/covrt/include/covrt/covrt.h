/* The coverage runtime: registration and logging of coverage points. The first argument of
 * every operation is the address of the instance's coverage record (one pointer-sized word
 * that the runtime owns the contents of). */
#ifndef COVRT_COVRT_H
#define COVRT_COVRT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct covrtInstanceData covrtInstanceData;
typedef covrtInstanceData* covrtInstance;
struct vyArray;

void covrtAllocateInstanceData(covrtInstance* inst);
void covrtScriptInit(covrtInstance* inst, const char* path, int32_t file, int32_t nFcn,
                     int32_t nBlock, int32_t nIf, int32_t nSwitch, int32_t nWhile, int32_t nCase,
                     int32_t nFor, int32_t nParfor, int32_t nCond, int32_t nMcdc);
void covrtFcnInit(covrtInstance* inst, int32_t file, int32_t fcn, const char* name, int32_t start,
                  int32_t bodyStart, int32_t end);
void covrtBasicBlockInit(covrtInstance* inst, int32_t file, int32_t block, int32_t start,
                         int32_t middle, int32_t end);
void covrtIfInit(covrtInstance* inst, int32_t file, int32_t ifNo, int32_t ifPos,
                 int32_t condEnd, int32_t elsePos, int32_t end);
void covrtMcdcInit(covrtInstance* inst, int32_t file, int32_t set, int32_t start, int32_t end,
                   int32_t nCond, int32_t firstCond, const int32_t* condStarts,
                   const int32_t* condEnds, int32_t exprLen, const int32_t* expr);
void covrtForInit(covrtInstance* inst, int32_t file, int32_t loop, int32_t forPos,
                  int32_t headerEnd, int32_t end);
void covrtScriptStart(covrtInstance* inst, int32_t file);

void covrtLogFcn(covrtInstance* inst, int32_t file, int32_t fcn);
void covrtLogBasicBlock(covrtInstance* inst, int32_t file, int32_t block);
int32_t covrtLogIf(covrtInstance* inst, int32_t file, int32_t zero, int32_t ifNo, int32_t outcome);
int32_t covrtLogCond(covrtInstance* inst, int32_t file, int32_t zero, int32_t cond, int32_t value);
int32_t covrtLogMcdc(covrtInstance* inst, int32_t file, int32_t zero, int32_t set,
                     int32_t outcome);
void covrtLogFor(covrtInstance* inst, int32_t file, int32_t zero, int32_t loop, int32_t start);

struct vyArray* covrtSerializeInstanceData(covrtInstance* inst);
void covrtFreeInstanceData(covrtInstance* inst);

#ifdef __cplusplus
}
#endif

#endif
