// The product loader serves no test image beyond its built-in table.
#include "ta_name_space.h"

namespace ZtaLoader {

builtin_ta const test_ta_table[] = {
    {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, ""},
};

}  // namespace ZtaLoader
