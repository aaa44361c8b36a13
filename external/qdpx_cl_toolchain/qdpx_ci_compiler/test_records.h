// Compile-output records for the tests and fuzzers: a list with every
// field set, a deep comparison, a walk over everything a list points to,
// and a release of every field a reader may have allocated.
#ifndef QDPX_CI_COMPILER_TEST_RECORDS_H_
#define QDPX_CI_COMPILER_TEST_RECORDS_H_

#include <string>
#include <vector>

#include "qdpx_ci_compiler/ci_compiler.h"

namespace qdpx_ci_test {

// Two slots: a compile output with every field and both function lists
// set, and one with nothing but zeroes. Released with FreeAll.
CompileOutList* MakeFullList();

// A list of a large program's size: slots compile outputs, each with funcs
// functions (and a second list a quarter as long), records records, words
// and strings, and a blob of blob bytes. Released with FreeAll.
CompileOutList* MakeLargeList(uint32_t slots, uint32_t funcs, uint32_t records, uint32_t blob);

// "" when a and b hold equal values (pointers are not compared, the bytes
// and strings they lead to are); otherwise the first difference.
std::string Diff(const CompileOutList& a, const CompileOutList& b);

// Reads every byte each count and pointer of the list promises.
void Walk(const CompileOutList& list);

// Every pointer field in the records of the list, for checks on where
// they point.
std::vector<const void*> Pointers(const CompileOutList& list);

// Releases every field, the ones ciFreeCompileOut leaves alone included,
// then the list.
void FreeAll(CompileOutList* list);

}  // namespace qdpx_ci_test

#endif  // QDPX_CI_COMPILER_TEST_RECORDS_H_
