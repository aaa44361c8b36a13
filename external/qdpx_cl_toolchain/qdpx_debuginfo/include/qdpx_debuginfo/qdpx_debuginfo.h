/* Plain-function interface of the debug-information list. Every function is
 * exported under the symbol version QDPX_DEBUG_INFO_1.2.0 and lets no
 * exception out: a failure gives the empty result (null, 0 or nothing).
 *
 * ELF handles from qdpxDbgAdd, qdpxDbgFind and qdpxDbgIterELF belong to the
 * list: they stay valid until their entry is removed, moved (merge, update)
 * or the list is destroyed, and never go to qdpxELFFree. An iterator is
 * valid until the list changes. Only ty 0 and 1 have a C form; a function
 * given another ty fails without touching the list. */
#ifndef QDPX_DEBUGINFO_QDPX_DEBUGINFO_H_
#define QDPX_DEBUGINFO_QDPX_DEBUGINFO_H_

#include <stdint.h>

#include "qdpx_elf/qdpx_elf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QDPXDbgList QDPXDbgList;
typedef struct QDPXDbgIterator QDPXDbgIterator;

/* One renaming: the old ID followed by the new one. */
typedef struct QDPXNewID {
  QDPXDbgID from;
  QDPXDbgID to;
} QDPXNewID;

QDPXDbgList* qdpxDbgAlloc(void);
void qdpxDbgFree(QDPXDbgList* list);
void qdpxDbgClear(QDPXDbgList* list);

/* Adds a copy of elf under (ty 1, id1, id2); an ID already present keeps its
 * image, which is returned. */
QDPXELF* qdpxDbgAdd(QDPXDbgList* list, QDPXELF* elf, uint16_t id1, uint16_t id2);
QDPXELF* qdpxDbgAddForCU(QDPXDbgList* list, QDPXELF* elf, uint16_t id1, uint16_t id2);

/* 1 when every entry of other moved into list (other left empty); 0 and no
 * change when the lists share an ID. */
int qdpxDbgMerge(QDPXDbgList* list, QDPXDbgList* other);
/* 1 when every renaming was applied; 0 and no change otherwise. */
int qdpxDbgUpdate(QDPXDbgList* list, const QDPXNewID* ids, uint16_t count);

int qdpxDbgWrite(QDPXDbgList* list, const char* path);
QDPXDbgList* qdpxDbgRead(const char* path);
int qdpxDbgFileVersion(const char* path, uint32_t* major, uint32_t* minor, uint32_t* patch);

QDPXELF* qdpxDbgFind(QDPXDbgList* list, QDPXDbgID id);
uint32_t qdpxDbgGetSectionAddr(QDPXDbgList* list, QDPXDbgID id, const char* name);
void qdpxDbgSetSectionAddr(QDPXDbgList* list, QDPXDbgID id, const char* name, uint32_t addr);

/* Walk: it = qdpxDbgIter(list); while (it) { ...; if (!qdpxDbgIterNext(it))
 * break; } qdpxDbgIterFree(it). Null for an empty list. */
QDPXDbgIterator* qdpxDbgIter(QDPXDbgList* list);
int qdpxDbgIterNext(QDPXDbgIterator* it);
/* The current entry's ID; an entry whose ty has no C form gives its ty byte
 * as it is. */
QDPXDbgID qdpxDbgIterID(QDPXDbgIterator* it);
QDPXELF* qdpxDbgIterELF(QDPXDbgIterator* it);
void qdpxDbgIterFree(QDPXDbgIterator* it);

void qdpxDbgVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, const char** build);

#ifdef __cplusplus
}
#endif

#endif /* QDPX_DEBUGINFO_QDPX_DEBUGINFO_H_ */
