// The bytes a save keeps from the input because loaded segments map them:
// all a segment saved as loaded maps, all but the edited sections' old
// bytes of one whose sections changed. Each is a run of the input put at an offset of the
// saved file, so a segment maps what it mapped only if nothing else the
// file holds lies over it with other values.
//
// Runs at the same distance from the input agree wherever they overlap
// (nested segments) and are merged into one. Runs at different distances
// must not overlap: a segment would then map another's bytes. Over a kept
// byte a section's bytes must be the same byte, zeros included: a zero a
// segment maps is content (a program may read it), not padding. The
// headers a save writes anew may lie over a kept byte only where it was
// the same header in the input, at the same place: there they describe
// the file, and are written to describe the saved one. Otherwise the save
// is refused.
//
// Time O(k log k) in the number of runs and O(n) in the bytes kept, however
// many segments nest.
#ifndef QDPX_ELF_SRC_KEPT_BYTES_H_
#define QDPX_ELF_SRC_KEPT_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace elfimage {

// `length` bytes at `bytes` written at `offset` of the saved file.
struct Placed {
  uint64_t offset;
  const char* bytes;
  std::size_t length;
};

// [start, end) of a file.
using FileRange = std::pair<uint64_t, uint64_t>;

// A header table a save writes: where it goes in the saved file, and
// where the same table lay in the input (empty when it was not loaded).
struct Header {
  FileRange saved;
  FileRange input;
};

// What a save's kept runs are checked against.
struct Written {
  const char* input;                  // every kept run's bytes lie in it
  std::vector<Header> headers;        // written anew; their bytes are not known yet
  const std::vector<Placed>* pieces;  // by offset, disjoint
};

// Merges `runs` (bytes of the input) into runs by offset that do not
// overlap; false, with `runs` unspecified, when two runs at different
// distances from their input bytes overlap or a written byte would give a
// kept one a value it may not.
bool MergeKeptRuns(std::vector<Placed>& runs, const Written& written);

}  // namespace elfimage

#endif  // QDPX_ELF_SRC_KEPT_BYTES_H_
