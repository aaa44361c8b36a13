// Where every part of a saved file goes.
//
// Header and program headers first; then the sections of each segment
// (loadable segments first, by index, then the others): a section loaded
// with its segment keeps its place relative to the segment's start, a new
// one goes by address, and one without file bytes goes where the file has
// got to. A segment whose sections were placed before it (a note or TLS
// segment inside a loadable one) starts where they put it. Then the other
// sections by index, and the section-header table last.
//
// Which segments hold which sections is asked of all segments at once
// (window_queries.h), so the work is O((n + m) log n) however the segments
// nest; contents that sections share are placed, and later written, once
// (shared_bytes.h). What loaded segments map is kept from the input, and
// checked against all that is written over it (kept_bytes.h).
#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "elf_image.h"
#include "elf_image_layout.h"
#include "section_memory.h"
#include "shared_bytes.h"
#include "window_queries.h"

namespace elfimage {
namespace {

// File offsets are aligned to at most 64 KiB, the largest page size in use:
// a larger sh_addralign or p_align (legal, but never needed to map a file)
// would let a tiny image demand gigabytes of padding.
constexpr uint64_t kMaxFileAlign = 0x10000;
// Beyond this no image is written: ELF64 offsets are not meant to reach it
// and the sums below stay clear of overflow.
constexpr uint64_t kMaxOffset = uint64_t{1} << 48;
constexpr uint64_t kUnplaced = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kNoRank = std::numeric_limits<uint32_t>::max();

uint64_t AlignUp(uint64_t pos, uint64_t align) {
  align = std::min(align, kMaxFileAlign);
  if (align <= 1) return pos;
  return pos + (align - pos % align) % align;
}

// The first position at or after pos that is congruent to addr modulo
// align, so the loader can map the file page by page.
uint64_t Congruent(uint64_t pos, uint64_t addr, uint64_t align) {
  align = std::min(align, kMaxFileAlign);
  if (align <= 1) return pos;
  return pos + (addr % align + align - pos % align) % align;
}

// True when the section occupies bytes of the file: an empty section or
// one without contents has no place worth keeping (its offset means
// nothing), so it never moves the file on.
bool TakesFileBytes(const section& s) {
  return s.get_type() != SHT_NOBITS && s.get_type() != SHT_NULL && s.get_size() != 0;
}

// The part of an alignment a loaded file kept: all of it (up to the cap)
// when its offset was congruent to `addr` (0 for a section) modulo it, else
// the largest power of two under which it was. Padding the input did not
// have is not added on a save: a file whose headers claim 64 KiB
// alignments for bytes packed back to back stays packed.
uint64_t KeptAlign(uint64_t align, uint64_t offset, uint64_t addr) {
  align = std::min(align, kMaxFileAlign);
  if (align <= 1 || offset % align == addr % align) return align;
  const uint64_t distance = addr - offset;  // not 0 here; its low bits are those of the difference
  const uint64_t low = distance & (~distance + 1);
  uint64_t kept = 1;
  while (kept * 2 <= align && kept * 2 <= low && align % (kept * 2) == 0) kept *= 2;
  return kept;
}

// What the layout needs of the sections a segment holds, folded over them.
struct Held {
  uint32_t count = 0;
  uint32_t alloc_count = 0;
  uint64_t max_size = 0;
  uint64_t min_alloc_addr = std::numeric_limits<uint64_t>::max();
  Reach max_alloc_end;  // address plus size
  uint64_t max_file_end = 0;  // placed offset plus size, once placed
  uint64_t min_nobits_addr = std::numeric_limits<uint64_t>::max();  // of allocated sections of memory only
  bool changed = false;  // a section not as loaded: added, resized, retyped or given new contents

  static Held Combine(const Held& a, const Held& b) {
    Held h;
    h.count = a.count + b.count;
    h.changed = a.changed || b.changed;
    h.alloc_count = a.alloc_count + b.alloc_count;
    h.max_size = std::max(a.max_size, b.max_size);
    h.min_alloc_addr = std::min(a.min_alloc_addr, b.min_alloc_addr);
    h.min_nobits_addr = std::min(a.min_nobits_addr, b.min_nobits_addr);
    h.max_alloc_end = std::max(a.max_alloc_end, b.max_alloc_end);
    h.max_file_end = std::max(a.max_file_end, b.max_file_end);
    return h;
  }
};

}  // namespace

class elfio::Planner {
 public:
  Planner(const elfio& image, std::size_t ehdr_size, std::size_t phdr_size, Layout& out)
      : image_(image),
        out_(out),
        nsec_(image.sections_.size()),
        nseg_(image.segments_.size()),
        ehdr_size_(ehdr_size),
        phdr_size_(phdr_size) {
    out_.section_offset.assign(nsec_, 0);
    out_.segment.assign(nseg_, {});
    out_.pieces.clear();
    out_.kept.clear();
    placed_.assign(nsec_, false);
    if (nsec_ != 0) placed_[0] = true;
    out_.phoff = nseg_ != 0 ? ehdr_size : 0;
    phdrs_size_ = uint64_t{nseg_} * phdr_size;
    headers_end_ = ehdr_size + phdrs_size_;
    pos_ = headers_end_;
  }

  bool run(std::size_t shdr_size) {
    order_segments();
    collect_windows();
    find_placers();
    if (!fold_held() || !sections_apart_in_memory()) return false;
    for (int a = 0; a < section::kAxes; ++a) anchors_[a] = std::make_unique<FirstPointIndex>(points_[a]);
    share_contents();
    find_edited();
    start_.assign(nseg_, 0);
    kept_of_.assign(nseg_, {0, 0});
    for (uint32_t r = 0; r < nseg_; ++r) {
      if (!place_segment(r)) return false;
    }
    if (!place_the_rest()) return false;
    if (!size_segments() || !headers_stay_mapped()) return false;
    out_.shoff = 0;
    // Last, past every byte a segment keeps (each took pos_ past its own),
    // so the table lies over none of them and is not checked against them.
    if (nsec_ != 0) {
      pos_ = AlignUp(pos_, image_.ident_[EI_CLASS] == ELFCLASS64 ? 8 : 4);
      out_.shoff = pos_;
      pos_ += uint64_t{nsec_} * shdr_size;
    }
    out_.total = pos_;
    return out_.total <= budget(shdr_size) && kept_bytes_hold();
  }

 private:
  const section& sec(std::size_t i) const { return *image_.sections_[i]; }

  // The most a save may write, whatever alignments, sizes and orders the
  // headers claim: twice what the image holds (the input it was loaded
  // from, contents given since, headers added) plus 1 MiB, and one
  // alignment's padding for each section or segment added since the load
  // (those get all they claim). A layout past it is refused, not written.
  uint64_t budget(std::size_t shdr_size) const {
    const uint64_t added_sections = nsec_ - std::min(nsec_, image_.loaded_sections_);
    const uint64_t added_segments = nseg_ - std::min(nseg_, image_.loaded_segments_);
    uint64_t holds = image_.loaded_size_ != 0 ? image_.loaded_size_ : ehdr_size_;
    holds += added_sections * shdr_size + added_segments * phdr_size_;
    for (const auto& s : image_.sections_) {
      if (s->own_bytes_) holds += s->length_;
    }
    return 2 * holds + (uint64_t{1} << 20) + (added_sections + added_segments) * kMaxFileAlign;
  }

  // Loadable segments first: the others (notes, TLS, RELRO...) usually lie
  // inside one and only take the offsets found for it. Within each of the
  // two groups, loaded segments take their places in the order of their
  // offsets (as any usual file lists them; one without file bytes still
  // fixes where its sections go), so a file that lists them in another
  // order is written as compactly as it was, not padded to each one's
  // alignment in turn.
  void order_segments() {
    for (const auto& s : image_.segments_) order_.push_back(s.get());
    const auto loads_end =
        std::stable_partition(order_.begin(), order_.end(), [](const segment* s) { return s->type_ == PT_LOAD; });
    sort_loaded(order_.begin(), loads_end);
    sort_loaded(loads_end, order_.end());
  }

  static void sort_loaded(std::vector<const segment*>::iterator begin, std::vector<const segment*>::iterator end) {
    std::vector<std::vector<const segment*>::iterator> places;
    std::vector<const segment*> loaded;
    for (auto it = begin; it != end; ++it) {
      if (!(*it)->from_file_) continue;
      places.push_back(it);
      loaded.push_back(*it);
    }
    std::stable_sort(loaded.begin(), loaded.end(), [](const segment* a, const segment* b) { return a->offset_ < b->offset_; });
    for (std::size_t k = 0; k < places.size(); ++k) *places[k] = loaded[k];
  }

  // Each section a point on the axis it lay on; each loaded segment a
  // window on every axis it holds sections by (segment::Takes).
  void collect_windows() {
    for (std::size_t i = 1; i < nsec_; ++i) {
      const section& s = sec(i);
      if (s.load_axis_ == section::Axis::kNone) continue;
      points_[static_cast<int>(s.load_axis_)].push_back(
          {s.load_start_, Reach::Of(s.load_start_, std::max<uint64_t>(s.load_size_, 1)), static_cast<uint32_t>(i)});
    }
    for (uint32_t r = 0; r < nseg_; ++r) {
      const segment& g = *order_[r];
      if (!g.windowed_) continue;
      for (int a = 0; a < section::kAxes; ++a) {
        const auto axis = static_cast<section::Axis>(a);
        if (!segment::Takes(axis, g.window_tls_)) continue;
        windows_[a].push_back(axis == section::Axis::kFile ? file_window(g, r) : address_window(g, r));
      }
    }
  }

  static Interval address_window(const segment& g, uint32_t rank) {
    return {g.window_vaddr_, Reach::Of(g.window_vaddr_, g.window_memsz_), rank};
  }
  static Interval file_window(const segment& g, uint32_t rank) {
    return {g.window_offset_, Reach::Of(g.window_offset_, g.window_filesz_), rank};
  }

  // Listed sections that name no section are ignored.
  template <typename F>
  void for_each_listed(const segment& g, F&& f) const {
    for (Elf64_Half idx : g.added_) {
      if (idx < nsec_) f(idx);
    }
  }

  // The segment that places each section is the first (in order_) that
  // holds it; each segment places its sections in the order it lists
  // them: by address, then the sections that are not allocated by file
  // offset, then those listed with add_section_index.
  void find_placers() {
    std::vector<uint32_t> placer(nsec_, kNoRank);
    for (int a = 0; a < section::kAxes; ++a) LowerToFirstWindow(points_[a], windows_[a], placer);
    for (uint32_t r = 0; r < nseg_; ++r) {
      for_each_listed(*order_[r], [&](Elf64_Half idx) { placer[idx] = std::min(placer[idx], r); });
    }
    // (rank, listed only, axis, start or list position, index)
    using Key = std::tuple<uint32_t, bool, bool, uint64_t, uint32_t>;
    std::vector<Key> keys;
    for (std::size_t i = 1; i < nsec_; ++i) {
      if (placer[i] == kNoRank) continue;
      const section& s = sec(i);
      const segment& g = *order_[placer[i]];
      const auto idx = static_cast<uint32_t>(i);
      if (g.holds_by_load(s)) {
        keys.emplace_back(placer[i], false, s.load_axis_ == section::Axis::kFile, s.load_start_, idx);
      } else {
        const auto at = std::find(g.added_.begin(), g.added_.end(), s.index_) - g.added_.begin();
        keys.emplace_back(placer[i], true, false, static_cast<uint64_t>(at), idx);
      }
    }
    std::sort(keys.begin(), keys.end());
    own_begin_.assign(nseg_ + 1, 0);
    own_.reserve(keys.size());
    for (const Key& k : keys) {
      own_.push_back(static_cast<Elf64_Half>(std::get<4>(k)));
      ++own_begin_[std::get<0>(k) + 1];
    }
    for (uint32_t r = 0; r < nseg_; ++r) own_begin_[r + 1] += own_begin_[r];
  }

  // Folds what each segment holds into held_[rank]; `value` gives a
  // section's share.
  template <typename Value>
  void fold(Value value) {
    std::vector<Held> values(nsec_);
    for (std::size_t i = 0; i < nsec_; ++i) values[i] = value(sec(i), i);
    for (int a = 0; a < section::kAxes; ++a) {
      FoldContained(points_[a], windows_[a], values, Held{}, Held::Combine, held_);
    }
    for (uint32_t r = 0; r < nseg_; ++r) {
      for_each_listed(*order_[r], [&](Elf64_Half idx) { held_[r] = Held::Combine(held_[r], values[idx]); });
    }
  }

  // What is known before anything is placed; false when a segment holds a
  // section below its address or too large to write.
  bool fold_held() {
    held_.assign(nseg_, Held{});
    fold([](const section& s, std::size_t) {
      Held h;
      h.count = 1;
      h.changed = Edited(s);
      h.max_size = s.size_;
      if (s.flags_ & SHF_ALLOC) {
        h.alloc_count = 1;
        h.min_alloc_addr = s.addr_;
        h.max_alloc_end = Reach::Of(s.addr_, s.size_);
        if (s.type_ == SHT_NOBITS && s.size_ != 0) h.min_nobits_addr = s.addr_;
      }
      return h;
    });
    for (uint32_t r = 0; r < nseg_; ++r) {
      const Held& h = held_[r];
      if (h.count == 0) continue;
      if (h.min_alloc_addr < order_[r]->vaddr_ || h.max_size > kMaxOffset || h.max_alloc_end.carry) return false;
    }
    return true;
  }

  // False when a section not where, or not as large as, the load found it
  // would lie over another in a loaded program's memory
  // (section_memory.h). An image without loadable segments (an object
  // file) has no such memory: its sections may all start at 0.
  bool sections_apart_in_memory() const {
    const auto loadable = [](const std::unique_ptr<segment>& g) { return g->type_ == PT_LOAD; };
    if (std::none_of(image_.segments_.begin(), image_.segments_.end(), loadable)) return true;
    std::vector<Footprint> space, thread_template;
    for (std::size_t i = 1; i < nsec_; ++i) {
      const section& s = sec(i);
      if (!(s.flags_ & SHF_ALLOC) || s.type_ == SHT_NULL || s.size_ == 0) continue;
      const section::Axis axis = section::AllocatedAxis(s.flags_, s.type_);
      const bool changed = axis != s.load_axis_ || s.addr_ != s.load_start_ || s.size_ != s.load_size_;
      const Reach end = Reach::Of(s.addr_, s.size_);
      const Footprint f{s.addr_, end.carry ? std::numeric_limits<uint64_t>::max() : end.low, changed};
      if (axis != section::Axis::kTlsBss) space.push_back(f);
      if (axis != section::Axis::kAddress) thread_template.push_back(f);
    }
    return ChangedFootprintsApart(std::move(space)) && ChangedFootprintsApart(std::move(thread_template));
  }

  void share_contents() {
    std::vector<Contents> contents;
    for (std::size_t i = 1; i < nsec_; ++i) {
      const section& s = sec(i);
      if (s.type_ != SHT_NOBITS && s.type_ != SHT_NULL && s.length_ != 0) {
        contents.push_back({static_cast<uint32_t>(i), s.store_.get(), s.bytes_, s.length_});
      }
    }
    shared_ = std::make_unique<SharedBytes>(std::move(contents), nsec_);
    block_at_.assign(shared_->block_count(), kUnplaced);
  }

  // A section not as loaded: added, resized, retyped or given new contents.
  static bool Edited(const section& s) {
    return !s.from_file_ || s.own_bytes_ || s.size_ != s.load_size_ || s.type_ != s.load_type_;
  }

  // A loaded segment that mapped no file bytes maps none when saved, so
  // that the sections in its memory read as the zeros they read before.
  static bool MapsFileBytes(const segment& g) { return !g.from_file_ || g.file_size_ != 0; }

  // A loaded segment whose sections are all as loaded keeps the sizes it
  // had: what it maps is what it mapped (a RELRO segment reaching to a page
  // boundary past its last section, a TLS template of memory only).
  bool KeepsLoadedSizes(uint32_t r) const {
    const segment& g = *order_[r];
    return g.from_file_ && g.added_.empty() && !held_[r].changed;
  }

  // Where a section's bytes must lie relative to the segment's start.
  // Sections loaded with their segment keep their place in the file they
  // came from (addresses of a damaged image may point anywhere; the old
  // offsets keep the file as small as it was); sections joined to a
  // segment here go by address. Sections without file bytes (NOBITS or
  // empty) go wherever the file has got to: their offsets mean nothing.
  enum class Rel { kFree, kFixed, kBroken };
  static Rel rel(const segment& g, const section& s, uint64_t& out) {
    if (!TakesFileBytes(s)) return Rel::kFree;
    if (g.from_file_ && s.from_file_) {
      if (s.offset_ < g.offset_) return Rel::kBroken;
      out = s.offset_ - g.offset_;
      return Rel::kFixed;
    }
    if (!(s.flags_ & SHF_ALLOC)) return Rel::kFree;
    if (s.addr_ < g.vaddr_) return Rel::kBroken;
    out = s.addr_ - g.vaddr_;
    return Rel::kFixed;
  }

  void mark(Elf64_Half idx, uint64_t at) {
    out_.section_offset[idx] = at;
    placed_[idx] = true;
    if (!TakesFileBytes(sec(idx))) return;  // cannot anchor a segment
    for (auto& anchors : anchors_) anchors->enable(idx);
  }

  // Puts a section at `at`, with every other section sharing its bytes at
  // the same distance, so shared bytes are written once; false when its
  // block cannot start there (it would overlap what is placed).
  bool place(Elf64_Half idx, uint64_t at) {
    const section& s = sec(idx);
    const uint32_t block = shared_->block_of(idx);
    if (block != SharedBytes::kNone) {
      // A placed block has placed all its members.
      const uint64_t into = shared_->offset_in_block(idx);
      if (block_at_[block] != kUnplaced || at < into || at - into < pos_) return false;
      const uint64_t base = at - into;
      block_at_[block] = base;
      for (const uint32_t* m = shared_->members_begin(block); m != shared_->members_end(block); ++m) {
        mark(static_cast<Elf64_Half>(*m), base + shared_->offset_in_block(*m));
      }
      out_.pieces.push_back({base, shared_->bytes(block), shared_->length(block)});
      pos_ = std::max(pos_, base + shared_->length(block));
    } else {
      mark(idx, at);
    }
    if (TakesFileBytes(s)) pos_ = std::max(pos_, at + s.size_);
    return true;
  }

  // How far a segment's start must lie past pos_ for the blocks of its
  // sections to start at or after pos_: a block may begin before the first
  // section of the segment that holds it (sections overlapping across
  // segments), and its bytes go there.
  uint64_t reach_back(uint32_t r, const segment& g) const {
    uint64_t back = 0;
    for (std::size_t k = own_begin_[r]; k < own_begin_[r + 1]; ++k) {
      const Elf64_Half idx = own_[k];
      uint64_t rel_offset = 0;
      const uint32_t block = shared_->block_of(idx);
      if (placed_[idx] || block == SharedBytes::kNone || rel(g, sec(idx), rel_offset) != Rel::kFixed) continue;
      const uint64_t into = shared_->offset_in_block(idx);
      if (into > rel_offset) back = std::max(back, into - rel_offset);
    }
    return back;
  }

  // The first free offset at or after pos_ that aligns the section, its
  // shared bytes starting at or after pos_ too.
  uint64_t free_offset(Elf64_Half idx) const {
    const section& s = sec(idx);
    const uint32_t block = shared_->block_of(idx);
    const uint64_t into = block != SharedBytes::kNone ? shared_->offset_in_block(idx) : 0;
    return AlignUp(pos_ + into, s.from_file_ ? KeptAlign(s.addr_align_, s.offset_, 0) : s.addr_align_);
  }

  // Where a section without file bytes goes: where it lay in the file
  // bytes of its segment, at the same distance from its start (a .tbss at
  // the end of its TLS template, which is where tools that check the file
  // look for it); else, its offset meaning nothing, where the file has got
  // to. It adds nothing either way.
  uint64_t offset_without_bytes(const segment& g, const section& s, uint64_t start) const {
    const uint64_t into = s.offset_ - g.offset_;  // past file_size_ too when it lay before the segment
    return into <= g.file_size_ ? start + into : pos_;
  }

  // The first section the segment holds, in its order, that was placed
  // before it and has file bytes: the segment keeps its distance to it.
  bool anchor(const segment& g, uint64_t& start) const {
    uint32_t id = 0;
    bool found = false;
    // By address first, the first of all it holds by address; else by
    // file bytes.
    const Interval* first = nullptr;
    for (int a = 0; g.windowed_ && a < section::kAxes; ++a) {
      const auto axis = static_cast<section::Axis>(a);
      uint32_t at = 0;
      if (axis == section::Axis::kFile || !segment::Takes(axis, g.window_tls_) ||
          !anchors_[a]->first_inside(address_window(g, 0), at)) {
        continue;
      }
      const Interval* p = anchors_[a]->point(at);
      if (first == nullptr || std::tie(p->start, p->id) < std::tie(first->start, first->id)) first = p;
    }
    if (first != nullptr) {
      id = first->id;
      found = true;
    } else if (g.windowed_ && segment::Takes(section::Axis::kFile, g.window_tls_)) {
      found = anchors_[static_cast<int>(section::Axis::kFile)]->first_inside(file_window(g, 0), id);
    }
    if (found) {
      // A damaged image may put the section's bytes before the segment's;
      // the segment then starts as far after them as it did.
      const section& s = sec(id);
      const uint64_t at = out_.section_offset[id];
      if (s.offset_ >= g.offset_) {
        const uint64_t r = s.offset_ - g.offset_;
        if (at < r) return false;
        start = at - r;
      } else {
        const uint64_t r = g.offset_ - s.offset_;
        if (r > kMaxOffset - at) return false;
        start = at + r;
      }
      return true;
    }
    for (Elf64_Half idx : g.added_) {
      uint64_t r = 0;
      if (idx >= nsec_ || !placed_[idx] || rel(g, sec(idx), r) != Rel::kFixed) continue;
      if (out_.section_offset[idx] < r) return false;
      start = out_.section_offset[idx] - r;
      return true;
    }
    start = kUnplaced;
    return true;
  }

  bool place_segment(uint32_t r) {
    const segment& g = *order_[r];
    Layout::Seg& ls = out_.segment[g.index_];
    ls = {g.offset_, g.file_size_, g.memory_size_};
    if (held_[r].count == 0) {
      if (g.type_ == PT_PHDR) {
        ls.offset = out_.phoff;
        ls.file_size = ls.memory_size = phdrs_size_;
      } else if (g.from_file_ && g.offset_ == 0) {
        // At the start of the file: the headers, or all of a program
        // without section headers. What it maps stays where it was (a
        // PT_NULL maps nothing: the headers at most).
        if (!g.windowed_ || image_.input_ == nullptr) {
          ls.file_size = std::min<uint64_t>(ls.file_size, headers_end_);
        } else if (!keep_as_loaded(g, 0)) {
          return false;
        }
      } else if (ls.file_size != 0) {
        return false;  // its bytes belong to no section and cannot be kept
      }
      return true;
    }

    uint64_t start = 0;
    if (!anchor(g, start)) return false;
    if (start == kUnplaced) {
      if (g.from_file_ && g.offset_ == 0) {
        start = 0;  // the segment maps the headers too
      } else {
        const uint64_t back = reach_back(r, g);
        if (back > kMaxOffset) return false;
        start = Congruent(pos_ + back, g.vaddr_, g.from_file_ ? KeptAlign(g.align_, g.offset_, g.vaddr_) : g.align_);
      }
    }
    for (std::size_t k = own_begin_[r]; k < own_begin_[r + 1]; ++k) {
      const Elf64_Half idx = own_[k];
      if (placed_[idx]) continue;  // shares its bytes with one placed already
      const section& s = sec(idx);
      uint64_t rel_offset = 0, at = 0;
      switch (rel(g, s, rel_offset)) {
        case Rel::kBroken:
          return false;
        case Rel::kFixed:
          if (rel_offset > kMaxOffset - start) return false;
          at = start + rel_offset;
          if (at < pos_) return false;  // would overlap what is placed
          break;
        case Rel::kFree:
        default:
          at = TakesFileBytes(s) ? free_offset(idx) : offset_without_bytes(g, s, start);
          break;
      }
      if (!place(idx, at)) return false;
    }
    if (KeepsLoadedSizes(r)) {
      // Its bytes past its last section are in the file, and with its
      // sections where they were, every byte it maps that belongs to no
      // section is the byte it was.
      if (!keep_as_loaded(g, start)) return false;
    } else {
      // Like an unchanged one, it is followed by no other's bytes before
      // the end of those it keeps.
      keep_loaded_bytes(r, start);
      pos_ = std::max(pos_, kept_end(r));
    }
    start_[r] = start;
    ls.offset = start;
    return true;
  }

  // A loaded segment saved as it was: the file goes on past all it maps,
  // and all it maps is kept from the input (its sections' bytes, written
  // there too, must agree). False when it cannot end in the file.
  bool keep_as_loaded(const segment& g, uint64_t start) {
    if (g.file_size_ > kMaxOffset - start) return false;
    pos_ = std::max(pos_, start + g.file_size_);
    if (g.windowed_ && image_.input_ != nullptr && g.window_filesz_ == g.file_size_ && g.file_size_ != 0) {
      kept_.push_back({start, image_.input_.get() + g.window_offset_, static_cast<std::size_t>(g.file_size_)});
    }
    return true;
  }

  // A loaded segment whose sections changed keeps its loaded sections
  // where they were relative to its start, so all else it mapped goes back
  // where it was, from the input: the bytes of no section, and those of
  // sections as loaded (written there again, they must agree). Only the
  // bytes of edited sections are left to what they now hold (those past
  // its new end are dropped in size_segments).
  void keep_loaded_bytes(uint32_t r, uint64_t start) {
    const segment& g = *order_[r];
    if (!g.from_file_ || !g.windowed_ || image_.input_ == nullptr) return;
    const std::size_t first = kept_.size();
    const uint64_t from = g.window_offset_, to = from + g.window_filesz_;
    uint64_t at = from;
    const auto keep = [&](uint64_t until) {
      until = std::min(until, to);
      if (until > at) kept_.push_back({start + (at - from), image_.input_.get() + at, static_cast<std::size_t>(until - at)});
      at = std::max(at, until);
    };
    // Disjoint and by offset, so their ends are in order too.
    auto it = std::partition_point(edited_.begin(), edited_.end(), [from](const FileRange& e) { return e.second <= from; });
    for (; it != edited_.end() && it->first < to; ++it) {
      keep(it->first);
      at = std::max(at, std::min(it->second, to));
    }
    keep(to);
    kept_of_[r] = {first, kept_.size()};
  }

  // The input bytes of loaded sections that were edited, merged into
  // ranges by offset.
  void find_edited() {
    for (std::size_t i = 1; i < nsec_; ++i) {
      const section& s = sec(i);
      if (s.load_type_ == SHT_NOBITS || s.load_type_ == SHT_NULL || s.load_size_ == 0 || !Edited(s)) continue;
      edited_.emplace_back(s.load_offset_, s.load_offset_ + s.load_size_);
    }
    std::sort(edited_.begin(), edited_.end());
    std::vector<FileRange> merged;
    for (const FileRange& e : edited_) {
      if (!merged.empty() && e.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, e.second);
      } else {
        merged.push_back(e);
      }
    }
    edited_ = std::move(merged);
  }

  // Where the bytes a changed segment kept end, the last that is not zero
  // included (zeros past its file bytes read the same from its memory); 0
  // when there are none.
  uint64_t kept_end(uint32_t r) const {
    for (std::size_t k = kept_of_[r].second; k > kept_of_[r].first; --k) {
      const Placed& p = kept_[k - 1];
      for (std::size_t at = p.length; at > 0; --at) {
        if (p.bytes[at - 1] != 0) return p.offset + at;
      }
    }
    return 0;
  }

  bool place_the_rest() {
    for (std::size_t i = 1; i < nsec_; ++i) {
      if (placed_[i]) continue;
      const section& s = sec(i);
      const auto idx = static_cast<Elf64_Half>(i);
      if (!TakesFileBytes(s)) {
        mark(idx, pos_);
        continue;
      }
      const uint64_t at = free_offset(idx);
      if (s.size_ > kMaxOffset - at) return false;
      if (!place(idx, at)) return false;
    }
    return true;
  }

  // The kept bytes merged, and checked against all that is written over
  // them (kept_bytes.h): false when a segment would map other bytes. The
  // section headers lie past them all (run).
  bool kept_bytes_hold() {
    Written written{image_.input_.get(), {}, &out_.pieces};
    written.headers = {{{0, ehdr_size_}, {0, ehdr_size_}}, {{out_.phoff, out_.phoff + phdrs_size_}, image_.loaded_phdrs_}};
    if (!MergeKeptRuns(kept_, written)) return false;
    out_.kept = std::move(kept_);
    return true;
  }

  // The loader finds the program headers in memory (through PT_PHDR, or
  // where a loadable segment maps them): a table that lay in the file
  // bytes of a segment must lie there again, whole. A save writes the
  // table right after the ELF header, so one that lay elsewhere in a
  // segment that does not map the start of the file is not saved, nor one
  // that would grow past the segment. Inside it the table lies where it
  // lay, at the same address: the segment keeps those bytes, and a header
  // may lie over kept bytes only in its own place (kept_bytes.h).
  bool headers_stay_mapped() const {
    const auto [from, to] = image_.loaded_phdrs_;
    for (const auto& g : image_.segments_) {
      if (from >= g->window_offset_ + g->window_filesz_ || to <= g->window_offset_) continue;
      const Layout::Seg& ls = out_.segment[g->index_];
      if (out_.phoff < ls.offset || out_.phoff + phdrs_size_ > ls.offset + ls.file_size) return false;
    }
    return true;
  }

  // File and memory sizes from where the held sections ended up; false
  // when bytes of no section a changed segment keeps past its sections
  // would lie over a section of memory only.
  bool size_segments() {
    for (Held& h : held_) h.max_file_end = 0;
    fold([this](const section& s, std::size_t i) {
      Held h;
      if (TakesFileBytes(s)) h.max_file_end = out_.section_offset[i] + s.size_;
      return h;
    });
    for (uint32_t r = 0; r < nseg_; ++r) {
      if (held_[r].count == 0) continue;  // sized when its turn came
      const segment& g = *order_[r];
      Layout::Seg& ls = out_.segment[g.index_];
      const Held& h = held_[r];
      // Allocated sections lie at or above the segment's address and end
      // below 2^64 (fold_held refused the rest).
      const uint64_t mem_end = h.alloc_count != 0 ? h.max_alloc_end.low - g.vaddr_ : 0;
      if (KeepsLoadedSizes(r)) {
        ls.file_size = g.file_size_;
        ls.memory_size = std::max(g.memory_size_, mem_end);  // a section moved up still fits
        continue;
      }
      ls.file_size = MapsFileBytes(g) ? std::max(start_[r], h.max_file_end) - start_[r] : 0;
      // Bytes of no section past its last section stay mapped, unless
      // they would lie over a section of memory only.
      const uint64_t kept = kept_end(r);
      if (kept > start_[r] + ls.file_size) {
        ls.file_size = kept - start_[r];
        if (h.min_nobits_addr - g.vaddr_ < ls.file_size) return false;
      }
      // Zeros kept past its file bytes are mapped from its memory.
      for (std::size_t k = kept_of_[r].first; k < kept_of_[r].second; ++k) {
        Placed& p = kept_[k];
        const uint64_t end = start_[r] + ls.file_size;
        p.length = p.offset >= end ? 0 : static_cast<std::size_t>(std::min<uint64_t>(p.length, end - p.offset));
      }
      // A loaded segment may reserve memory beyond its sections; keep it.
      const uint64_t mem = std::max(mem_end, ls.file_size);
      ls.memory_size = g.from_file_ ? std::max(g.memory_size_, mem) : mem;
    }
    return true;
  }

  const elfio& image_;
  Layout& out_;
  const std::size_t nsec_, nseg_;
  const std::size_t ehdr_size_, phdr_size_;
  uint64_t phdrs_size_ = 0;
  uint64_t headers_end_ = 0;
  uint64_t pos_ = 0;
  std::vector<bool> placed_;
  std::vector<const segment*> order_;
  // By section::Axis: the sections that lay on it, the segments that hold
  // by it.
  std::vector<Interval> points_[section::kAxes], windows_[section::kAxes];
  std::vector<Elf64_Half> own_;        // by segment rank, in each segment's order
  std::vector<std::size_t> own_begin_;  // rank -> its range in own_
  std::vector<Held> held_;              // by rank
  std::vector<uint64_t> start_;         // by rank
  std::vector<Placed> kept_;  // bytes kept from the input, as each segment asks
  std::vector<FileRange> edited_;  // of the input, by find_edited
  std::vector<std::pair<std::size_t, std::size_t>> kept_of_;  // rank -> its range in kept_
  std::unique_ptr<FirstPointIndex> anchors_[section::kAxes];  // by section::Axis
  std::unique_ptr<SharedBytes> shared_;
  std::vector<uint64_t> block_at_;
};

bool elfio::lay_out(std::size_t ehdr_size, std::size_t phdr_size, std::size_t shdr_size, Layout& out) const {
  return Planner(*this, ehdr_size, phdr_size, out).run(shdr_size);
}

}  // namespace elfimage
