// The kernel's VM object: monitor calls of this task (see <l4/sys/vm.h>).
#pragma once

#include "kobject.h"

namespace l4host {

Kobject_ptr make_vm_object();

}  // namespace l4host
