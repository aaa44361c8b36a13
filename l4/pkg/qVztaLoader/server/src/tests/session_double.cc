// Recording double of the session layer: every call becomes one line in the
// file named by ZTA_SESSION_RECORD (when set), and answers are fixed so a
// test can see them come back: open gives session kDoubleSession, value
// outputs become 0xA000000i / 0xB000000i, output buffers are filled with
// 0xC0 + i and shrink by one byte.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "session_double.h"
#include "session_layer.h"
#include "zta_shm_layout.h"
#include "zta_uuid_text.h"

struct client_context {};

namespace {

std::string uuid_text(TEE_UUID const &u) {
  char t[33];
  zta_uuid_text(u, t);
  return t;
}

std::string params_text(uint32_t types, TEE_Param const *p) {
  std::string s;
  char buf[64];
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t t = zta_param_type(types, i);
    if (t == 0) {
      snprintf(buf, sizeof(buf), " -");
    } else if (zta_is_memref(t)) {
      auto const *b = static_cast<uint8_t const *>(p[i].memref.buffer);
      unsigned v = 0;
      for (unsigned k = 0; k < 4 && k < p[i].memref.size; ++k) v |= unsigned(b[k]) << (8 * k);
      snprintf(buf, sizeof(buf), " m%u:%u:%08x", t, p[i].memref.size, v);
    } else {
      snprintf(buf, sizeof(buf), " v%u:%x,%x", t, p[i].value.a, p[i].value.b);
    }
    s += buf;
  }
  return s;
}

void record(std::string const &line) {
  char const *path = getenv("ZTA_SESSION_RECORD");
  if (!path) return;
  FILE *f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

void produce_outputs(uint32_t types, TEE_Param *p) {
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t t = zta_param_type(types, i);
    if (zta_is_value_out(t)) {
      p[i].value.a = 0xA0000000u | i;
      p[i].value.b = 0xB0000000u | i;
    } else if ((t == 6 || t == 7) && p[i].memref.size > 0) {
      memset(p[i].memref.buffer, 0xC0 + i, p[i].memref.size);
      p[i].memref.size -= 1;
    }
  }
}

}  // namespace

int create_client_context(client_context **ctx) {
  static client_context the_context;
  *ctx = &the_context;
  return 0;
}

TEE_Result TEE_OpenSession(client_context *, client_identity const *id, uint32_t types,
                           TEE_Param params[4], uint32_t *session, uint32_t *origin, Client_presence const *client) {
  char head[160];
  snprintf(head, sizeof(head), "open uuid=%s login=%u client=%s types=%04x",
           uuid_text(id->uuid).c_str(), id->login, uuid_text(id->client_uuid).c_str(), types);
  // The record's mark on a client gone, as the loader reads it.
  record(head + params_text(types, params) + (client && client->gone() ? " gone" : ""));
  produce_outputs(types, params);
  *session = kDoubleSession;
  *origin = TEE_ORIGIN_TRUSTED_APP;
  return TEE_SUCCESS;
}

TEE_Result TEE_InvokeCommand(uint32_t session, uint32_t command, uint32_t types,
                             TEE_Param params[4], uint32_t *origin) {
  char head[96];
  snprintf(head, sizeof(head), "invoke session=%x cmd=%x types=%04x", session, command, types);
  record(head + params_text(types, params));
  produce_outputs(types, params);
  *origin = TEE_ORIGIN_TRUSTED_APP;
  return TEE_SUCCESS;
}

void TEE_CloseSession(uint32_t session) {
  char line[48];
  snprintf(line, sizeof(line), "close session=%x", session);
  record(line);
}
