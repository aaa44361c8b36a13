/* Plain-function interface of the kernel ELF container. Every function is
 * exported under the symbol version QDPX_ELF_1.2.0 and lets no exception
 * out: a failure gives the empty result (null, {null, 0}, 0 or nothing).
 * Arrays returned by the Get functions are malloc-backed, belong to the
 * caller and go back through the matching Free function. Strings and
 * section contents pointed to belong to the handle and stay valid until the
 * handle is freed or that section or member is replaced. */
#ifndef QDPX_ELF_QDPX_ELF_H_
#define QDPX_ELF_QDPX_ELF_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A kernel image; a QDPXELF* is an ELF object of the class interface. */
typedef struct QDPXELF QDPXELF;

typedef struct QDPXDbgID {
  uint32_t ty; /* 0 or 1 */
  uint16_t id1;
  uint16_t id2;
} QDPXDbgID;

typedef struct QDPXSpillLoc {
  uint32_t word;
  uint8_t index;
  uint8_t reserved[3]; /* always zero */
  uint32_t kind;       /* 0 to 5 */
} QDPXSpillLoc;

typedef struct QDPXCFGEdge {
  uint32_t firstStart;
  uint32_t firstEnd;
  uint32_t secondStart;
  uint32_t secondEnd;
} QDPXCFGEdge;

/* (pointer, count) results; count has the width of a pointer. */
typedef struct QDPXELFBin {
  uint8_t* data;
  size_t size;
} QDPXELFBin;
typedef struct QDPXELFSectionData {
  const uint8_t* data;
  size_t size;
} QDPXELFSectionData;
typedef struct QDPXELFSpillInfo {
  QDPXSpillLoc* data;
  size_t count;
} QDPXELFSpillInfo;
typedef struct QDPXELFSWPInfo {
  uint32_t* data;
  size_t count;
} QDPXELFSWPInfo;
typedef struct QDPXELFCFGInfo {
  QDPXCFGEdge* data;
  size_t count;
} QDPXELFCFGInfo;
typedef struct QDPXELFSrcList {
  const char** data;
  size_t count;
} QDPXELFSrcList;

QDPXELF* qdpxELFLoad(const void* image, uint32_t size);
void qdpxELFFree(QDPXELF* elf);
QDPXELFBin qdpxELFSave(QDPXELF* elf);
void qdpxELFFreeBin(uint8_t* data, size_t size);

QDPXELFSectionData qdpxELFGetSection(QDPXELF* elf, const char* name);
uint64_t qdpxELFGetSectionSize(QDPXELF* elf, const char* name);
void qdpxELFSetSection(QDPXELF* elf, const char* name, const void* data, uint32_t size);

int qdpxELFGetDbgID(QDPXELF* elf, QDPXDbgID* id);
QDPXELFSpillInfo qdpxELFGetSpillInfo(QDPXELF* elf);
void qdpxELFFreeSpillInfo(QDPXSpillLoc* data, size_t count);
QDPXELFSWPInfo qdpxELFGetSWPInfo(QDPXELF* elf);
void qdpxELFFreeSWPInfo(uint32_t* data, size_t count);
QDPXELFCFGInfo qdpxELFGetCFGInfo(QDPXELF* elf);
void qdpxELFFreeCFGInfo(QDPXCFGEdge* data, size_t count);
QDPXELFSrcList qdpxELFGetSrcList(QDPXELF* elf, const char* name);
QDPXELFSrcList qdpxELFGetSrcNameList(QDPXELF* elf);
void qdpxELFFreeSrcList(const char** data, size_t count);
uint32_t qdpxELFGetPMSize(QDPXELF* elf);
const char* qdpxELFGetVerifyInfo(QDPXELF* elf);

void qdpxELFVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, const char** build);

#ifdef __cplusplus
}
#endif

#endif /* QDPX_ELF_QDPX_ELF_H_ */
