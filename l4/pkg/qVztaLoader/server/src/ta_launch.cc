#include "ta_launch.h"

#include <l4/cxx/exceptions>
#include <l4/re/c/dataspace.h>
#include <l4/re/c/util/cap_alloc.h>
#include <stdio.h>
#include <string.h>

#include "app_model.h"
#include "elf_image.h"
#include "elf_loader.h"
#include "image_file.h"
#include "loader_log.h"
#include "ta_image_record.h"
#include "ta_name_space.h"

namespace ZtaLoader {
namespace {

std::mutex &launch_mutex() {
  static std::mutex m;
  return m;
}

void log_runtime_error(L4::Runtime_error const &e) {
  ZTA_LOADER_STEP_ERR("L4 Runtime error:\n");
  fprintf(stderr, "%s: %s (%ld)\n", e.str(), e.extra_str(), e.err_no());
}

void log_unknown() { ZTA_LOADER_STEP_ERR("Unknown Exception\n"); }

// A read-only mapping of part of an image for one reading step.
class Image_view {
 public:
  Image_view(Am &am, l4_cap_idx_t ds, uint32_t size, uint32_t offset)
      : am_(am), p_(am.attach_locally(ds, size, offset)) {}
  ~Image_view() {
    try {
      am_.detach_locally(p_);
    } catch (L4::Runtime_error const &) {
    }
  }
  uint8_t const *get() const { return p_; }

 private:
  Am &am_;
  uint8_t const *p_;
};

}  // namespace

Launch_lock::Launch_lock() : lock_(launch_mutex()) {}
Launch_lock::~Launch_lock() = default;

void verify_ta(App_task &task, l4_cap_idx_t image) {
  memset(&task.cfg(), 0, sizeof(ta_cfg));
  Am am;
  long size = l4re_ds_size(image);
  if (size <= 0) throw_not_elf();
  size_t len = size < long(kPageSize) ? size_t(size) : size_t(kPageSize);
  Image_view page(am, image, uint32_t(len), 0);
  task.cfg() = read_image_ta_cfg(page.get(), len, uint64_t(size),
                                 [&](uint32_t offset, uint32_t n, auto &&use) {
                                   Image_view seg(am, image, n, offset);
                                   use(seg.get());
                                 });
}

App_task_ref launch(Launch_lock const &held, TEE_UUID const &uuid, l4_cap_idx_t runtime, l4_cap_idx_t image,
                    uint32_t ta_ns_owner) {
  // Both outlive the catch below: an error's text may lie in either.
  Am am;
  Elf_loader loader;
  App_task_ref task;
  try {
    task = App_task_ref(new App_task(task_parent_registry()));
    task->set_ta_ns_owner(ta_ns_owner);
    ta_ns_owner = 0;
    am.task = task.get();
    am.program = runtime;
    am.image = image;
    ta_ns_lookup_name(image, am.prog_name);
    verify_ta(*task, image);
    // Checked before anything is made for the TA: an image that is not the
    // TA asked for gets no objects and no storage.
    if (memcmp(&uuid, &task->cfg().uuid, sizeof(uuid)) != 0) {
      ZTA_LOADER_STEP_ERR("TA UUID not match.\n");
      return nullptr;
    }
    task->dump_ta_config();
    task->create_task_objects();
    held.without([&] { task->storage_partitions(); });
    loader.load_and_start(am, runtime, am.dbg);
    task->set_running();
    return task;
  } catch (L4::Runtime_error const &e) {
    log_runtime_error(e);
  } catch (...) {
    log_unknown();
  }
  if (ta_ns_owner) get_ta_name_space().release_owner(ta_ns_owner);
  return nullptr;
}

App_task_ref launch(Launch_lock const &held, TEE_UUID const &uuid) {
  uint32_t owner = 0;
  l4_cap_idx_t image = L4_INVALID_CAP, runtime = L4_INVALID_CAP;
  // The image may be read from the normal world's files, which waits for
  // the file lock and the normal world: only this TA's start waits for it
  // (its UUID's start claim keeps its starts one at a time).
  held.without([&] {
    try {
      Ta_name_space &ns = get_ta_name_space();
      owner = ns.new_owner();
      image = open_ta_image(uuid, owner);
      runtime = open_image_file("rom/l4re");
    } catch (L4::Runtime_error const &e) {
      log_runtime_error(e);
    } catch (...) {
      log_unknown();
    }
  });
  if (l4_is_invalid_cap(image) || l4_is_invalid_cap(runtime)) {
    ZTA_LOADER_STEP_ERR("open ta failed\n");
    if (!l4_is_invalid_cap(runtime)) l4re_util_cap_free_um(runtime);
    if (owner) get_ta_name_space().release_owner(owner);
    return nullptr;
  }
  App_task_ref task = launch(held, uuid, runtime, image, owner);
  // The started task has the runtime on its own.
  l4re_util_cap_free_um(runtime);
  return task;
}

App_task_ref launch(TEE_UUID const &uuid) {
  Launch_lock held;
  return launch(held, uuid);
}

}  // namespace ZtaLoader
