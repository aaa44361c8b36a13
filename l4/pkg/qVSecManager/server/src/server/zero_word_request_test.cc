// Requests that carry fewer words than their strings need, sent to every
// server that reads strings with the shared decoder (VSD, the loader's
// ta_ns, rom): the registers still hold an earlier caller's complete
// request, and none of it may be taken for this one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/msg_string.h>
#include <l4/re/namespace.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "rom_server.h"
#include "ta_name_space.h"
#include "vsd_request.h"

namespace {

// Writes an earlier caller's request into this thread's registers: the
// operation word, then the strings; answers the words it took.
unsigned lay_out(const std::string &first, const std::string &second = "") {
  l4_msg_regs_t *m = l4_utcb_mr_u(l4_utcb());
  m->mr[0] = 0;
  unsigned pos = 4;
  EXPECT_EQ(l4re_msg_put_string(m, &pos, first.data(), unsigned(first.size())), 0);
  if (!second.empty()) EXPECT_EQ(l4re_msg_put_string(m, &pos, second.data(), unsigned(second.size())), 0);
  return l4re_msg_words(pos);
}

TEST(ZeroWordRequest, EveryServerRefusesWhatTheRequestDidNotCarry) {
  char tmpl[] = "/tmp/zero_word_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/module") << "a boot module";
  const int root = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  romsvc::Rom_server rom(root);

  struct Case {
    const char *server;
    std::function<unsigned()> earlier;           // lays out a complete request, its words
    std::function<long(l4_msgtag_t)> serve;      // the server's answer to a request with this tag
    long refused;
  };
  const Case cases[] = {
      {"VSD", [] { return lay_out("com.harlowcrest.ztatee", "08010203000000000000000000000000"); },
       [](l4_msgtag_t tag) {
         Sec_ta_query q;
         return vsd_decode_query(tag, l4_utcb_mr_u(l4_utcb()), &q);
       },
       kVsdRefused},
      {"ta_ns", [] { return lay_out("08010203000000000000000000000000"); },
       [](l4_msgtag_t tag) {
         char name[ZtaLoader::kTaNsNameLen + 1];
         return ZtaLoader::parse_ta_ns_query(tag, l4_utcb_mr_u(l4_utcb()), name) < 0 ? -L4_ENOENT : 0L;
       },
       -L4_ENOENT},
      {"rom", [] { return lay_out("module"); },
       [&rom](l4_msgtag_t tag) {
         L4::Ipc::Iostream ios(l4_utcb());
         ios.set_tag(tag);
         return long(rom.dispatch(0, ios));
       },
       -L4_ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.server);
    const unsigned words = c.earlier();
    EXPECT_EQ(c.serve(l4_msgtag(L4RE_PROTO_NAMESPACE, words, 0, 0)), 0) << "the complete request";
    for (unsigned carried : {0u, 1u, 2u, words - 1}) {
      c.earlier();
      EXPECT_EQ(c.serve(l4_msgtag(L4RE_PROTO_NAMESPACE, carried, 0, 0)), c.refused) << carried << " words";
    }
  }
  close(root);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
