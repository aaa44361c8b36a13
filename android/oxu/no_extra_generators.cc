/*
 * Supplies an empty hook for extra generators: the callback is never called.
 */
#include "report_generator.h"

void oxd_add_extra_generators(void (*)(oxd_report_generator*)) {}
