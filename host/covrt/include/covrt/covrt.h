/* The coverage runtime: registration and logging of coverage points. The first argument of
 * every operation is the address of the instance's coverage record (one pointer-sized word
 * that the runtime owns the contents of).
 *
 * Lifecycle: the record starts as zero. covrtAllocateInstanceData creates the data behind it
 * (later calls keep what is there); covrtScriptInit sizes one file's points, the *Init calls
 * give their source positions, covrtScriptStart enables logging for the file. Logging on a
 * zero record, or for a file or point that was never registered, only returns the pass-through
 * value. covrtFreeInstanceData releases one registered file per call; the data is freed and the
 * record set back to zero once every registered file is released, so calling it once per file
 * (or more often) is safe.
 *
 * covrtSerializeInstanceData returns a new host value (a 1 x 1 struct) laid out as:
 *   files      1 x N struct array, one element per registered file in file-number order,
 *              1 x 0 for a zero record. Fields, in order:
 *     file       double: the file number
 *     name       char: the file's unit name (its function 0, else the path's stem)
 *     path       char: the path given to covrtScriptInit
 *     functions  1 x count struct: name (char), start, end, entries
 *     blocks     1 x count struct: start, end, entries
 *     ifs        1 x count struct: if, cond_end, else, end, true, false
 *     conditions 1 x count struct: start, end, true, false  (positions from covrtMcdcInit)
 *     mcdc       1 x count struct: start, end, true, false  (outcomes logged per set)
 *     loops      1 x count struct: for, header_end, end, passes, exits
 *   Every numeric field is a double scalar; a position never given reads -1.
 *
 * Failure channel: registration and logging never fail visibly and never throw: without
 * memory a record stays zero or a file unregistered, and logging then only passes values
 * through. covrtSerializeInstanceData builds host values and, like the value functions, reports
 * memory exhausted through the generated-code runtime (longjmp to the caller's trap).
 * Exported: every function declared here (COVRT_API). */
#ifndef COVRT_COVRT_H
#define COVRT_COVRT_H

#include <stdint.h>

#define COVRT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct covrtInstanceData covrtInstanceData;
typedef covrtInstanceData* covrtInstance;
struct vyArray;

COVRT_API void covrtAllocateInstanceData(covrtInstance* inst);
COVRT_API void covrtScriptInit(covrtInstance* inst, const char* path, int32_t file, int32_t nFcn,
                               int32_t nBlock, int32_t nIf, int32_t nSwitch, int32_t nWhile,
                               int32_t nCase, int32_t nFor, int32_t nParfor, int32_t nCond,
                               int32_t nMcdc);
COVRT_API void covrtFcnInit(covrtInstance* inst, int32_t file, int32_t fcn, const char* name,
                            int32_t start, int32_t bodyStart, int32_t end);
COVRT_API void covrtBasicBlockInit(covrtInstance* inst, int32_t file, int32_t block, int32_t start,
                                   int32_t middle, int32_t end);
COVRT_API void covrtIfInit(covrtInstance* inst, int32_t file, int32_t ifNo, int32_t ifPos,
                           int32_t condEnd, int32_t elsePos, int32_t end);
COVRT_API void covrtMcdcInit(covrtInstance* inst, int32_t file, int32_t set, int32_t start,
                             int32_t end, int32_t nCond, int32_t firstCond,
                             const int32_t* condStarts, const int32_t* condEnds, int32_t exprLen,
                             const int32_t* expr);
COVRT_API void covrtForInit(covrtInstance* inst, int32_t file, int32_t loop, int32_t forPos,
                            int32_t headerEnd, int32_t end);
COVRT_API void covrtScriptStart(covrtInstance* inst, int32_t file);

/* Logging: covrtLogIf, covrtLogCond and covrtLogMcdc return their last argument unchanged. */
COVRT_API void covrtLogFcn(covrtInstance* inst, int32_t file, int32_t fcn);
COVRT_API void covrtLogBasicBlock(covrtInstance* inst, int32_t file, int32_t block);
COVRT_API int32_t covrtLogIf(covrtInstance* inst, int32_t file, int32_t zero, int32_t ifNo,
                             int32_t outcome);
COVRT_API int32_t covrtLogCond(covrtInstance* inst, int32_t file, int32_t zero, int32_t cond,
                               int32_t value);
COVRT_API int32_t covrtLogMcdc(covrtInstance* inst, int32_t file, int32_t zero, int32_t set,
                               int32_t outcome);
COVRT_API void covrtLogFor(covrtInstance* inst, int32_t file, int32_t zero, int32_t loop,
                           int32_t start);

COVRT_API struct vyArray* covrtSerializeInstanceData(covrtInstance* inst);
COVRT_API void covrtFreeInstanceData(covrtInstance* inst);

#ifdef __cplusplus
}
#endif

#endif
