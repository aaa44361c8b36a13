// The generator table: up to 8 generators in creation order, no holes.
#ifndef OXU_GENERATOR_TABLE_H_
#define OXU_GENERATOR_TABLE_H_

#include <array>
#include <cstddef>

#include "report_generator.h"

class GeneratorTable {
 public:
  static constexpr size_t kCapacity = 8;

  // Appends a generator; null and overflow are ignored (and logged).
  void Append(oxd_report_generator* generator);
  size_t size() const { return size_; }
  oxd_report_generator* at(size_t i) const { return table_[i]; }
  // The configuration command server, when it exists; it is served inline
  // even while the pool is full.
  oxd_report_generator* command_server() const { return command_server_; }
  void set_command_server(oxd_report_generator* generator) { command_server_ = generator; }
  // The exception report server, when it exists: its clients pace their
  // workers, so it never takes the last free worker (kept for crashes).
  oxd_report_generator* report_server() const { return report_server_; }
  void set_report_server(oxd_report_generator* generator) { report_server_ = generator; }

 private:
  std::array<oxd_report_generator*, kCapacity> table_{};
  size_t size_ = 0;
  oxd_report_generator* command_server_ = nullptr;
  oxd_report_generator* report_server_ = nullptr;
};

// Generators added after the daemon's own; empty in the shipped daemon.
// Test builds of the daemon link another definition to serve probe sockets
// (and may name one of them the command server when there is none).
void oxd_add_extra_generators(GeneratorTable* table);

// Creates the daemon's generators in table order. The native-crash intake
// is required: without it the process exits with status 1.
void oxd_create_generators(GeneratorTable* table);

#endif  // OXU_GENERATOR_TABLE_H_
