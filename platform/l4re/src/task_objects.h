// The objects a memory allocator, seen as a factory, makes for a task being
// built: its region map (rm_record.h), its log and its scheduler. Each
// travels to the task as the task's own object of that kind.
#pragma once

#include <string>

#include "kobject.h"

namespace l4host {

// Longest log tag: the TA configuration's 16 characters.
constexpr unsigned kMaxLogTag = 16;

// A log whose lines go to this process's standard output, each prefixed
// with the tag (none when the tag is empty).
Kobject_ptr make_log_object(std::string const &tag);
// The tag of a log object, or null for another object.
std::string const *log_tag_of(Kobject const *obj);
// What starts each line of a tagged log.
std::string log_line_prefix(std::string const &tag);

// A scheduler whose priority limit and base are kept (run requests are
// recorded as for the task's own scheduler).
Kobject_ptr make_limited_scheduler(unsigned limit, unsigned base);

// The memory allocator of slot 7: answers the factory protocol for region
// maps, logs and schedulers, the meta protocol's query for it, and the
// empty request a starter sends after releasing a task's objects.
Kobject_ptr make_mem_alloc_service();

}  // namespace l4host
