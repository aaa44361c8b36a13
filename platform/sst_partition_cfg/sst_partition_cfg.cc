// The partition table as a text file: one partition a line, six fields
// separated by blanks (name, kind, block size, start, block count, access),
// '#' starts a comment. The file is named by the setting
// SST_PARTITION_TABLE, else "sst_partition.tbl" in the working directory.
#include "sst_partition_cfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Field {
  size_t offset;
  size_t room;  // characters, without the terminating zero
};

constexpr Field kFields[6] = {
    {SST_ROW_NAME, SST_ROW_KIND - SST_ROW_NAME - 1},       {SST_ROW_KIND, SST_ROW_BLKSIZE - SST_ROW_KIND - 1},
    {SST_ROW_BLKSIZE, SST_ROW_START - SST_ROW_BLKSIZE - 1}, {SST_ROW_START, SST_ROW_COUNT - SST_ROW_START - 1},
    {SST_ROW_COUNT, SST_ROW_ACCESS - SST_ROW_COUNT - 1},    {SST_ROW_ACCESS, SST_ROW_SIZE - SST_ROW_ACCESS - 1},
};

std::vector<std::string> rows;  // each SST_ROW_SIZE bytes
size_t next_row;

bool hex(std::string const &s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// One line into a row; false for a line that does not fit the layout.
bool to_row(std::string const &line, std::string *row) {
  std::istringstream in(line);
  std::string f[6], extra;
  for (auto &s : f)
    if (!(in >> s)) return false;
  if (in >> extra) return false;
  if (!hex(f[2]) || !hex(f[3]) || !hex(f[4])) return false;
  row->assign(SST_ROW_SIZE, '\0');
  for (int i = 0; i < 6; ++i) {
    if (f[i].size() > kFields[i].room) return false;
    row->replace(kFields[i].offset, f[i].size(), f[i]);
  }
  return true;
}

}  // namespace

extern "C" {

int sst_partition_parse_file_init(void) {
  rows.clear();
  next_row = 0;
  char const *path = std::getenv("SST_PARTITION_TABLE");
  FILE *f = std::fopen(path && *path ? path : "sst_partition.tbl", "r");
  if (!f) return -2;
  char buf[512];
  int r = 0;
  while (r == 0 && std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    if (line.find('\n') == std::string::npos && !std::feof(f)) r = -22;  // a line too long
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    std::string row;
    if (!to_row(line, &row)) r = -22;
    else rows.push_back(row);
  }
  std::fclose(f);
  if (r != 0) rows.clear();
  return r;
}

int sst_partition_polling_file_row(char *row) {
  if (!row || next_row >= rows.size()) return 0;
  std::memcpy(row, rows[next_row++].data(), SST_ROW_SIZE);
  return 1;
}

void sst_partition_parse_file_free(void) {
  rows.clear();
  next_row = 0;
}

}  // extern "C"
