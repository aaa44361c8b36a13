// The dynamic partitions over an in-memory block layer: the pool's top-down
// placement, allocations by requested size, grown areas that move with
// their data and keystream, the binding table's bounds and failed
// transfers, the order in which the table is written, and a power cut
// after every block write followed by a restart over the same blocks.
#include <gtest/gtest.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/task.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sst_block_pool.h>
#include <sst_dyn_partitions.h>
#include <sst_request.h>

#include <array>
#include <cstring>
#include <tuple>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mem_block_layer.h"

namespace {

using sst::Block_pool;
using sst::Connection;
using sst::Dyn_partitions;
using sst_test::Block_store;
using sst_test::Mem_block_layer;

constexpr uint32_t kBlock = 256;
constexpr uint32_t kMgrBlocks = 0x33;   // head and 50 entries
constexpr uint32_t kPoolStart = kMgrBlocks * kBlock;
constexpr uint32_t kPoolBlocks = 0x400;
constexpr uint32_t kPoolEnd = kPoolStart + kPoolBlocks * kBlock;

using Uuid = std::array<uint8_t, 16>;

Uuid uuid_of(unsigned n) {
  Uuid u{};
  for (unsigned i = 0; i < 16; ++i) u[i] = uint8_t(0xA0 + 7 * i + n);
  u[0] = uint8_t(n);
  u[1] = uint8_t(n >> 8);
  return u;
}

// 12345678-9abc-def0-0102-030405060708 in its memory layout.
Uuid const kTextual = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde, 1, 2, 3, 4, 5, 6, 7, 8};

// The keymaster TA c09c9c5d-aa50-4b78-b0e4-6eda61556c3a in its memory layout.
Uuid const kKeymaster = {0x5d, 0x9c, 0x9c, 0xc0, 0x50, 0xaa, 0x78, 0x4b,
                         0xb0, 0xe4, 0x6e, 0xda, 0x61, 0x55, 0x6c, 0x3a};

// Little-endian words of the stored blocks, read without the server's
// structures.
uint32_t word_at(Block_store const &st, uint32_t byte) {
  uint8_t b[4];
  for (unsigned i = 0; i < 4; ++i) b[i] = byte + i < st.bytes.size() ? st.bytes[byte + i] : 0;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
void put_word(Block_store &st, uint32_t byte, uint32_t v) {
  if (st.bytes.size() < byte + 4) st.bytes.resize(byte + 4);
  for (unsigned i = 0; i < 4; ++i) st.bytes[byte + i] = uint8_t(v >> (8 * i));
}
uint32_t entry_byte(unsigned slot) { return (1 + slot) * kBlock; }

// A stored table as an older run left it: head, then entries {uuid, start, size}.
void store_table(Block_store &st, std::vector<std::tuple<unsigned, Uuid, uint32_t, uint32_t>> const &entries) {
  st.bytes.assign(kPoolStart, 0);
  put_word(st, 0, 0x380f99c6);
  put_word(st, 4, 0xa7fc5efa);
  put_word(st, 8, 1);
  put_word(st, 12, 1);
  for (auto const &[slot, u, start, size] : entries) {
    put_word(st, entry_byte(slot), 1);
    for (unsigned i = 0; i < 16; ++i) st.bytes[entry_byte(slot) + 4 + i] = u[i];
    put_word(st, entry_byte(slot) + 20, start);
    put_word(st, entry_byte(slot) + 24, size);
  }
}

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed * 37 + i * 11 + i / 253);
  return v;
}

// One run of the storage server over the blocks: its state, the block
// layer and the dynamic partitions. A new run is a restart.
struct Server_run {
  std::unique_ptr<sst::Server_state> s = std::make_unique<sst::Server_state>();
  Mem_block_layer *block = nullptr;
  std::unique_ptr<Dyn_partitions> dyn;
  Connection *tee06 = nullptr;

  Server_run(std::shared_ptr<Block_store> store, int key_state, uint32_t mgr_blocks = kMgrBlocks) {
    auto row = [&](unsigned i, char const *name, uint8_t kind, uint32_t start, uint32_t blocks) {
      sst::Partition_record &r = s->table[i];
      std::strcpy(r.name, name);
      r.kind = kind;
      r.index = uint8_t(i);
      r.block_size = kBlock;
      r.start = start;
      r.blocks = blocks;
      r.size = blocks * kBlock;
      r.access = 5;
      r.valid = 1;
    };
    row(0, "tee_06", SST_LEVEL_L2, 0, 0);
    row(1, "l1_sst_mgr", SST_LEVEL_L1, 0, mgr_blocks);
    row(2, "l1_tee_dynamic", SST_LEVEL_L1, kPoolStart, kPoolBlocks);
    s->rows = 3;
    tee06 = new Connection();
    tee06->rec = s->table[0];
    tee06->gate = l4re_util_cap_alloc();
    s->partitions.push_front(tee06);
    s->used.set(0);
    auto b = std::make_unique<Mem_block_layer>(std::move(store), key_state);
    block = b.get();
    s->block = std::move(b);
    dyn = std::make_unique<Dyn_partitions>(*s);
    block->set_binding_refresh([d = dyn.get()] { return d->refresh(); });
  }
  ~Server_run() {
    for (Connection *c : s->partitions) {
      if (c->conn_kind == sst::CONN_DYNAMIC)
        l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(c->gate, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
      l4re_util_cap_free(c->gate);
      delete c;
    }
  }

  Dyn_partitions::Reply alloc(Uuid const &u, uint32_t size) { return dyn->alloc(u.data(), size); }

  Connection *find(Uuid const &u, uint8_t kind) {
    for (Connection *c : s->partitions)
      if (c->conn_kind == sst::CONN_DYNAMIC && c->rec.kind == kind && std::memcmp(c->uuid, u.data(), 16) == 0)
        return c;
    return nullptr;
  }

  // Requests 6 and 7 on the TA's RPMB partition, as the pipe server makes
  // them from its connection.
  int transfer(Uuid const &u, bool write, std::vector<uint8_t> &data, uint32_t crypto = 3) {
    Connection *c = find(u, SST_LEVEL_L1);
    if (!c) return -6;
    std::vector<uint8_t> shm(4096);
    if (write) std::copy(data.begin(), data.end(), shm.begin());
    sst::Block_transfer t{c->rec.start, c->rec.blocks, true, true, c->rec.name, shm.data(), 4096, c->keystream};
    sst::Block_status st = block->transfer(write, t, 0, uint32_t(data.size()), crypto);
    if (!write) std::copy(shm.begin(), shm.begin() + long(data.size()), data.begin());
    return st.status;
  }
};

class DynPartitions : public ::testing::Test {
 protected:
  void boot(int key_state = 0, uint32_t mgr_blocks = kMgrBlocks) {
    run.reset();
    run = std::make_unique<Server_run>(store, key_state, mgr_blocks);
  }
  void SetUp() override { boot(); }

  std::shared_ptr<Block_store> store = std::make_shared<Block_store>();
  std::unique_ptr<Server_run> run;
};

TEST(BlockPool, PlacesTopDownAndRefusesWhatItCannotHold) {
  // Eight units with ranges at units 6-7 and 2-3.
  Block_pool p(0x1000, 0x1000 + 8 * kBlock);
  ASSERT_TRUE(p.reserve(0x1000 + 6 * kBlock, 2 * kBlock));
  ASSERT_TRUE(p.reserve(0x1000 + 2 * kBlock, 2 * kBlock));
  uint32_t at = 0;
  ASSERT_TRUE(p.allocate(2 * kBlock, &at));
  EXPECT_EQ(at, 0x1000 + 4 * kBlock);
  EXPECT_FALSE(p.allocate(3 * kBlock, &at));
  EXPECT_TRUE(p.allocate(2 * kBlock - 255, &at));  // a part unit counts whole: units 0-1
  EXPECT_EQ(at, 0x1000u);
  EXPECT_FALSE(p.allocate(1, &at));
  EXPECT_TRUE(p.free(0x1000 + 4 * kBlock));
  EXPECT_FALSE(p.free(0x1000 + 5 * kBlock));  // no range begins there

  struct Case {
    char const *what;
    uint32_t address, size;
    bool ok;
  } const cases[] = {
      {"the freed units 4-5", 0x1000 + 4 * kBlock, 2 * kBlock, true},
      {"below the pool", 0x0F00, kBlock, false},
      {"reaching past its end", 0x1000 + 7 * kBlock, 2 * kBlock, false},
      {"overlapping a range by one byte", 0x1000 + 3 * kBlock + 255, 1, false},
      {"an empty range", 0x1000 + 5 * kBlock, 0, false},
      {"address and size past 32 bits", 0xFFFFFF00, 0x200, false},
  };
  for (auto const &c : cases) {
    Block_pool q(0x1000, 0x1000 + 8 * kBlock);
    ASSERT_TRUE(q.reserve(0x1000 + 2 * kBlock, 2 * kBlock));
    EXPECT_EQ(q.reserve(c.address, c.size), c.ok) << c.what;
  }
  // The bounds are rounded inwards to whole units.
  Block_pool r(0x1001, 0x1000 + 3 * kBlock + 200);
  EXPECT_EQ(r.start(), 0x1100u);
  EXPECT_EQ(r.units(), 2u);
}

TEST_F(DynPartitions, AllocationsFollowTheRequestedSize) {
  Uuid a = kTextual, b = uuid_of(2);
  auto ra = run->alloc(a, 300000);
  ASSERT_EQ(ra.label, 0);
  ASSERT_TRUE(l4_is_valid_cap(ra.file_gate) && l4_is_valid_cap(ra.rpmb_gate));
  Connection *rp = run->find(a, SST_LEVEL_L1);
  ASSERT_NE(rp, nullptr);
  EXPECT_EQ(rp->rec.size, 204800u);
  EXPECT_EQ(rp->rec.blocks, 800u);
  EXPECT_EQ(rp->rec.start, kPoolEnd - 204800);  // top-down
  EXPECT_EQ(std::string(run->find(a, SST_LEVEL_L2)->rec.name), "123456789abcdef00102030405060708.");
  // The stored head and the TA's entry.
  Block_store &st = *store;
  EXPECT_EQ(word_at(st, 0), 0x380f99c6u);
  EXPECT_EQ(word_at(st, 4), 0xa7fc5efau);
  EXPECT_EQ(word_at(st, 8), 1u);
  EXPECT_EQ(word_at(st, 12), 1u);
  EXPECT_EQ(word_at(st, entry_byte(0)), 1u);
  EXPECT_EQ(std::memcmp(&st.bytes[entry_byte(0) + 4], a.data(), 16), 0);
  EXPECT_EQ(word_at(st, entry_byte(0) + 20), kPoolEnd - 204800);
  EXPECT_EQ(word_at(st, entry_byte(0) + 24), 204800u);

  size_t writes = st.written.size();
  auto rb = run->alloc(b, 0);
  ASSERT_EQ(rb.label, 0);
  EXPECT_TRUE(l4_is_valid_cap(rb.file_gate));
  EXPECT_FALSE(l4_is_valid_cap(rb.rpmb_gate));  // one gate only
  auto again = run->alloc(a, 300000);
  EXPECT_EQ(again.label, 0);
  EXPECT_EQ(again.file_gate, ra.file_gate);
  EXPECT_EQ(again.rpmb_gate, ra.rpmb_gate);
  EXPECT_EQ(st.written.size(), writes);  // nothing new recorded
  EXPECT_EQ(word_at(st, entry_byte(1)), 0u);

  auto km = run->alloc(kKeymaster, 512);
  ASSERT_EQ(km.label, 0);
  EXPECT_EQ(km.file_gate, run->tee06->gate);

  // Dropped partitions keep their area: the TA finds it again.
  run->dyn->free(a.data());
  EXPECT_EQ(run->find(a, SST_LEVEL_L1), nullptr);
  EXPECT_EQ(run->find(a, SST_LEVEL_L2), nullptr);
  auto back = run->alloc(a, 204800);
  ASSERT_EQ(back.label, 0);
  EXPECT_EQ(run->find(a, SST_LEVEL_L1)->rec.start, kPoolEnd - 204800);
  run->dyn->free(kKeymaster.data());
  EXPECT_NE(run->s->by_name("tee_06"), nullptr);  // never dropped

  struct Size {
    uint32_t asked, area;
  } const sizes[] = {{1, 256}, {204801, 204800}, {0xFFFFFFFF, 204800}, {0xFFFFFF01, 204800}};
  for (unsigned i = 0; i < 4; ++i) {
    store = std::make_shared<Block_store>();
    boot();
    ASSERT_EQ(run->alloc(uuid_of(10 + i), sizes[i].asked).label, 0) << sizes[i].asked;
    EXPECT_EQ(run->find(uuid_of(10 + i), SST_LEVEL_L1)->rec.size, sizes[i].area) << sizes[i].asked;
  }
}

// Every partition takes a slot of the 150-bit index map (a TA without RPMB
// space also its empty RPMB partition): past them the allocation fails and
// leaves nothing behind; a dropped TA's slots serve the next one.
TEST_F(DynPartitions, SlotsRunOutCleanly) {
  unsigned ok = 0;
  int label = 0;
  for (unsigned i = 0; i < 100 && label == 0; ++i) {
    label = run->alloc(uuid_of(i), 0).label;
    if (label == 0) ++ok;
  }
  EXPECT_EQ(label, -2);
  EXPECT_EQ(ok, (sst::kMaxObjects - 1) / 2);  // tee_06 holds index 0
  EXPECT_EQ(run->find(uuid_of(ok), SST_LEVEL_L2), nullptr);
  run->dyn->free(uuid_of(0).data());
  EXPECT_EQ(run->alloc(uuid_of(ok), 0).label, 0);
  // A table row too small for the table refuses the service.
  store = std::make_shared<Block_store>();
  boot(0, kMgrBlocks - 1);
  EXPECT_EQ(run->alloc(uuid_of(1), 0).label, -2);
  EXPECT_TRUE(store->written.empty());
}

// The stored bytes of a grown area decipher (AES-256-CTR, OpenSSL) under
// the partition's key with the counters of where the area began.
std::vector<uint8_t> openssl_decipher(std::vector<uint8_t> const &stored, std::string const &name, uint32_t block) {
  uint8_t key[32];
  SHA256(reinterpret_cast<uint8_t const *>(name.data()), name.size(), key);
  std::vector<uint8_t> out(stored.size());
  for (size_t off = 0; off < stored.size(); off += kBlock, ++block) {
    uint8_t iv[16] = {};
    for (int i = 0; i < 4; ++i) iv[12 + i] = uint8_t(block >> (24 - 8 * i));
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_DecryptInit_ex(c, EVP_aes_256_ctr(), nullptr, key, iv);
    EVP_DecryptUpdate(c, out.data() + off, &len, stored.data() + off, int(std::min<size_t>(kBlock, stored.size() - off)));
    EVP_CIPHER_CTX_free(c);
  }
  return out;
}

TEST_F(DynPartitions, AGrownAreaMovesWithItsDataAndKeystream) {
  Uuid a = uuid_of(1), b = uuid_of(2);
  auto first = run->alloc(a, 1024);
  ASSERT_EQ(first.label, 0);
  uint32_t old_start = run->find(a, SST_LEVEL_L1)->rec.start;
  std::vector<uint8_t> data = pattern(1024, 3);
  ASSERT_EQ(run->transfer(a, true, data), 0);

  auto grown = run->alloc(a, 4096);
  ASSERT_EQ(grown.label, 0);
  EXPECT_EQ(grown.rpmb_gate, first.rpmb_gate);
  Connection *c = run->find(a, SST_LEVEL_L1);
  uint32_t new_start = c->rec.start;
  EXPECT_EQ(new_start, old_start - 4096);  // directly below the old range
  EXPECT_EQ(c->rec.size, 4096u);
  Block_store &st = *store;
  std::vector<uint8_t> old_area(1024);
  st.read(old_start / kBlock, old_area.data(), 1024);
  EXPECT_EQ(old_area, std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(word_at(st, entry_byte(0)), 7u);  // in use, keystream block and own counters recorded
  EXPECT_EQ(word_at(st, entry_byte(0) + 20), new_start);
  EXPECT_EQ(word_at(st, entry_byte(0) + 24), 4096u);
  EXPECT_EQ(word_at(st, entry_byte(0) + 28), old_start / kBlock);
  EXPECT_EQ(word_at(st, entry_byte(0) + 32), 4u) << "the blocks keyed from there";
  std::vector<uint8_t> stored(1024);
  st.read(new_start / kBlock, stored.data(), 1024);
  EXPECT_EQ(openssl_decipher(stored, c->rec.name, old_start / kBlock), data);

  std::vector<uint8_t> back(1024);
  ASSERT_EQ(run->transfer(a, false, back), 0);
  EXPECT_EQ(back, data);
  // The freed range goes to the next TA; the moved area survives a restart.
  ASSERT_EQ(run->alloc(b, 1024).label, 0);
  EXPECT_EQ(run->find(b, SST_LEVEL_L1)->rec.start, old_start);
  boot();
  ASSERT_EQ(run->alloc(a, 4096).label, 0);
  EXPECT_EQ(run->find(a, SST_LEVEL_L1)->rec.start, new_start);
  std::fill(back.begin(), back.end(), 0);
  ASSERT_EQ(run->transfer(a, false, back), 0);
  EXPECT_EQ(back, data);
  // Growing again keeps the first keystream.
  ASSERT_EQ(run->alloc(a, 8192).label, 0);
  EXPECT_EQ(word_at(st, entry_byte(0) + 28), old_start / kBlock);
  std::fill(back.begin(), back.end(), 0);
  ASSERT_EQ(run->transfer(a, false, back), 0);
  EXPECT_EQ(back, data);
}

// With the TEE-wide key (crypto type 2) every area shares one AES key, so
// no two blocks of any TAs may share a counter: not a grown area's blocks
// past its moved ones and the neighbour above its old range, not the old
// range and the TA it goes to next. Each block's keystream is its stored
// bytes XOR what was written; all must differ, also after a restart.
TEST_F(DynPartitions, NoTwoBlocksOfAnyTasShareAKeystream) {
  Uuid a = uuid_of(1), b = uuid_of(2), c = uuid_of(3);
  struct Written {
    Uuid ta;
    std::vector<uint8_t> data;
  };
  std::vector<Written> written;
  auto fill = [&](Uuid const &u, uint32_t size, unsigned seed) {
    std::vector<uint8_t> data = pattern(size, seed);
    ASSERT_EQ(run->transfer(u, true, data, 2), 0);
    written.push_back({u, data});
  };
  ASSERT_EQ(run->alloc(c, 1024).label, 0);
  fill(c, 1024, 1);
  ASSERT_EQ(run->alloc(a, 1024).label, 0);
  fill(a, 1024, 2);
  uint32_t old_a = run->find(a, SST_LEVEL_L1)->rec.start;
  ASSERT_EQ(run->alloc(a, 4096).label, 0);  // moved below, its old range freed
  fill(a, 4096, 3);
  ASSERT_EQ(run->alloc(b, 1024).label, 0);
  ASSERT_EQ(run->find(b, SST_LEVEL_L1)->rec.start, old_a) << "b gets a's old range";
  fill(b, 1024, 4);
  for (int restarted = 0; restarted < 2; ++restarted) {
    std::set<std::vector<uint8_t>> keystreams;
    size_t blocks = 0;
    for (size_t w : {0, 2, 3}) {  // c, a grown, b
      Connection *conn = run->find(written[w].ta, SST_LEVEL_L1);
      ASSERT_NE(conn, nullptr);
      std::vector<uint8_t> const &data = written[w].data;
      std::vector<uint8_t> stored(data.size());
      store->read(conn->rec.start / kBlock, stored.data(), uint32_t(stored.size()));
      for (size_t off = 0; off < data.size(); off += kBlock, ++blocks) {
        std::vector<uint8_t> ks(kBlock);
        for (size_t i = 0; i < kBlock; ++i) ks[i] = stored[off + i] ^ data[off + i];
        keystreams.insert(ks);
      }
      std::vector<uint8_t> back(data.size());
      ASSERT_EQ(run->transfer(written[w].ta, false, back, 2), 0);
      EXPECT_EQ(back, data) << "after restart: " << restarted;
    }
    EXPECT_EQ(blocks, 24u);
    EXPECT_EQ(keystreams.size(), blocks) << "blocks share a keystream; restarted: " << restarted;
    boot();
    for (Uuid const &u : {c, a, b}) ASSERT_EQ(run->alloc(u, u == a ? 4096 : 1024).label, 0);
  }
}

TEST_F(DynPartitions, TheBindingTableIsBoundedAndAFailedWriteHandsOutNothing) {
  for (unsigned i = 0; i < 50; ++i) ASSERT_EQ(run->alloc(uuid_of(i), 256).label, 0) << i;
  Uuid late = uuid_of(50);
  EXPECT_EQ(run->alloc(late, 256).label, -12);
  EXPECT_EQ(run->find(late, SST_LEVEL_L2), nullptr);  // its file partition dropped again
  // A TA without RPMB space needs no entry.
  auto none = run->alloc(late, 0);
  EXPECT_EQ(none.label, 0);
  EXPECT_TRUE(l4_is_valid_cap(none.file_gate));

  // An entry that cannot be written: -1, nothing handed out, the range free.
  boot();
  store->fault = [](bool write, uint32_t block, uint32_t) { return write && block >= 1 && block <= 50 ? 5 : 0; };
  Uuid a = uuid_of(70);
  EXPECT_EQ(run->alloc(a, 256).label, -12);  // the stored table is still full
  run->dyn->free(uuid_of(0).data());
  std::fill(store->bytes.begin() + entry_byte(0), store->bytes.begin() + entry_byte(1), 0);
  boot();
  EXPECT_EQ(run->alloc(a, 512).label, -1);
  EXPECT_EQ(run->find(a, SST_LEVEL_L1), nullptr);
  EXPECT_EQ(run->find(a, SST_LEVEL_L2), nullptr);
  store->fault = nullptr;
  ASSERT_EQ(run->alloc(a, 512).label, 0);
  uint32_t start = run->find(a, SST_LEVEL_L1)->rec.start;
  boot();
  ASSERT_EQ(run->alloc(a, 512).label, 0);
  EXPECT_EQ(run->find(a, SST_LEVEL_L1)->rec.start, start);
}

// A grow whose read, copy or entry write fails stops there: the old entry
// and area stand, the data reads back, and the next grow succeeds.
TEST_F(DynPartitions, AFailedTransferStopsAGrow) {
  struct Case {
    char const *what;
    bool write;
    bool entry;  // the failing write is the entry's
  } const cases[] = {
      {"reading the old area", false, false},
      {"writing the new area", true, false},
      {"writing the entry", true, true},
  };
  for (auto const &k : cases) {
    SCOPED_TRACE(k.what);
    store = std::make_shared<Block_store>();
    boot();
    Uuid a = uuid_of(5);
    ASSERT_EQ(run->alloc(a, 1024).label, 0);
    uint32_t start = run->find(a, SST_LEVEL_L1)->rec.start;
    std::vector<uint8_t> data = pattern(1024, 9);
    ASSERT_EQ(run->transfer(a, true, data), 0);
    std::vector<uint8_t> table(store->bytes.begin(), store->bytes.begin() + kPoolStart);
    store->fault = [&k](bool write, uint32_t block, uint32_t) {
      bool entry = block >= 1 && block <= 50;
      return write == k.write && entry == k.entry ? 4 : 0;
    };
    EXPECT_EQ(run->alloc(a, 4096).label, -1);
    store->fault = nullptr;
    EXPECT_EQ(std::vector<uint8_t>(store->bytes.begin(), store->bytes.begin() + kPoolStart), table);
    for (int restart = 0; restart < 2; ++restart) {
      if (Connection *c = run->find(a, SST_LEVEL_L1)) {
        EXPECT_EQ(c->rec.start, start);
        EXPECT_EQ(c->rec.size, 1024u);
      }
      ASSERT_EQ(run->alloc(a, 1024).label, 0);
      std::vector<uint8_t> back(1024);
      ASSERT_EQ(run->transfer(a, false, back), 0);
      EXPECT_EQ(back, data);
      boot();
    }
    ASSERT_EQ(run->alloc(a, 4096).label, 0);
    std::vector<uint8_t> back(1024);
    ASSERT_EQ(run->transfer(a, false, back), 0);
    EXPECT_EQ(back, data);
  }
}

TEST_F(DynPartitions, StoredEntriesOutsideThePoolOrOverlappingAreSkipped) {
  Uuid a = uuid_of(1), over = uuid_of(2), below = uuid_of(3), past = uuid_of(4);
  uint32_t top = kPoolEnd - 1024;
  Uuid huge = uuid_of(5), empty = uuid_of(6);
  store_table(*store, {{0, a, top, 1024},
                       {1, over, top + 512, 1024},
                       {2, below, kPoolStart - 256, 512},
                       {3, past, kPoolEnd - 256, 512},
                       {4, huge, kPoolStart, 0xFFFFFF00},
                       {5, empty, kPoolStart, 0}});
  boot();
  ASSERT_EQ(run->alloc(a, 1024).label, 0);
  EXPECT_EQ(run->find(a, SST_LEVEL_L1)->rec.start, top);
  for (Uuid const &u : {over, below, past, huge, empty}) {
    ASSERT_EQ(run->alloc(u, 512).label, 0);
    Connection *c = run->find(u, SST_LEVEL_L1);
    EXPECT_GE(c->rec.start, kPoolStart);
    EXPECT_LE(c->rec.start + c->rec.size, top);  // below a's area, inside the pool
  }
}

TEST_F(DynPartitions, TheTableIsWrittenEntriesFirstAndHeadLast) {
  std::vector<uint32_t> setup;
  for (uint32_t b = 1; b <= 50; ++b) setup.push_back(b);
  setup.push_back(0);

  ASSERT_EQ(run->alloc(uuid_of(1), 0).label, 0);
  EXPECT_EQ(store->written, setup);
  store->written.clear();
  EXPECT_EQ(run->block->program_key(), 0);  // a valid head: nothing written
  EXPECT_TRUE(store->written.empty());

  // The key not programmed: the table stays in memory until it is, then
  // the refresh writes it; a refresh before any allocation touches nothing.
  store = std::make_shared<Block_store>();
  boot(1);
  int touched = 0;
  store->fault = [&touched](bool, uint32_t, uint32_t) { return ++touched, 0; };
  EXPECT_EQ(run->block->program_key(), 0);
  EXPECT_EQ(touched, 0);
  boot(1);
  EXPECT_EQ(run->alloc(uuid_of(1), 0).label, 0);
  EXPECT_EQ(run->alloc(uuid_of(2), 512).label, -1);  // its entry cannot be stored yet
  EXPECT_TRUE(store->written.empty());
  EXPECT_EQ(run->block->program_key(), 0);
  EXPECT_EQ(store->written, setup);
  EXPECT_EQ(word_at(*store, 0), 0x380f99c6u);
  store->written.clear();
  ASSERT_EQ(run->alloc(uuid_of(2), 512).label, 0);
  EXPECT_EQ(store->written, std::vector<uint32_t>{1});
}

// The whole story of two TAs (first set-up, allocations, data, a grow)
// with the power cut after every block write, then a restart over the same
// blocks: the pool builds, the areas stay apart inside the pool, and data
// that was written reads back.
TEST_F(DynPartitions, APowerCutAfterAnyBlockWriteLosesNoWrittenData) {
  Uuid a = uuid_of(1), b = uuid_of(2);
  std::vector<uint8_t> da = pattern(1024, 1), db = pattern(512, 2);
  size_t a_written = 0, b_written = 0;
  auto story = [&](Server_run &r, bool note) {
    r.alloc(a, 1024);
    std::vector<uint8_t> x = da;
    if (r.transfer(a, true, x) == 0 && note) a_written = store->written.size();
    r.alloc(b, 512);
    x = db;
    if (r.transfer(b, true, x) == 0 && note) b_written = store->written.size();
    r.alloc(a, 4096);
  };
  story(*run, true);
  size_t total = store->written.size();
  ASSERT_GT(total, 60u);
  ASSERT_GT(a_written, 0u);
  for (size_t k = 0; k <= total; ++k) {
    SCOPED_TRACE("power cut after " + std::to_string(k) + " block writes");
    store = std::make_shared<Block_store>();
    store->power_blocks = long(k);
    boot();
    story(*run, false);
    store->power_blocks = -1;
    boot();
    for (auto const &[u, data, landed] : {std::tuple{a, da, k >= a_written}, std::tuple{b, db, k >= b_written}}) {
      ASSERT_EQ(run->alloc(u, uint32_t(data.size())).label, 0);
      if (!landed) continue;
      std::vector<uint8_t> back(data.size());
      ASSERT_EQ(run->transfer(u, false, back), 0);
      EXPECT_EQ(back, data);
    }
    Connection *ca = run->find(a, SST_LEVEL_L1), *cb = run->find(b, SST_LEVEL_L1);
    for (Connection *c : {ca, cb}) {
      EXPECT_GE(c->rec.start, kPoolStart);
      EXPECT_LE(uint64_t(c->rec.start) + c->rec.size, kPoolEnd);
    }
    EXPECT_TRUE(ca->rec.start + ca->rec.size <= cb->rec.start || cb->rec.start + cb->rec.size <= ca->rec.start);
    // The grow finishes after the restart.
    ASSERT_EQ(run->alloc(a, 4096).label, 0);
    if (k >= a_written) {
      std::vector<uint8_t> back(da.size());
      ASSERT_EQ(run->transfer(a, false, back), 0);
      EXPECT_EQ(back, da);
    }
  }
}

// The main thread's side (request 38's refresh, the pipe server reading a
// partition's area) beside the dynamic-partition thread's allocations and
// grows: the block layer's lock and the server's lock keep them apart (the
// tsan tree reports any race).
TEST_F(DynPartitions, TheRefreshAndThePipeServerRunBesideAllocations) {
  ASSERT_EQ(run->alloc(uuid_of(0), 256).label, 0);
  std::thread main_side([this] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(run->dyn->refresh(), 0);
      std::lock_guard<std::mutex> g(run->s->lock);
      for (Connection *c : run->s->partitions)
        if (c->rec.kind == SST_LEVEL_L1) {
          EXPECT_EQ(c->rec.blocks * kBlock, c->rec.size);
        }
    }
  });
  for (unsigned i = 1; i < 20; ++i) {
    EXPECT_EQ(run->alloc(uuid_of(i), 256).label, 0);
    EXPECT_EQ(run->alloc(uuid_of(i), 1024).label, 0);
  }
  main_side.join();
}

}  // namespace
