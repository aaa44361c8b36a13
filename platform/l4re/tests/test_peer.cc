// A task for the launcher tests, started with named capabilities:
//   server   serves obj_a and obj_b on its main thread, obj_c on a second one
//   client   finds them by name, checks their answers, stops the server and
//            ends with 0xDEAD (or 0x100 + the number of the failed check)
//   exit V   ends with value V
//   hang     waits forever
//   flags    ends with its boot flags word as value
#include <l4/cxx/ipc_server>
#include <l4/re/env>
#include <l4/sys/boot_flags.h>
#include <l4/re/util/cap_alloc>
#include <l4/re/util/object_registry>
#include <pthread-l4.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

enum Op : l4_uint32_t { kWho = 1, kThrow = 2, kQuit = 3, kNew = 4 };
constexpr l4_uint32_t kServerExit = 0xBEEF0001u;

class Obj : public L4::Server_object {
 public:
  Obj(l4_uint32_t id, l4_uint32_t thread, L4Re::Util::Object_registry *reg = nullptr)
      : id_(id), thread_(thread), reg_(reg) {}
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = 0;
    ios >> op;
    switch (op) {
      case kWho:
        ios << id_ << thread_;
        return 0;
      case kThrow:
        throw L4::Runtime_error(-L4_EBUSY, "busy");
      case kQuit:
        exit(int(kServerExit));
      case kNew: {
        // An object without a name: a fresh gate from the factory, handed out.
        static Obj d(4, thread_);
        L4::Cap<L4::Kobject> cap = reg_->register_obj(&d);
        if (!cap.is_valid()) return -L4_ENOMEM;
        ios << L4::Ipc::Snd_fpage(cap, L4_CAP_FPAGE_RWS);
        return 0;
      }
      default:
        return -L4_ENOSYS;
    }
  }

 private:
  l4_uint32_t id_, thread_;
  L4Re::Util::Object_registry *reg_;
};

int server() {
  L4Re::Util::Registry_server<> srv;
  static Obj a(1, 0, srv.registry()), b(2, 0), c(3, 1);
  std::thread second([] {
    L4Re::Util::Registry_server<> srv;
    if (!srv.registry()->register_obj(&c, "obj_c").is_valid()) exit(2);
    srv.loop();
  });
  second.detach();
  if (!srv.registry()->register_obj(&a, "obj_a").is_valid()) return 1;
  if (!srv.registry()->register_obj(&b, "obj_b").is_valid()) return 1;
  srv.loop();
}

int client() {
  L4Re::Env const *env = L4Re::Env::env();
  struct {
    char const *name;
    l4_uint32_t id, thread;
  } const objs[] = {{"obj_a", 1, 0}, {"obj_b", 2, 0}, {"obj_c", 3, 1}};
  int check = 0;
  for (auto const &o : objs) {
    ++check;
    L4::Cap<void> cap = env->get_cap<void>(o.name);
    if (!cap.is_valid()) return 0x100 + check;
    L4::Ipc::Iostream ios(l4_utcb());
    ios << l4_uint32_t(kWho);
    l4_msgtag_t t = ios.call(cap.cap());
    l4_uint32_t id = 0, thread = 9;
    ios >> id >> thread;
    if (t.has_error() || t.label() != 0 || id != o.id || thread != o.thread) return 0x110 + check;
  }
  L4::Ipc::Iostream ios(l4_utcb());
  ios << l4_uint32_t(kThrow);
  if (ios.call(env->get_cap<void>("obj_c").cap()).label() != -L4_EBUSY) return 0x120;
  if (env->get_cap<void>("nosuch").is_valid()) return 0x121;
  if (!env->get_cap<void>("sixteen_chars_ab").is_valid()) return 0x122;
  if (env->get_cap<void>("sixteen_chars_abc").is_valid()) return 0x123;
  if (env->get_cap<void>("sixteen").is_valid()) return 0x124;
  L4::Cap<void> fresh = L4Re::Util::cap_alloc.alloc<void>();
  ios.reset();
  ios << l4_uint32_t(kNew) << L4::Ipc::Small_buf(fresh);
  l4_msgtag_t t = ios.call(env->get_cap<void>("obj_a").cap());
  if (t.has_error() || t.label() != 0 || t.items() != 1) return 0x126;
  ios.reset();
  ios << l4_uint32_t(kWho);
  t = ios.call(fresh.cap());
  l4_uint32_t id = 0;
  ios >> id;
  if (t.has_error() || id != 4) return 0x127;
  ios.reset();
  ios << l4_uint32_t(kQuit);
  if (ios.send(env->get_cap<void>("obj_a")).has_error()) return 0x125;
  return 0xDEAD;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "server")) return server();
  if (argc >= 2 && !std::strcmp(argv[1], "client")) return client();
  if (argc >= 3 && !std::strcmp(argv[1], "exit")) return int(std::strtoul(argv[2], nullptr, 0));
  if (argc >= 2 && !std::strcmp(argv[1], "flags")) return int(tee_boot_flags_read());
  if (argc >= 2 && !std::strcmp(argv[1], "hang")) {
    l4_ipc_sleep(L4_IPC_NEVER);
  }
  return 64;
}
