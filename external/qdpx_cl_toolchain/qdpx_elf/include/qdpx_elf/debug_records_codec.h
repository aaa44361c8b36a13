// Encode and decode traits of the debug records: their fields in
// declaration order, each by its own rule.
#ifndef QDPX_ELF_DEBUG_RECORDS_CODEC_H_
#define QDPX_ELF_DEBUG_RECORDS_CODEC_H_

#include <utility>

#include "prime_lib/serialize/traits.h"
#include "qdpx_elf/debug_records.h"

namespace prime_lib {
namespace serialize {

// One trait pair per record; FIELDS lists the members in encoding order.
#define QDPX_ELF_RECORD_TRAITS(Type, ...)                                  \
  template <>                                                             \
  struct Encodable<Type> {                                                \
    template <typename Enc>                                               \
    static typename Enc::Status encode(Enc& enc, const Type& v) {         \
      return enc.emitFields(__VA_ARGS__);                                 \
    }                                                                     \
  };                                                                      \
  template <>                                                             \
  struct Decodable<Type> {                                                \
    template <typename Dec>                                               \
    static typename Dec::template Res<Type> decode(Dec& dec) {            \
      Type v;                                                             \
      auto st = dec.readFields(__VA_ARGS__);                              \
      if (st.isErr()) return st.takeErr();                                \
      return Ok(std::move(v));                                            \
    }                                                                     \
  };

// In both directions the listed expressions name v: the const argument in encode, the fresh local
// in decode, so one list keeps writing and reading in step. The order is therefore the section's
// layout, and swapping two members changes what existing sections decode to. A DebugInfoID of ty
// 1, id1 2, id2 3 is emitted as 1, then 2, then 3. A member added to a record must also be listed
// here, or it is neither written nor read back. Array elements are named one by one, as with the
// four values of LatencyInfoLoc. A failed field read returns its error, and the partly filled
// record is dropped.
QDPX_ELF_RECORD_TRAITS(qdpx_elf::DebugInfoID, v.ty, v.id1, v.id2)
QDPX_ELF_RECORD_TRAITS(qdpx_elf::SpillLoc, v.word, v.index, v.kind, v.label)
QDPX_ELF_RECORD_TRAITS(qdpx_elf::SWPLoc, v.word)
QDPX_ELF_RECORD_TRAITS(qdpx_elf::BasicBlockRange, v.start, v.end)
QDPX_ELF_RECORD_TRAITS(qdpx_elf::SymbolAddr, v.kind, v.addr)
QDPX_ELF_RECORD_TRAITS(qdpx_elf::LatencyInfoLoc, v.word, v.tag, v.values[0], v.values[1], v.values[2],
                       v.values[3])

#undef QDPX_ELF_RECORD_TRAITS

}  // namespace serialize
}  // namespace prime_lib

#endif  // QDPX_ELF_DEBUG_RECORDS_CODEC_H_
