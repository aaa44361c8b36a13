/*
 * Reads a vector file line by line into a list of records. One Vector, sticky, collects the fields
 * as they come; closing a record appends a copy of it to the result and leaves its fields for the
 * next one. Unreadable files, files without records and lookups of missing fields abort the run.
 */
#include "vector_file.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>

namespace qv::testing {

namespace {

// Also removes the carriage return that getline leaves on CRLF lines. Text of white space alone
// gives an empty string.
std::string Trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Splits at the first '=', so a value may contain more of them. "Msg =" succeeds with an empty
// value; "= 5" fails for want of a name.
bool SplitAssignment(const std::string &text, std::string *name, std::string *value) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  *name = Trim(text.substr(0, eq));
  *value = Trim(text.substr(eq + 1));
  return !name->empty();
}

}  // namespace

const std::string &Vector::Text(const std::string &name) const {
  auto it = fields.find(name);
  if (it == fields.end()) {
    fprintf(stderr, "%s: no field %s\n", Where().c_str(), name.c_str());
    abort();
  }
  return it->second;
}

std::vector<Vector> ReadVectorFile(const std::string &relative_path,
                                   const std::string &record_key) {
  const std::string path = std::string(QV_VECTORS_DIR) + "/" + relative_path;
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    abort();
  }
  std::vector<Vector> out;
  Vector sticky;
  sticky.file = relative_path;
  bool open = false;
  std::vector<std::string> flags;  // bare words of the open record
  // Does nothing to the result when no record is open, so blank lines in a row add nothing. Bare
  // words are erased only after the copy is taken, which keeps them out of later records.
  auto close = [&] {
    if (open) out.push_back(sticky);
    open = false;
    for (const std::string &f : flags) sticky.fields.erase(f);
    flags.clear();
  };
  std::string raw;
  int line_no = 0;
  while (std::getline(in, raw)) {
    ++line_no;
    const std::string line = Trim(raw);
    if (line.empty()) {
      close();
      continue;
    }
    if (line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      close();
      const std::string inner = line.substr(1, line.size() - 2);
      std::string name, value;
      if (inner.find('=') == std::string::npos) {
        sticky.section = inner;
        continue;
      }
      size_t start = 0;
      // For "A = 1, B = 2" the pieces are "A = 1" and " B = 2". After the last piece start is
      // inner.size() + 1, which ends the loop.
      while (start <= inner.size()) {
        size_t comma = inner.find(',', start);
        if (comma == std::string::npos) comma = inner.size();
        if (SplitAssignment(inner.substr(start, comma - start), &name, &value)) {
          sticky.fields[name] = value;
        }
        start = comma + 1;
      }
      continue;
    }
    std::string name, value;
    if (!SplitAssignment(line, &name, &value)) {
      // A bare word ("FAIL") marks only the record it stands in.
      if (open) {
        sticky.fields[line] = "";
        flags.push_back(line);
      }
      continue;
    }
    if (name == record_key) {
      // Must come before the new value is stored, or the previous record would be saved with this
      // record's key.
      close();
      open = true;
      sticky.line = line_no;
    }
    sticky.fields[name] = value;
  }
  // The last record may end at the end of the file without a blank line.
  close();
  if (out.empty()) {
    fprintf(stderr, "%s: no records with key %s\n", path.c_str(), record_key.c_str());
    abort();
  }
  return out;
}

}  // namespace qv::testing
