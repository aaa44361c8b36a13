/*
 * Maps a TA to its image file and loads it. The path builders are shared: the location test probes
 * the paths they give, and the manager made for that location builds the same path again to read
 * it. Certificate and issuer questions do not depend on the location and go to the one certificate
 * store. The system path also depends on g_sec_start_arg, which therefore has to be set before the
 * first query.
 */
#include "sec_ta_managers.h"

#include <stdio.h>
#include <string.h>

#include "sec_cert_store.h"
#include "sec_file_util.h"
#include "sec_log.h"
#include "sec_uuid_text.h"

int g_sec_start_arg = 7;

namespace {

constexpr char kModule[] = "sec_ta_manager";
constexpr char kLegacyRoot[] = "/data/vendor/vsk";
constexpr char kDataRoot[] = "/data/vendor/vsk/ta";
constexpr unsigned kLegacyNameSize = 40;

// The legacy record: one name and UUID. Nothing in the system fills it, so
// no name passes the legacy test.
struct Legacy_record {
  TEE_UUID uuid;
  char name[kLegacyNameSize];
};
const Legacy_record kLegacyRecord = {};

bool is_legacy_name(const char *name) { return name && strncmp(name, "tee", 3) == 0; }

bool matches_legacy_record(const char *name) {
  return is_legacy_name(name) && kLegacyRecord.name[0] != 0 &&
         strncmp(name, kLegacyRecord.name, kLegacyNameSize) == 0;
}

// A name that would lead the path out of its folder is no TA name.
bool safe_path_component(const char *name) {
  // The ".." test matches anywhere, so a name such as "a..b" is refused too.
  return name && name[0] != 0 && !strchr(name, '/') && !strstr(name, "..");
}

// snprintf returns the length the whole text needs without its terminator: 127 fits the 128-byte
// buffer, while 128 means the path was cut.
bool fits(int n) { return n > 0 && static_cast<unsigned>(n) < kSecTaPathSize; }

bool file_opens(const char *path) {
  if (!vfs_file_exists(path)) return false;
  SEC_LOG_INFO(1, "ta is installed in path '%s'\n", path);
  return true;
}

}  // namespace

bool sec_legacy_ta_path(const char *name, char path[kSecTaPathSize]) {
  if (!safe_path_component(name)) return false;
  return fits(snprintf(path, kSecTaPathSize, "%s/%s/tee", kLegacyRoot, name));
}

bool sec_system_ta_path(const TEE_UUID &uuid, char path[kSecTaPathSize]) {
  if (sec_uuid_is_zero(uuid)) return false;
  char text[kSecUuidTextLen + 1];
  sec_uuid_text(uuid, text);
  const char *root = g_sec_start_arg == 6 ? "/system" : "/vendor";
  return fits(snprintf(path, kSecTaPathSize, "%s/%s/%s.ta", root, "vsk/ta", text));
}

bool sec_data_ta_path(const TEE_UUID &uuid, char path[kSecTaPathSize]) {
  if (sec_uuid_is_zero(uuid)) return false;
  char text[kSecUuidTextLen + 1];
  sec_uuid_text(uuid, text);
  // The UUID text names both the folder and the file. With 32 digits the path takes 19 + 1 + 32 +
  // 1 + 32 + 3 = 88 characters.
  return fits(snprintf(path, kSecTaPathSize, "%s/%s/%s.ta", kDataRoot, text, text));
}

// The system path is tried before the data path, so a TA present in both places resolves to its
// system image. A nil UUID builds neither path and ends as kSecInstallNone.
int sec_ta_install_location(const TEE_UUID &uuid, const char *name) {
  if (matches_legacy_record(name)) return kSecInstallLegacy;
  char path[kSecTaPathSize];
  if (sec_system_ta_path(uuid, path) && file_opens(path)) return kSecInstallSystem;
  if (sec_data_ta_path(uuid, path) && file_opens(path)) return kSecInstallData;
  return kSecInstallNone;
}

int sec_legacy_ta_uuid(const char *name, TEE_UUID *uuid) {
  // On -1 the caller's UUID is left as it was.
  if (!uuid || !matches_legacy_record(name)) return -1;
  *uuid = kLegacyRecord.uuid;
  return 0;
}

// The caller owns the returned manager and must delete it.
Sec_ta_mgr_base *sec_new_ta_mgr(int location) {
  switch (location) {
    case kSecInstallLegacy:
      return new Sec_legacy_ta_mgr();
    case kSecInstallSystem:
      return new Sec_system_ta_mgr();
    case kSecInstallData:
      return new Sec_third_ta_mgr();
    default:
      return nullptr;
  }
}

// The outputs are written only after a successful read, so on failure the caller's capability slot
// keeps its earlier value. On success the new dataspace belongs to the caller.
int Sec_ta_mgr_common::load_file(const char *path, l4_cap_idx_t *content, uint32_t *content_len) {
  l4re_ds_t ds = L4_INVALID_CAP;
  uint32_t len = 0;
  if (read_vfs_file_ds(path, &ds, &len) != 0) {
    SEC_LOG_ERR(kModule, "fail to read file %s\n", path);
    return -2;
  }
  *content = ds;
  *content_len = len;
  return 0;
}

int Sec_ta_mgr_common::get_cert(const TEE_UUID &uuid, const char *, const uint8_t *digest,
                                uint32_t digest_len, Sec_cert_record *record) {
  if (!digest || digest_len == 0 || !record) {
    SEC_LOG_ERR(kModule, "param error\n");
    return -1;
  }
  Sec_cert_store *store = Sec_cert_store::get();
  if (!store) {
    SEC_LOG_ERR(kModule, "Get Cert Failed!\n");
    return -1;
  }
  // Every non-zero result of the store becomes -1.
  return store->find_cert(uuid, digest, digest_len, record) == 0 ? 0 : -1;
}

// Missing input or a missing store counts as not trusted.
int Sec_ta_mgr_common::is_issuer_trusted(const uint8_t *der, uint32_t len) {
  if (!der || len == 0) return 0;
  Sec_cert_store *store = Sec_cert_store::get();
  if (!store) {
    SEC_LOG_ERR(kModule, "Get Cert Failed!\n");
    return 0;
  }
  return store->is_issuer_trusted(der, len);
}

int Sec_legacy_ta_mgr::query_ta_content(const TEE_UUID &, const char *name, l4_cap_idx_t *content,
                                        uint32_t *content_len) {
  char path[kSecTaPathSize];
  // The path is built last in this condition, once both output pointers are known to be set; -1
  // means that no file was read, -2 comes from load_file.
  if (!content || !content_len || !sec_legacy_ta_path(name, path)) return -1;
  return load_file(path, content, content_len);
}

int Sec_system_ta_mgr::query_ta_content(const TEE_UUID &uuid, const char *, l4_cap_idx_t *content,
                                        uint32_t *content_len) {
  char path[kSecTaPathSize];
  if (!content || !content_len || !sec_system_ta_path(uuid, path)) return -1;
  return load_file(path, content, content_len);
}

int Sec_third_ta_mgr::query_ta_content(const TEE_UUID &uuid, const char *, l4_cap_idx_t *content,
                                       uint32_t *content_len) {
  char path[kSecTaPathSize];
  if (!content || !content_len || !sec_data_ta_path(uuid, path)) return -1;
  return load_file(path, content, content_len);
}
