// Scrambling of package archives: stored entry names and the head and tail
// of a closed archive, so that a package is not a plain zip file. Both
// transforms are fixed; every writer and reader of packages shares them.
#ifndef OXU_ARCHIVE_SCRAMBLE_H_
#define OXU_ARCHIVE_SCRAMBLE_H_

#include <cstddef>
#include <string>

// The stored name of an entry: the fixed prefix and the plain name, reversed
// and dealt into three groups. Written into output (capacity bytes with the
// terminator); a joined text that does not fit below capacity is stored
// plain. Returns 0.
int encrypt_file_name(char* output, const char* plain_name, size_t capacity);
// The reverse-and-deal step alone.
std::string oxd_deal_name(const std::string& text);
// The fixed 12-letter prefix of stored names.
const char* oxd_entry_name_prefix();

// XORs the first 256 and the last 4096 bytes of the archive at path with the
// archive key. Applying it twice restores the file. A file shorter than
// 4096 bytes has its tail step over the bytes after the head; no file grows.
void modified_file_header(const std::string& path);

// Whether the closed (scrambled) archive at path starts with the entry
// plain_name. Never follows a link; false for anything that is not an
// archive of at least 4352 bytes.
bool oxd_archive_first_entry_is(const std::string& path, const std::string& plain_name);

#endif  // OXU_ARCHIVE_SCRAMBLE_H_
