// Constant names of exception classes, exception levels, client data
// command types and commands, and the daemon's intake socket names. The
// names end up in folder names and comma-separated history lines, so none
// contains ',' or '/'.
#include <cstddef>

#include "liboxd.h"

namespace {

// The two spellings serve different callers: oxu_get_class_name returns short_name and
// oxu_get_exp_name returns exp_name.
struct ClassName {
  int exp_class;
  const char* short_name;  // folder and log name
  const char* exp_name;    // display name
};

// The numbers have gaps, for instance from 13 to 1000, so rows are searched by value and not
// indexed. Each number must stay unique, because FindClass stops at the first match.
constexpr ClassName kClasses[] = {
    {0, "Unknown", "Unknown"},
    {1, "KE", "Kernel (KE)"},
    {2, "HWT", "Hardware Watchdog (HWT)"},
    {3, "NE", "Native (NE)"},
    {4, "JE", "Java (JE)"},
    {5, "SWT", "SWT"},
    {6, "EE", "External (EE)"},
    {7, "ExpInfo", "Exception Info"},
    {8, "ANR", "ANR"},
    {9, "ResMon", "Resource Monitor"},
    {10, "ModemWarning", "Modem Warning"},
    {11, "WTF", "WTF"},
    {12, "Manual", "Manual Exception"},
    {13, "ManualDump", "ManualDump"},
    {1000, "KernelAPI", "Kernel API Dump"},
    {1001, "systemapi", "systemapi Dump"},
    {1002, "systemapiJE", "systemapi Java"},
    {1005, "systemapiHang", "systemapi Hang"},
    {1006, "systemapiMem", "systemapi Memory"},
    {1007, "systemapiIO", "systemapi IO"},
    {1008, "systemapiPerf", "systemapi Performance"},
};

// The result points into the constant table, so nobody frees it. An unlisted number such as 1003
// gives null, which both callers turn into "UNKNOWN".
const ClassName* FindClass(int exp_class) {
  for (const ClassName& entry : kClasses) {
    if (entry.exp_class == exp_class) return &entry;
  }
  return nullptr;
}

// The position is the command type: 0 is REQ, 1 is RESP and 2 is IND, so reordering would rename
// them.
constexpr const char* kCmdTypes[] = {"REQ", "RESP", "IND"};

struct CmdName {
  int cmd;
  const char* name;
};

constexpr CmdName kCmds[] = {
    {0, "OX_REQ_NONE"},          {1, "OX_REQ_CLASS"},        {2, "OX_REQ_TYPE"},
    {3, "OX_REQ_PROCESS"},       {4, "OX_REQ_MODULE"},       {5, "OX_REQ_BACKTRACE"},
    {6, "OX_REQ_DETAIL"},        {11, "OX_IND_FATAL"},       {12, "OX_IND_EXCEPTION"},
    {13, "OX_IND_WARNING"},      {14, "OX_IND_DBDUMP"},      {16, "OX_RSP_DONE"},
    {22, "OX_REQ_COMBO"},        {40, "OX_REQ_USERSPACEBACKTRACE"},
    {41, "OX_REQ_USER_REG"},     {42, "OX_REQ_MAPS"},        {43, "OX_REQ_TRIGGER_TIME"},
    {44, "OX_REQ_FD_DUMP"},      {45, "OX_REQ_FD_DUMP_EXTRA"},
};

}  // namespace

// Class 0 is listed and gives "Unknown", while an unlisted class gives "UNKNOWN"; the two differ
// only in case.
extern "C" const char* oxu_get_class_name(int exp_class) {
  const ClassName* entry = FindClass(exp_class);
  return entry ? entry->short_name : "UNKNOWN";
}

extern "C" const char* oxu_get_exp_name(int level, int exp_class) {
  // The level only has to lie in 0 to 3 and does not affect the name: level 4 gives "UNKNOWN" even
  // for class 3.
  if (level < 0 || level > 3) return "UNKNOWN";
  const ClassName* entry = FindClass(exp_class);
  return entry ? entry->exp_name : "UNKNOWN";
}

extern "C" const char* oxu_oxd_get_cmd_type_name(int cmd_type) {
  if (cmd_type < 0 || static_cast<size_t>(cmd_type) >= sizeof(kCmdTypes) / sizeof(kCmdTypes[0])) {
    return "UNKNOWN";
  }
  return kCmdTypes[cmd_type];
}

extern "C" const char* oxu_oxd_get_cmd_name(int cmd) {
  for (const CmdName& entry : kCmds) {
    if (entry.cmd == cmd) return entry.name;
  }
  return "UNKNOWN";
}

extern "C" const char* oxu_get_socket_server_name(void) { return "oxu:oxd_crash_64"; }

// Only -1 selects the name ending in _64; other values, 0 included, get the plain one.
extern "C" const char* oxu_get_ps_socket_server_name(int which) {
  return which == -1 ? "oxu:oxd_report_64" : "oxu:oxd_report";
}
