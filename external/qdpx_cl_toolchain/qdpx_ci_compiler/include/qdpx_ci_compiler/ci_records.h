/* The kernel builder's records. CompileOut, FuncInfo, ArgInfo and the
 * function list are streamed as images in the layout of the 64-bit build
 * (8-byte pointers), on every build: a 64-bit build's records have that
 * layout in memory too (checked in compile_out.cc), a 32-bit build's are
 * converted field by field. Fields named reserved are carried only inside
 * the image. */
#ifndef QDPX_CI_COMPILER_CI_RECORDS_H_
#define QDPX_CI_COMPILER_CI_RECORDS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's compile context; only its address is stored. */
typedef struct CompContext CompContext;

typedef struct ArgInfo {
  char* name;        /* "arg<i>" */
  char* typeName;
  uint64_t typeBits; /* see ciGetTySize */
  uint32_t word24;
  uint32_t word28;
  uint32_t word32;
  uint32_t word36;
} ArgInfo;

/* A 40-byte record of a function whose first field is a pointer. */
typedef struct FuncRecord {
  void* ref;
  uint8_t reserved[32];
} FuncRecord;

typedef struct FuncInfo {
  uint32_t word0;
  uint32_t word4;
  char* name;
  char* name2;
  uint8_t bytes24[12];
  uint32_t wordCount;
  uint32_t* words;
  uint32_t word48;
  uint32_t argCount;
  ArgInfo* args;
  uint32_t word64;
  uint8_t reserved68[32];
  uint32_t word100[5]; /* 100, 104, 108, 112, 116 */
  uint8_t reserved120[4];
  uint32_t word124[8]; /* 124 to 152 */
  uint8_t reserved156[8];
  uint32_t word164;
  uint32_t word168;
  uint8_t reserved172[4];
  uint32_t recordCount;
  FuncRecord* records;
  uint8_t bytes192[8];
} FuncInfo;

typedef struct FuncList {
  uint32_t count;
  FuncInfo* funcs;
} FuncList;

/* A 24-byte record of a compile output, beginning with a string. */
typedef struct CompileRecord {
  char* name;
  uint8_t reserved[16];
} CompileRecord;

typedef struct CompileOut {
  CompContext* ctx;
  FuncList* funcs;
  FuncList* funcs2;
  uint8_t reserved24[8];
  int32_t wordCount;  /* buffer of 4 * n bytes, or of -n bytes when n < 0 */
  void* words;
  uint32_t recordCount;
  CompileRecord* records;
  uint32_t stringCount;
  char** strings;
  uint8_t bytes80[16];
  char* str96;
  char* str104;
  char* str112;
  uint32_t word120;
  void* blob;
  uint8_t reserved136[8];
  char* str144;
  char* str152;
  uint8_t reserved160[16];
  uint32_t blobSize;
  uint8_t reserved180[12];
} CompileOut;

typedef struct CompileOutList {
  uint32_t word; /* 0 in lists made here; streamed untouched */
  uint32_t count;
  CompileOut** slots;
} CompileOutList;

/* The buffers of a built kernel. */
typedef struct _qdpxkernel {
  void* image;
  void* constPool;
  void* local;
  void* instr;
  uint32_t imageSize;
  uint32_t constPoolSize;
  uint32_t localSize;
  uint32_t reserved;
  uint32_t instrSize;
} _qdpxkernel;

typedef struct LinkOut {
  uint32_t instrSize;
  void* instrBuf;
  uint32_t reserved[3];
  uint32_t vpuStackSize;
  uint32_t localMemSize;
  uint32_t vcuStackSize;
  uint32_t scalarStackSize;
  uint32_t fixedWord; /* 8 */
  CompileOutList* compileOuts;
  _qdpxkernel* kernel;
  uint32_t extraCount;
  void* extraBuf;
  void** extraArray;
} LinkOut;

/* Results returned by value. */
typedef struct CiBuffer {
  void* data;
  uint32_t size;
} CiBuffer;

typedef struct LinkOutInfo {
  uint32_t instrSize;
  uint32_t reserved[3];
  uint32_t vpuStackSize;
  uint32_t localMemSize;
  uint32_t vcuStackSize;
  uint32_t scalarStackSize;
  uint32_t fixedWord;
  uint8_t zero[16];
  uint32_t extraCount;
  void** extraArray;
} LinkOutInfo;

typedef struct CompileOutInfo {
  uint32_t funcCount;
  FuncInfo* funcs;
  uint32_t zero;
  uint8_t zero2[32];
} CompileOutInfo;

typedef struct FuncOutInfo {
  const char* name;
  uint8_t zero[8];
  uint32_t zero2;
  uint32_t argCount;
  ArgInfo* args;
} FuncOutInfo;

#ifdef __cplusplus
}
#endif

#endif /* QDPX_CI_COMPILER_CI_RECORDS_H_ */
