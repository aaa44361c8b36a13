// irq_state: keeps the state drivers report for their interrupts. A report
// is the 11-byte record {9, 0, state, irq (LE u32), value (LE u32)} carried
// as three words, byte i in word i / 4 at bits 8 * (i % 4); the answer is
// the same record with bytes 2-5 replaced by the result (LE u32): 0 taken,
// -22 for a record that is not a report or a state outside 1-3.
#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>

#include <cstdio>
#include <map>

namespace {

constexpr unsigned kWords = 3;

class Irq_state_server : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    if (ios.tag().label() != 0 || ios.words_left() < kWords) return -L4_EINVAL;
    l4_uint8_t b[kWords * 4];
    for (unsigned w = 0; w < kWords; ++w) {
      l4_uint32_t v = 0;
      ios >> v;
      for (unsigned i = 0; i < 4; ++i) b[w * 4 + i] = l4_uint8_t(v >> (8 * i));
    }
    l4_uint32_t irq = le32(b + 3), value = le32(b + 7);
    l4_uint8_t state = b[2];
    l4_int32_t result = -L4_EINVAL;
    if (b[0] == 9 && b[1] == 0 && state >= 1 && state <= 3) {
      states_[irq] = Report{state, value};
      result = 0;
    }
    for (unsigned i = 0; i < 4; ++i) b[2 + i] = l4_uint8_t(l4_uint32_t(result) >> (8 * i));
    for (unsigned w = 0; w < kWords; ++w)
      ios << l4_uint32_t(b[w * 4] | b[w * 4 + 1] << 8 | b[w * 4 + 2] << 16 | l4_uint32_t(b[w * 4 + 3]) << 24);
    return 0;
  }

 private:
  static l4_uint32_t le32(l4_uint8_t const *p) {
    return l4_uint32_t(p[0]) | l4_uint32_t(p[1]) << 8 | l4_uint32_t(p[2]) << 16 | l4_uint32_t(p[3]) << 24;
  }
  struct Report {
    l4_uint8_t state;
    l4_uint32_t value;
  };
  std::map<l4_uint32_t, Report> states_;
};

}  // namespace

int main() {
  static Irq_state_server server;
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&server, "irq_state").is_valid()) {
    std::fprintf(stderr, "irq_state: no irq_state capability to serve\n");
    return 1;
  }
  srv.loop();
}
