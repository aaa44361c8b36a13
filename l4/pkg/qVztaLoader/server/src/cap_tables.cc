/*
 * Holds the name lists and the two UUID-keyed tables that decide a TA's capabilities, with the
 * lookups over those tables. Everything is constant data, and the lookups return pointers into it
 * or null, so callers free nothing. Entry order matters because names get consecutive slots as
 * they are walked, and in one list the position is also the permission bit.
 */
#include "cap_tables.h"

#include <string.h>

#include "loader_log.h"
#include "zta_uuid_text.h"

namespace ZtaLoader {

cap_list_entry const base_cap_list[] = {
    {"rom", 0},   {"tee_server", kServedGate}, {"ta_service", kServedGate},
    {"ta_manager", 0}, {"ta_ns", 0},           {"TZ_sem", 0},
    {nullptr, 0},
};

// Position is the access_caps bit, so inserting or reordering a name changes what existing records
// grant. TZ_reetime is bit 0 and sst_l1_client bit 10; 0x600 grants sst_client and sst_l1_client.
// Bits 11 and up select nothing, as the null name ends the walk first.
cap_list_entry const access_cap_list[] = {
    {"TZ_reetime", 0},       {"TZ_vfs", 0},        {"icu", 0},       {"irq_state", 0},
    {"memory_client_ns", 0}, {"memory_client", 0}, {"TZ_capmgr", 0}, {"TZ_key", 0},
    {"TZ_devinf", 0},        {"sst_client", 0},    {"sst_l1_client", 0},
    {nullptr, 0},
};

cap_list_entry const legacy_cap_list[] = {
    {"tee_server", kServedGate}, {"ta_service", kServedGate}, {"rom", 0},
    {"TZ_reetime", 0},           {"TZ_devinf", 0},            {"ta_manager", 0},
    {"ta_ns", 0},                {"TZ_vfs", 0},               {"memory_client", 0},
    {"memory_client_ns", 0},     {"TZ_sem", 0},               {"TZ_crypto", 0},
    {nullptr, 0},
};

// TZ_vfs, memory_client and memory_client_ns also stand in the legacy list; names are not merged,
// so a driver TA gets a second slot for each.
cap_list_entry const driver_cap_list[] = {
    {"icu", 0},    {"irq_state", 0}, {"memory_client", 0}, {"memory_client_ns", 0},
    {"TZ_vfs", 0}, {"TZ_capmgr", 0}, {nullptr, 0},
};

cap_list_entry const file_part_cap_list[] = {{"sst_client", 0}, {nullptr, 0}};
cap_list_entry const rpmb_part_cap_list[] = {{"sst_l1_client", 0}, {nullptr, 0}};
cap_list_entry const tui_server_cap_list[] = {
    {"tui_notice_s", kServedGate}, {"tui_display_s", kServedGate}, {nullptr, 0}};

namespace {

constexpr TEE_UUID kEndMarker = {0xffffffff, 0xffff, 0xffff,
                                 {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

// Rows with fewer than five entries are zero-filled, and the first null name ends them: a row with
// only TZ_key leaves four empty. New rows go before kEndMarker, since the search stops there.
static_ta_caps const static_ta_table[] = {
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}},
     {{"TZ_key", 0}}},
    {{0xc09c9c5d, 0xaa50, 0x4b78, {0xb0, 0xe4, 0x6e, 0xda, 0x61, 0x55, 0x6c, 0x3a}},
     {{"TZ_key", 0}, {"memory_client_ns", 0}, {"TZ_vfs", 0}}},
    {{0xd91f322a, 0xd5a4, 0x41d5, {0x95, 0x51, 0x10, 0xed, 0xa3, 0x27, 0x2f, 0xc0}},
     {{"TZ_vfs", 0}, {"memory_client_ns", 0}}},
    {{0x08010203, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
     {{"memory_client_ns", 0}, {"TZ_vfs", 0}}},
    {{0xd78d338b, 0x1ac3, 0x49e0, {0x9f, 0x65, 0xf4, 0xef, 0xe1, 0x79, 0x73, 0x9d}},
     {{"memory_client_ns", 0}, {"TZ_vfs", 0}}},
    {{0x14498ace, 0x2a8f, 0x11e8, {0x80, 0xc8, 0x50, 0x9a, 0x4c, 0x14, 0x6f, 0x4c}},
     {{"memory_client_ns", 0}, {"TZ_vfs", 0}}},
    {{0xba37cfb1, 0xd8bf, 0x11e7, {0xb4, 0x2e, 0x06, 0x04, 0x00, 0xef, 0x53, 0x15}},
     {{"TZ_capmgr", 0}, {"memory_client_ns", 0}, {"TZ_vfs", 0}}},
    {{0x22e039bb, 0xf736, 0x4adc, {0xa2, 0xa7, 0x32, 0xe7, 0x6a, 0x15, 0x33, 0xcc}},
     {{"sec_manager", 0}}},
    {kEndMarker, {}},
};

// Strings follow the struct's order, RPMB name first: sst_l1_km is rpmb_cap and sst_l2_km is
// vfs_cap.
static_sst_caps const static_sst_table[] = {
    {{0xc09c9c5d, 0xaa50, 0x4b78, {0xb0, 0xe4, 0x6e, 0xda, 0x61, 0x55, 0x6c, 0x3a}},
     "sst_l1_km", "sst_l2_km"},
    {kEndMarker, nullptr, nullptr},
};

bool same_uuid(TEE_UUID const &a, TEE_UUID const &b) {
  // Field by field: the struct has no padding, but this does not rely on it.
  return a.timeLow == b.timeLow && a.timeMid == b.timeMid &&
         a.timeHiAndVersion == b.timeHiAndVersion &&
         memcmp(a.clockSeqAndNode, b.clockSeqAndNode, 8) == 0;
}

// Walks a table ended by the all-ones UUID, logging each comparison.
template <typename Row>
Row const *find_row(Row const *table, TEE_UUID const &uuid) {
  char text[33];
  zta_uuid_text(uuid, text);
  qv_pf_log_msg(ZTA_LOG_DEBUG, "uuid=%s\n", text);
  for (Row const *r = table;; ++r) {
    zta_uuid_text(r->uuid, text);
    qv_pf_log_msg(ZTA_LOG_DEBUG, "compare uuid=%s\n", text);
    // Tested before the match, so looking up the all-ones UUID gives null and not the marker row.
    if (same_uuid(r->uuid, kEndMarker)) return nullptr;
    if (same_uuid(r->uuid, uuid)) return r;
  }
}

}  // namespace

cap_list_entry const *find_static_ta_caps(TEE_UUID const &uuid) {
  static_ta_caps const *row = find_row(static_ta_table, uuid);
  if (!row) {
    qv_pf_log_msg(ZTA_LOG_INFO, "static ta caps not found\n");
    return nullptr;
  }
  qv_pf_log_msg(ZTA_LOG_DEBUG, "static ta caps was found\n");
  // A full row has no null name, so readers must also stop at kStaticCapsPerTa.
  return row->caps;
}

static_sst_caps const *find_static_sst_caps(TEE_UUID const &uuid) {
  static_sst_caps const *row = find_row(static_sst_table, uuid);
  if (!row) {
    qv_pf_log_msg(ZTA_LOG_DEBUG, "static sst cap not found\n");
    return nullptr;
  }
  qv_pf_log_msg(ZTA_LOG_INFO, "static sst cap was found, vfs_cap=%s rpmb_cap=%s\n", row->vfs_cap,
                row->rpmb_cap);
  return row;
}

}  // namespace ZtaLoader
