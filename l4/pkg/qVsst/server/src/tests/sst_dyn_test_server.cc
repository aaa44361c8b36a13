// qVsst over the in-memory block layer, for the dynamic-partition tests:
// its blocks are kept in the file named by SST_TEST_BLOCKS, so a second run
// finds what the first one wrote.
#include <cstdlib>
#include <memory>

#include "mem_block_layer.h"
#include "sst_startup.h"

int main() {
  auto store = std::make_shared<sst_test::Block_store>();
  if (char const *f = std::getenv("SST_TEST_BLOCKS")) {
    store->file = f;
    store->load();
  }
  sst::Server_state &s = sst::server_state();
  s.block = std::make_unique<sst_test::Mem_block_layer>(store);
  int r = sst::sst_start(s);
  if (r != 0) return r;
  sst::sst_serve(s);
}
