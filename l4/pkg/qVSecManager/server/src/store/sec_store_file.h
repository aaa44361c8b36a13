// A record kept in one enciphered file of the security manager's partition
// (write_sd_file, read_sd_file), optionally followed by its SHA-256 digest:
//   byte 0 type | 1-4 data length n (LE) | 5..4+n data
//   [hashed: 5+n digest algorithm (4) | 6+n..9+n digest length d (LE) |
//    10+n..9+n+d digest of bytes 0..4+n]
// The digest finds accidental damage only: anyone who can write the file
// can write a matching digest too.
#ifndef QV_SEC_STORE_FILE_H
#define QV_SEC_STORE_FILE_H

#include <stdint.h>

#include <memory>

struct Sec_file_record {
  uint8_t type = 0;
  uint32_t len = 0;
  uint8_t *data = nullptr;  // malloc'd; read_data replaces it
};

class Sec_store_file {
 public:
  // NULL after a failure (logged). A NULL or empty path gives an object that
  // is not usable.
  static std::unique_ptr<Sec_store_file> create(const char *path, bool hashed);

  // 1 when the file exists or the object has no path; 0 otherwise.
  int exists() const;
  // 0; 1 NULL record or object not usable; 3 no such file; 4 empty, short
  // or malformed file, or it could not be read; 6 digest differs; 2000 no
  // memory or no digest. On failure the record holds no data.
  int read_data(Sec_file_record *record) const;
  // Replaces the file whole (a new file "<path>.new", then a rename over
  // it). 0; 1 object not usable or NULL record; 5 write failed; 2000 no
  // memory or no digest.
  int write_data(const Sec_file_record *record) const;

 private:
  Sec_store_file() = default;
  char path_[256] = {};
  bool usable_ = false;
  bool hashed_ = false;
};

#endif
