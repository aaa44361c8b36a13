// Moves a list of compile outputs through a stream, in either direction.
#ifndef QDPX_CI_COMPILER_COMPILE_OUT_SERIALIZER_H_
#define QDPX_CI_COMPILER_COMPILE_OUT_SERIALIZER_H_

#include <cstdint>

#include "ci_stream.h"
#include "qdpx_ci_compiler/ci_records.h"

namespace qdpx_ci {

// Writes list to a write stream, or reads one into list (whose slot array
// is then replaced) from a read stream; the bytes moved. Every record gets
// ctx at offset 0. What is read is consistent even when the data is cut
// short or damaged: a count never exceeds its array, which is null when
// the count is 0, and every string ends in a NUL.
uint32_t SerializeCompileOutList(ReadWriteStream& stream, CompContext* ctx, CompileOutList* list);

}  // namespace qdpx_ci

#endif  // QDPX_CI_COMPILER_COMPILE_OUT_SERIALIZER_H_
