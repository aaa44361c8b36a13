// A task for the manager tests: runs one operation per script line against
// the normal world of the run and writes one result line per operation:
//   sec_manager_peer SCRIPT OUT LOG
// Its standard output (the log lines) goes to LOG. Verification is the
// seam's: a step that answers the code the script names and records what
// it was given.
//   startarg N            the program's start argument
//   location UUID         the install location (0-3)
//   query UUID|- NAME CODE DUMP
//                         package_query_ta: "rc len" and the content in DUMP
//   fp|exempt|keymaster UUID
//   keystatus N           the RPMB stand-in's key status
//   rpmbfail N            key status N, but the device does not open
//   vsd PACKAGE UUID CODE DUMP
//                         open_verified_ta through this task's VSD gate,
//                         served by Verify_namespace in a thread
//   cwd DIR               the working folder (its rom/ holds the boot
//                         modules the certificate store reads)
//   policy N              the kernel info page's policy word
//   rpmbsmall             the device has 700 blocks, too few for the store
//   verify UUID           package_query_ta with the real verification step:
//                         verify_ta's code on the installed image
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/util/object_registry>
#include <l4/sys/kip.h>
#include <l4/sys/kobject.h>
#include <pthread-l4.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qv_rpmb_test.h"
#include "sec_manager_verify.h"
#include "sec_mem_util.h"
#include "sec_package_query.h"
#include "sec_ta_identity.h"
#include "sec_ta_managers.h"
#include "verify_namespace.h"

namespace {

class Scripted_step : public Sec_ta_verify_step {
 public:
  int code = 0;
  uint32_t seen_len = 0;
  bool ready() override { return true; }
  bool applies(const char *) override { return true; }
  int verify(const TEE_UUID &, const char *, l4_cap_idx_t, uint32_t len, Sec_ta_mgr_base *mgr) override {
    seen_len = mgr ? len : 0;
    return code;
  }
};

Scripted_step g_step;

TEE_UUID parse_uuid(const std::string &text) {
  TEE_UUID u = {};
  if (text == "-" || text.size() != 32) return u;
  unsigned tl = 0;
  uint8_t *n = u.clockSeqAndNode;
  sscanf(text.c_str(), "%08x%04hx%04hx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx", &tl, &u.timeMid,
         &u.timeHiAndVersion, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7]);
  u.timeLow = tl;
  return u;
}

// Writes a dataspace's first len bytes to a host file.
bool dump(l4_cap_idx_t ds, uint32_t len, const std::string &out) {
  void *addr = attach_memory(ds);
  if (!addr) return false;
  std::ofstream f(out, std::ios::binary);
  f.write(static_cast<const char *>(addr), len);
  detach_memory(addr);
  return true;
}

// VSD served by this task, with the scripted step.
sem_t g_vsd_up;
bool g_vsd_ok = false;

void *serve_vsd(void *) {
  static Verify_namespace vsd(g_step);
  L4Re::Util::Registry_server<> server;
  g_vsd_ok = server.registry()->register_obj(&vsd, "VSD").is_valid();
  sem_post(&g_vsd_up);
  if (!g_vsd_ok) return nullptr;
  server.loop();
}

bool start_vsd() {
  static bool started = [] {
    sem_init(&g_vsd_up, 0, 0);
    pthread_t t;
    if (pthread_create(&t, nullptr, serve_vsd, nullptr) != 0) return false;
    while (sem_wait(&g_vsd_up) != 0) {
    }
    return g_vsd_ok;
  }();
  return started;
}

std::string run(const std::string &line) {
  std::istringstream in(line);
  std::string op, a, b, c, d;
  in >> op >> a >> b >> c >> d;
  if (op == "startarg") {
    g_sec_start_arg = std::atoi(a.c_str());
    return "set";
  }
  if (op == "location") return std::to_string(sec_ta_install_location(parse_uuid(a), ""));
  if (op == "fp") return std::to_string(is_fp_ta(parse_uuid(a)));
  if (op == "exempt") return std::to_string(is_rpmb_exempt_ta(parse_uuid(a)));
  if (op == "keymaster") return std::to_string(is_keymaster_ta(parse_uuid(a)));
  if (op == "keystatus") {
    rpmb_test_set_key_status(std::atoi(a.c_str()));
    return "set";
  }
  if (op == "rpmbfail") {
    rpmb_test_set_key_status(std::atoi(a.c_str()));
    rpmb_test_set_open_mode(RPMB_TEST_OPEN_FAIL);
    return "set";
  }
  if (op == "cwd") return chdir(a.c_str()) == 0 ? "set" : "no folder";
  if (op == "policy") {
    l4host_set_kip_policy(static_cast<l4_uint32_t>(std::strtoul(a.c_str(), nullptr, 0)));
    return "set";
  }
  if (op == "rpmbsmall") {
    rpmb_test_set_geometry(256, 700);
    return "set";
  }
  if (op == "verify") {
    Sec_ta_query q = {};
    q.uuid = parse_uuid(a);
    q.content = L4_INVALID_CAP;
    const int rc = package_query_ta(&q, sec_verify_ta_step());
    if (l4_is_valid_cap(q.content)) free_memory(q.content);
    return std::to_string(rc);
  }
  if (op == "query") {
    Sec_ta_query q = {};
    q.uuid = parse_uuid(a);
    snprintf(q.name, sizeof q.name, "%s", b == "-" ? "" : b.c_str());
    q.name_len = static_cast<uint32_t>(strlen(q.name));
    q.content = L4_INVALID_CAP;
    g_step.code = std::atoi(c.c_str());
    g_step.seen_len = 0;
    const int rc = package_query_ta(&q, g_step);
    std::string out = std::to_string(rc);
    if (l4_is_valid_cap(q.content)) {
      out += " " + std::to_string(q.content_len) + " verified " + std::to_string(g_step.seen_len);
      if (!dump(q.content, q.content_len, d)) out += " dump failed";
      free_memory(q.content);
    }
    return out;
  }
  if (op == "vsd") {
    if (!start_vsd()) return "no VSD";
    g_step.code = std::atoi(c.c_str());
    l4_cap_idx_t slot = l4re_util_cap_alloc();
    const int rc = open_verified_ta(a.c_str(), b.c_str(), &slot);
    std::string out = std::to_string(rc);
    if (rc == 0) {
      const long size = l4re_ds_size(slot);
      out += " " + std::to_string(size);
      if (!dump(slot, static_cast<uint32_t>(size), d)) out += " dump failed";
    }
    l4re_util_cap_free_um(slot);
    return out;
  }
  return "unknown " + op;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 || !freopen(argv[3], "w", stdout)) return 2;
  std::ifstream script(argv[1]);
  std::ofstream out(argv[2]);
  if (!script || !out) return 2;
  for (std::string line; std::getline(script, line);) out << run(line) << std::endl;
  return 0;
}
