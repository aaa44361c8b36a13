// Release of a function list made with malloc, as ciFreeCompileOut does it.
#ifndef QDPX_CI_COMPILER_FUNC_LIST_H_
#define QDPX_CI_COMPILER_FUNC_LIST_H_

#include "qdpx_ci_compiler/ci_records.h"

namespace qdpx_ci {

// Each function's two strings, word array and arguments (their two strings
// and the array), then the function array and the list; null is ignored.
void FreeFuncList(FuncList* list);

}  // namespace qdpx_ci

#endif  // QDPX_CI_COMPILER_FUNC_LIST_H_
