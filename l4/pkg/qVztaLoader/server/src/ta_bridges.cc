#include "ta_bridges.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "handle_table.h"

namespace ZtaMgmt {
namespace {

struct ta_bridge {
  qVzta const *source;  // no reference: only to drop the bridge with it
  Instance_ref target;
};

Handle_table<ta_bridge> &bridges() {
  static auto *t = new Handle_table<ta_bridge>;  // for the life of the program
  return *t;
}

}  // namespace

uint32_t open_bridge(qVzta const *source, Instance_ref target) {
  auto *b = new ta_bridge{source, std::move(target)};
  uint32_t id = bridges().add(b);
  if (id == 0) delete b;
  return id;
}

bool close_bridge(uint32_t id) {
  // Dropping the target may stop it and, in cascade, touch this table:
  // never under its lock.
  std::unique_ptr<ta_bridge> b(bridges().take(id));
  return b != nullptr;
}

void drop_bridges_from(qVzta const *source) {
  std::vector<std::unique_ptr<ta_bridge>> gone;
  bridges().remove_if([&](uint32_t, ta_bridge *b) {
    if (b->source != source) return false;
    gone.emplace_back(b);
    return true;
  });
}

int bridge_target_ended(uint32_t id, qVzta const *source) {
  Instance_ref target;
  bridges().with(id, [&](ta_bridge *b) {
    if (b->source == source) target = b->target;
  });
  if (!target) return -1;
  // The wait runs outside the table's lock; the reference keeps the
  // instance while the bridge may be closed meanwhile.
  return target->ended() ? 1 : 0;
}

bool bridged(qVzta const *source, qVzta const *target) {
  bool found = false;
  bridges().remove_if([&](uint32_t, ta_bridge *b) {
    found = found || (b->source == source && b->target.get() == target);
    return false;
  });
  return found;
}

std::vector<Instance_ref> bridge_targets(qVzta const *source) {
  std::vector<Instance_ref> out;
  bridges().remove_if([&](uint32_t, ta_bridge *b) {
    if (b->source == source &&
        std::none_of(out.begin(), out.end(), [&](Instance_ref const &r) { return r.get() == b->target.get(); }))
      out.push_back(b->target);
    return false;
  });
  return out;
}

size_t bridge_count() { return bridges().size(); }

}  // namespace ZtaMgmt
