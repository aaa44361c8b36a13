/*
 * Builds the table of sockets the event loop polls, in a fixed order. A server that could not be
 * created is left out, except the crash intake, whose absence ends the process.
 */
#include "generator_table.h"

#include <cstdlib>
#include <cstring>

#include <cutils/properties.h>

#include "oxd_log.h"

void GeneratorTable::Append(oxd_report_generator* generator) {
  if (generator == nullptr) return;
  if (size_ == kCapacity) {
    OXD_LOGE("generator table full, fd %d not served", generator->fd);
    return;
  }
  table_[size_++] = generator;
}

void oxd_create_generators(GeneratorTable* table) {
  oxd_report_generator* command = rttd_create_generator();
  table->Append(command);
  // The loop needs this server by role, to serve it inline when no worker is free; null means
  // there is none.
  table->set_command_server(command);
  oxd_report_generator* reports = oxd_process_create_generator();
  table->Append(reports);
  table->set_report_server(reports);
  oxd_report_generator* intake = debuggerd_create_generator();
  if (intake == nullptr) {
    OXD_LOGE("%s: Unexpected debuggerd socket failed", "oxd_main");
    exit(1);
  }
  table->Append(intake);
  char basic[PROPERTY_VALUE_MAX] = {};
  property_get("ro.vendor.oxu.basic", basic, "");
  if (strcmp(basic, "yes") == 0) table->Append(broadcast_create_generator());
  oxd_add_extra_generators(table);
}
