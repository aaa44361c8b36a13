#include "ta_bridges.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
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

// Counting a source's bridges and adding one are a single step.
std::mutex &open_lock() {
  static std::mutex m;
  return m;
}

// A TA that dies on its own says nothing to the loader: its death is seen
// by looking. One thread for the life of the program, made with the first
// bridge (a loader without bridges has nothing to drop).
void look_for_dead_sources() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDeadSourceLookMs));
        drop_bridges_of_the_dead();
      }
    }).detach();
  });
}

// A bridge out of the table: its target lost a holder, and one left at
// work for nobody is stopped (client_holds.h); then the bridge's reference
// goes, which may stop it too.
void let_go(std::unique_ptr<ta_bridge> b) {
  Instance_ref target = std::move(b->target);
  b.reset();
  target->decide_again();
}

}  // namespace

size_t bridges_from(qVzta const *source) {
  size_t n = 0;
  bridges().remove_if([&](uint32_t, ta_bridge *b) {
    n += b->source == source ? 1 : 0;
    return false;
  });
  return n;
}

uint32_t open_bridge(qVzta const *source, Instance_ref target) {
  look_for_dead_sources();
  std::unique_ptr<ta_bridge> b(new ta_bridge{source, std::move(target)});
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(open_lock());
    if (bridges_from(source) < kMaxBridgesPerTa) id = bridges().add(b.get());
  }
  // A refused bridge drops its target reference here, outside every lock.
  if (id != 0) b.release();
  return id;
}

bool close_bridge(uint32_t id, qVzta const *source) {
  ta_bridge *found = nullptr;
  bridges().remove_if([&](uint32_t h, ta_bridge *b) {
    if (h != id || b->source != source) return false;
    found = b;
    return true;
  });
  // Dropping the target may stop it and, in cascade, touch this table:
  // never under its lock.
  std::unique_ptr<ta_bridge> b(found);
  if (b) let_go(std::move(b));
  return found != nullptr;
}

void drop_bridges_from(qVzta const *source) {
  std::vector<std::unique_ptr<ta_bridge>> gone;
  bridges().remove_if([&](uint32_t, ta_bridge *b) {
    if (b->source != source) return false;
    gone.emplace_back(b);
    return true;
  });
  for (auto &b : gone) let_go(std::move(b));
}

void drop_bridges_of_the_dead() {
  std::vector<qVzta const *> sources;
  bridges().remove_if([&](uint32_t, ta_bridge *b) {
    bool known = false;
    for (qVzta const *s : sources) known = known || s == b->source;
    if (!known) sources.push_back(b->source);
    return false;
  });
  // Each source is asked outside the table's lock, under a reference of its
  // own: one that went meanwhile is not found.
  for (qVzta const *s : sources) {
    Instance_ref held = Instances::hold(s);
    if (held && !held->serving()) drop_bridges_from(held.get());
  }
}

Instance_ref bridge_target(uint32_t id, qVzta const *source) {
  Instance_ref target;
  bridges().with(id, [&](ta_bridge *b) {
    if (b->source == source) target = b->target;
  });
  return target;
}

int bridge_target_ended(uint32_t id, qVzta const *source) {
  Instance_ref target = bridge_target(id, source);
  if (!target) return -1;
  // The wait runs outside the table's lock; the reference keeps the
  // instance while the bridge may be closed meanwhile.
  return target->ended() ? 1 : 0;
}

std::vector<Instance_ref> bridge_targets(qVzta const *source) {
  std::vector<Instance_ref> out;
  bridges().remove_if([&](uint32_t, ta_bridge *b) {
    bool known = false;
    for (Instance_ref const &t : out) known = known || t.get() == b->target.get();
    if (b->source == source && !known) out.push_back(b->target);
    return false;
  });
  return out;
}

bool bridged(qVzta const *source, qVzta const *target) {
  bool found = false;
  bridges().remove_if([&](uint32_t, ta_bridge *b) {
    found = found || ((!source || b->source == source) && b->target.get() == target);
    return false;
  });
  return found;
}

size_t bridge_count() { return bridges().size(); }

}  // namespace ZtaMgmt
