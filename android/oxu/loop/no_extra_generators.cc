/*
 * Defines the extra-generator hook as empty, so nothing is appended.
 */
#include "generator_table.h"

void oxd_add_extra_generators(GeneratorTable*) {}
