/* Plain-function interface of the kernel builder. Every function is
 * exported under the symbol version QDPX_CIC_CI_COMPILER_QRN (ciVersion
 * under QDPX_CIC_CI_COMPILER_QRN_1.1.3) and lets no exception out.
 * Callers pass valid pointers; _ciCreateKernelWithBinary (null output),
 * ciGetBinaryCompileOut and ciFreeReadWriteStream also accept null. */
#ifndef QDPX_CI_COMPILER_CI_COMPILER_H_
#define QDPX_CI_COMPILER_CI_COMPILER_H_

#include <stddef.h>
#include <stdint.h>

#include "qdpx_ci_compiler/ci_records.h"
#include "qdpx_elf/qdpx_elf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A stream of the compile-output format (ReadStream or WriteStream). */
typedef struct CiStream CiStream;

/* Compiler handles: initialising writes all ones, finalising 0. */
int ciParseOptionAndInitializeCompiler(intptr_t* handle, ...);
int ciInitializeCompiler(intptr_t* handle, ...);
void ciFinalizeCompiler(intptr_t* handle);
/* Compiling from source is not offered: these do nothing and return 0. */
int ciCompile(void* handle, ...);
int ciLink(void* handle, ...);
int ciLinkWithELF(void* handle, ...);
int ciPrintInstrBuf(void* handle, ...);
void ciVersion(void);

/* Builds a linked kernel from a prebuilt kernel ELF image: 1 and *out set,
 * or 0 and *out null (messages on standard error). */
int _ciCreateKernelWithBinary(const void* image, uint32_t size, LinkOut** out);
void ciFreeLinkOut(LinkOut** out);
/* A new handle on the kernel's image (release with qdpxELFFree); null when
 * the image does not load. */
QDPXELF* ciGetLinkOutELF(LinkOut* out);
uint32_t ciGetLinkOutELFSize(LinkOut* out);
CiBuffer ciGetLinkOutInstrBuf(LinkOut* out);
CiBuffer ciGetLinkOutConstPool(LinkOut* out);
CiBuffer ciGetLinkOutLocal(LinkOut* out);
LinkOutInfo ciGetLinkOutInfo(LinkOut* out);

CompileOutList* ciNewCompileOutList(uint32_t n);
void ciFreeCompileOutList(CompileOutList** list);
void ciFreeCompileOut(CompileOut** co);
uint32_t ciGetCompileOutSize(void);
void ciCopyCompileOut(CompileOut* dst, const CompileOut* src);
uint32_t ciGetCompileOutCount(CompileOutList* list);
CompileOut* ciGetCompileOut(CompileOutList* list, uint32_t i);
void ciSetCompileOut(CompileOutList* list, uint32_t i, CompileOut* co);
CompileOut* ciGetBinaryCompileOut(LinkOut* out);
CompileOutInfo ciGetCompileOutInfo(CompileOut* co);
FuncOutInfo ciGetFuncOutInfo(FuncInfo* funcs, uint32_t i);
ArgInfo ciGetArgOutInfo(ArgInfo* args, uint32_t i);
/* The byte size of an argument of the given type bits. */
uint32_t ciGetTySize(uint64_t bits);

/* A memory read stream over size bytes at data (not copied; must outlive
 * the stream). */
CiStream* ciCreateReadStream(void* data, uint32_t size);
/* A memory write stream; flushing allocates with callback (malloc if null). */
CiStream* ciCreateWriteStream(void* (*callback)(size_t));
void ciFreeReadWriteStream(CiStream* stream);
/* A copy of the bytes written (null when none), its size in *size. */
void* ciFlushWriteStream(CiStream* stream, uint32_t* size);
/* Writes or reads list through stream; the bytes moved. Read into a list
 * whose slot array is empty. */
uint32_t ciSerializeCompileOutList(CiStream* stream, CompContext* ctx, CompileOutList* list);

#ifdef __cplusplus
}
#endif

#endif /* QDPX_CI_COMPILER_CI_COMPILER_H_ */
