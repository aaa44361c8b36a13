/*
 * Emulates an RPMB device whose blocks, key and write counter live in files of one folder. ioctl()
 * takes the locks, applies the armed transport faults, finishes an interrupted write with
 * recover() and passes the request to command(), which loads the state afresh and picks the
 * handler. Handlers write the answer over the request's frames and sign it once a key is
 * programmed. Faults set through arm() bend single steps on the way, such as replaying a kept
 * answer or spoiling a MAC. A write reaches the image and the counter only through the journal.
 */
#include "rpmb_emulator.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace nw {

namespace {

// One frame is 512 bytes: the MAC at 196-227, data at 228-483, nonce at 484-499, counter at
// 500-503, then address, block count, result and type with two bytes each. Numbers in a frame are
// big-endian.
constexpr size_t kFrame = 512;
constexpr size_t kMacAt = 196, kDataAt = 228, kNonceAt = 484, kCounterAt = 500, kAddressAt = 504, kCountAt = 506,
                 kResultAt = 508, kTypeAt = 510;
constexpr uint16_t kReqProgram = 0x0001, kReqCounter = 0x0002, kReqWrite = 0x0003, kReqRead = 0x0004;
// Each answer type is its request type shifted up by one byte: 0x0003 is answered with 0x0300.
constexpr uint16_t kRespProgram = 0x0100, kRespCounter = 0x0200, kRespWrite = 0x0300, kRespRead = 0x0400;
// kExpired is a flag joined to one of the other codes by result_bits(), not a code of its own.
enum : uint16_t { kOk = 0, kGeneral = 1, kAuth = 2, kCounterFail = 3, kAddress = 4, kWriteFail = 5, kReadFail = 6,
                  kNoKey = 7, kExpired = 0x80 };
constexpr char kStateMagic[4] = {'R', 'P', 'M', 'S'};
constexpr char kJournalMagic[4] = {'R', 'P', 'M', 'J'};
// Magic, keyed flag, key and counter: 44 bytes. load() and save() must agree on this order.
constexpr size_t kStateSize = 4 + 4 + 32 + 4;

// Stores the low n bytes of v, highest first: 0x1234 with n = 2 gives 12 34. Higher bytes are
// dropped.
void put_be(uint8_t *p, uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
}
uint32_t get_be(uint8_t const *p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// HMAC-SHA256 over bytes 228-511 of n frames into the last frame's MAC.
void sign(uint8_t const key[32], uint8_t *frames, size_t n) {
  // The signed bytes of all frames are joined first: two frames give 2 * 284 = 568 bytes. The MAC
  // field lies before them, so writing the result does not change what was signed.
  std::vector<uint8_t> span;
  for (size_t i = 0; i < n; ++i) span.insert(span.end(), frames + i * kFrame + kDataAt, frames + (i + 1) * kFrame);
  unsigned len = 0;
  HMAC(EVP_sha256(), key, 32, span.data(), span.size(), frames + (n - 1) * kFrame + kMacAt, &len);
}

// Signs a copy, so the caller's frames keep the MAC they came with, and compares the two in
// constant time.
bool signed_by(uint8_t const key[32], uint8_t const *frames, size_t n) {
  std::vector<uint8_t> copy(frames, frames + n * kFrame);
  sign(key, copy.data(), n);
  return CRYPTO_memcmp(copy.data() + (n - 1) * kFrame + kMacAt, frames + (n - 1) * kFrame + kMacAt, 32) == 0;
}

// pwrite may store fewer bytes than asked, so the loop goes on from where it stopped; an error or
// a write of nothing counts as failure.
bool write_all(int fd, void const *p, size_t n, off_t at) {
  auto const *b = static_cast<uint8_t const *>(p);
  while (n) {
    ssize_t w = pwrite(fd, b, n, at);
    if (w <= 0) return false;
    b += w;
    n -= size_t(w);
    at += w;
  }
  return true;
}

// Replaces path with bytes, durably: a power cut leaves the old or the new.
bool replace_file(std::string const &path, uint8_t const *bytes, size_t n) {
  // The temporary lies beside the target, so rename replaces it in one step, and it is synced
  // before that, so path does not come to name a half-written file. A temporary left by a failure
  // is truncated next time.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes, n, 0) && fsync(fd) == 0;
  ::close(fd);
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// An exclusive lock between processes that use the same folder; lock_ covers only the threads of
// one emulator. Closing the descriptor releases it. The caller must check fd, which is negative if
// the file could not be opened.
struct File_lock {
  explicit File_lock(std::string const &path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~File_lock() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

}  // namespace

// Makes the folder and an image of blocks * 256 bytes, so 16384 blocks give 4 MiB. A shorter image
// is extended with zeros, and a longer one is left alone. A max_wr of 0 becomes 1. No state file
// is made, since load() reads a missing one as a new device.
Rpmb_emulator::Rpmb_emulator(std::string dir, uint32_t blocks, uint32_t max_wr)
    : dir_(std::move(dir)), blocks_(blocks), max_wr_(max_wr ? max_wr : 1) {
  ::mkdir(dir_.c_str(), 0700);
  int fd = ::open((dir_ + "/rpmb.img").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size < off_t(blocks_) * 256) (void)ftruncate(fd, off_t(blocks_) * 256);
    ::close(fd);
  }
}

void Rpmb_emulator::log(char const *fmt, ...) {
  // A lock of its own, because log() is called with lock_ already held. The file is opened and
  // closed for each line, so every line is handed to the system before the call returns.
  std::lock_guard<std::mutex> g(log_lock_);
  FILE *f = std::fopen((dir_ + "/rpmb.log").c_str(), "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

// Only a missing file means a new device. A short file or a wrong magic returns false, so that
// damage is not taken for an unprogrammed device with counter 0.
bool Rpmb_emulator::load(State *st) {
  *st = State();
  int fd = ::open((dir_ + "/rpmb.state").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // a new device: no key, counter 0
  uint8_t b[kStateSize];
  ssize_t n = pread(fd, b, sizeof b, 0);
  ::close(fd);
  if (n != ssize_t(sizeof b) || std::memcmp(b, kStateMagic, 4) != 0) return false;
  st->keyed = get_be(b + 4, 4) != 0;
  std::memcpy(st->key, b + 8, 32);
  st->counter = get_be(b + 40, 4);
  return true;
}

bool Rpmb_emulator::save(State const &st) {
  uint8_t b[kStateSize];
  std::memcpy(b, kStateMagic, 4);
  put_be(b + 4, st.keyed ? 1 : 0, 4);
  std::memcpy(b + 8, st.key, 32);
  put_be(b + 40, st.counter, 4);
  // Goes through replace_file(), so the key and the counter change together or not at all.
  return replace_file(dir_ + "/rpmb.state", b, sizeof b);
}

bool Rpmb_emulator::read_blocks(uint32_t first, size_t n, uint8_t *out) {
  int fd = ::open((dir_ + "/rpmb.img").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Zeroed first, so blocks beyond the end of the image read as zeros when pread returns fewer
  // bytes.
  std::memset(out, 0, n * 256);
  ssize_t r = pread(fd, out, n * 256, off_t(first) * 256);
  ::close(fd);
  return r >= 0;
}

// A write command is one unit: the journal holds its blocks and the new
// counter before either reaches the device files, and recover() finishes a
// command a crash interrupted.
bool Rpmb_emulator::write_blocks(uint32_t first, size_t n, uint8_t const *frames, uint32_t new_counter, State &st) {
  // A 16-byte head (magic, first block, block count, new counter) and then the bare data without
  // the frames around it: two blocks make 528 bytes.
  std::vector<uint8_t> j(16 + n * 256);
  std::memcpy(j.data(), kJournalMagic, 4);
  put_be(&j[4], first, 4);
  put_be(&j[8], uint32_t(n), 4);
  put_be(&j[12], new_counter, 4);
  for (size_t i = 0; i < n; ++i) std::memcpy(&j[16 + i * 256], frames + i * kFrame + kDataAt, 256);
  // From here on the command will be finished: once the journal is in place, a crash leaves it for
  // the next recover(). Before that, nothing of the device has changed.
  if (!replace_file(dir_ + "/rpmb.journal", j.data(), j.size())) return false;
  recover();
  // recover() reports nothing, so success is read from the stored counter. This also gives the
  // caller the state as it now is.
  if (!load(&st)) return false;
  return st.counter == new_counter;
}

// Runs before each command that gets past the faults in ioctl(), and from write_blocks().
// Repeating it is harmless: the journal holds the final data and the final counter rather than an
// increment, so a second run writes the same values.
void Rpmb_emulator::recover() {
  std::string path = dir_ + "/rpmb.journal";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat s;
  std::vector<uint8_t> j;
  if (fstat(fd, &s) == 0 && s.st_size >= 16 && s.st_size <= 16 + 65536 * 256) {
    j.resize(size_t(s.st_size));
    if (pread(fd, j.data(), j.size(), 0) != ssize_t(j.size())) j.clear();
  }
  ::close(fd);
  // The length must agree with the count in the head. A journal that fails these checks is not
  // applied but still removed below, or it would be looked at again before every command.
  if (j.size() >= 16 && std::memcmp(j.data(), kJournalMagic, 4) == 0 && j.size() == 16 + size_t(get_be(&j[8], 4)) * 256) {
    uint32_t first = get_be(&j[4], 4);
    int img = ::open((dir_ + "/rpmb.img").c_str(), O_WRONLY | O_CLOEXEC);
    // The order matters: blocks are synced first, then the counter is saved, and the journal goes
    // last. If the counter came first, a crash could leave it raised with the old data and no way
    // to tell.
    bool ok = img >= 0 && write_all(img, &j[16], j.size() - 16, off_t(first) * 256) && fsync(img) == 0;
    if (img >= 0) ::close(img);
    State st;
    if (!ok || !load(&st)) return;  // the journal stays for the next try
    st.counter = get_be(&j[12], 4);
    if (!save(st)) return;
  }
  unlink(path.c_str());
}

// Once the counter has reached its last value, each result carries the flag: success becomes 0x80
// and a write failure 0x85.
uint16_t Rpmb_emulator::result_bits(uint16_t result, State const &st) {
  return st.counter == 0xFFFFFFFFu ? uint16_t(result | kExpired) : result;
}

// Arms one fault; several may be armed together. Failed ioctl, spoiled MAC, changed nonce, replay,
// other address, zeroed read, hidden write and held write are used up by the request they hit.
// Recording, recorded replay, the stale counter, the refused counter and block, and a power cut
// stay until RPMB_FAULT_CLEAR.
int32_t Rpmb_emulator::arm(uint32_t fault, uint32_t arg) {
  std::lock_guard<std::mutex> g(lock_);
  log("fault %u %u", fault, arg);
  switch (fault) {
    case RPMB_FAULT_CLEAR:
      // Clearing resets the switches only. Held and recorded frames stay in their files, and the
      // last answers stay in memory.
      fail_errno_ = 0;
      corrupt_mac_ = change_nonce_ = replay_ = other_address_ = false;
      record_reads_ = replay_recorded_ = zero_read_ = false;
      counter_plus2_ = 0;
      power_cut_armed_ = power_off_ = file_cut_armed_ = file_off_ = false;
      stale_ = stale_replay_next_ = false;
      hide_write_ = refuse_counter_ = hold_write_ = hold_carries_ = refuse_block_armed_ = false;
      return 0;
    case RPMB_FAULT_FAIL_IOCTL: fail_errno_ = arg ? int(arg) : EBADF; return 0;
    case RPMB_FAULT_CORRUPT_MAC: corrupt_mac_ = true; return 0;
    // The argument is the number of successful writes to be answered this way, with 0 taken as 1.
    case RPMB_FAULT_COUNTER_PLUS2: counter_plus2_ = arg ? arg : 1; return 0;
    case RPMB_FAULT_CHANGE_NONCE: change_nonce_ = true; return 0;
    case RPMB_FAULT_OTHER_ADDRESS:
      // Addresses take two bytes in a frame, so a larger number is refused rather than cut short.
      if (arg > 0xFFFF) return -EINVAL;
      other_address_ = true;
      other_address_value_ = uint16_t(arg);
      return 0;
    case RPMB_FAULT_REPLAY: replay_ = true; return 0;
    case RPMB_FAULT_POWER_CUT:
      // The argument counts the frame commands still let through: with 2, two are served and the
      // third gets -EIO, as does every request after it.
      power_cut_armed_ = true;
      power_commands_left_ = arg;
      return 0;
    case RPMB_FAULT_POWER_CUT_FILE:
      file_cut_armed_ = true;
      file_blocks_left_ = arg;
      return 0;
    case RPMB_FAULT_RECORD_READS: record_reads_ = true; return 0;
    case RPMB_FAULT_REPLAY_RECORDED:
      replay_recorded_ = true;
      replay_address_ = arg;
      return 0;
    case RPMB_FAULT_ZERO_READ:
      if (arg > 0xFFFF) return -EINVAL;
      zero_read_ = true;
      zero_address_ = uint16_t(arg);
      return 0;
    case RPMB_FAULT_STALE_COUNTER:
      stale_ = true;
      // Starts the alternation afresh, so the first write after arming gets the made-up failure
      // and not a replay.
      stale_replay_next_ = false;
      stale_counter_ = arg;
      return 0;
    case RPMB_FAULT_HIDE_WRITE: hide_write_ = true; return 0;
    case RPMB_FAULT_REFUSE_COUNTER: refuse_counter_ = true; return 0;
    case RPMB_FAULT_HOLD_WRITE:
      if (arg > 1) return -EINVAL;
      hold_write_ = true;
      // With 1 the command is kept and also carried out, so it exists twice; with 0 it is only
      // kept and the caller gets -EIO.
      hold_carries_ = arg == 1;
      return 0;
    case RPMB_FAULT_REFUSE_BLOCK:
      refuse_block_armed_ = true;
      refuse_block_ = arg;
      return 0;
    default: return -EINVAL;
  }
}

// Tells a file writer how many of len bytes may still be stored before the simulated power cut.
// The budget is in blocks of 256 bytes and part blocks count whole: with 3 left, 300 bytes use 2;
// a further 300 exceed the remaining 256, so 256 is returned with cut set. Later calls get 0.
size_t Rpmb_emulator::file_write_allowance(size_t len, bool *cut) {
  std::lock_guard<std::mutex> g(lock_);
  *cut = false;
  if (file_off_) {
    *cut = true;
    return 0;
  }
  if (!file_cut_armed_) return len;
  size_t room = size_t(file_blocks_left_) * 256;
  if (len <= room) {
    file_blocks_left_ -= uint32_t((len + 255) / 256);
    return len;
  }
  file_off_ = true;
  *cut = true;
  log("power off in a file write after %zu bytes", room);
  return room;
}

int32_t Rpmb_emulator::ioctl(uint32_t request, uint8_t *payload, size_t room) {
  std::lock_guard<std::mutex> g(lock_);
  // Checked before the other faults, so a request failed here does not use up a command of the
  // power-cut count.
  if (fail_errno_) {
    int e = fail_errno_;
    fail_errno_ = 0;
    log("ioctl %u failed %d", request, e);
    return -e;
  }
  if (power_off_) return -EIO;
  // The counter can be asked for in two ways, by its own request or by a read whose first frame
  // has the counter type; both are refused. The room is checked before the type field is read.
  if (refuse_counter_ && (request == RPMB_EMU_COUNTER ||
                          (request == RPMB_EMU_READ && room >= 4 + kFrame &&
                           get_be(payload + 4 + kTypeAt, 2) == kReqCounter))) {
    log("counter refused");
    return -EIO;
  }
  // Only commands that carry frames count towards a power cut. Asking for the counter or the block
  // limit does not, though both fail once the power is off.
  bool frames = request == RPMB_EMU_WRITE || request == RPMB_EMU_READ || request == RPMB_EMU_PROGRAM_KEY;
  if (frames && power_cut_armed_) {
    if (power_commands_left_ == 0) {
      power_off_ = true;
      log("power off");
      return -EIO;
    }
    --power_commands_left_;
  }
  // Held until this function returns, so recovery, loading the state and the command itself are
  // one step for other processes.
  File_lock fl(dir_ + "/rpmb.lock");
  if (fl.fd < 0) return -EIO;
  recover();
  int32_t r = command(request, payload, room);
  // By now the device has dealt with the write, so its data and counter may have changed although
  // the caller sees only -EIO.
  if (r >= 0 && request == RPMB_EMU_WRITE && hide_write_) {
    hide_write_ = false;
    log("write answer kept back");
    return -EIO;
  }
  return r;
}

// Returns a negative errno for a malformed request or an unreadable state, otherwise the byte
// count of the frames or 0. A device's refusal is not an error here: it stands in the result field
// of the answer, and the length is returned as for a success.
int32_t Rpmb_emulator::command(uint32_t request, uint8_t *payload, size_t room) {
  State st;
  if (!load(&st)) {
    log("state unreadable");
    return -EIO;
  }
  switch (request) {
    case RPMB_EMU_COUNTER:
    case RPMB_EMU_MAX_BLOCKS: {
      if (room < 4) return -EINVAL;
      if (request == RPMB_EMU_MAX_BLOCKS) {
        // This and the counter are answered as plain 32-bit words in host order, not as frames.
        std::memcpy(payload, &max_wr_, 4);
        log("max %u", max_wr_);
        return 0;
      }
      if (!st.keyed) {
        log("counter no-key");
        return -ENOKEY;
      }
      // A stale counter replaces only the number told; the stored one stays as it is. A device
      // without a key has already been refused above.
      uint32_t told = stale_ ? stale_counter_ : st.counter;
      std::memcpy(payload, &told, 4);
      log(stale_ ? "counter %u stale" : "counter %u", told);
      return 0;
    }
    case RPMB_EMU_WRITE:
    case RPMB_EMU_READ:
    case RPMB_EMU_PROGRAM_KEY: break;
    default: return -ENOTTY;
  }
  if (room < 4) return -EINVAL;
  uint32_t len = 0;
  std::memcpy(&len, payload, 4);
  // The payload is a length word and then whole frames: a length of 1024 means two frames and
  // needs 1028 bytes of room.
  if (len == 0 || len % kFrame != 0 || uint64_t(len) + 4 > room) return -EINVAL;
  size_t n = len / kFrame;
  uint8_t *f = payload + 4;
  if (request == RPMB_EMU_PROGRAM_KEY) {
    if (n != 1) return -EINVAL;
    uint16_t r = program_key(f, st);
    log("program result=%u", r);
    return int32_t(len);
  }
  std::vector<uint8_t> held;
  if (request == RPMB_EMU_WRITE && hold_write_) {
    hold_write_ = false;
    // Saved before auth_write() runs, because that overwrites the frames with its answer.
    hold(f, n);
    if (!hold_carries_) return -EIO;
    auth_write(f, n, st);
    return int32_t(len);
  }
  if (request == RPMB_EMU_WRITE && take_held(uint16_t(get_be(f + kAddressAt, 2)), &held)) {
    // The held command goes to the device in place of this one; its answer
    // comes back over this one's first frame.
    log("held write carried in place of addr=%u count=%zu counter=%u", get_be(f + kAddressAt, 2), n,
        get_be(f + kCounterAt, 4));
    // The held command keeps its own frame count, which may differ from n. Only one answer frame
    // is copied back; the rest of the caller's frames stay as sent.
    auth_write(held.data(), held.size() / kFrame, st);
    std::memcpy(f, held.data(), kFrame);
  } else if (request == RPMB_EMU_WRITE)
    auth_write(f, n, st);
  else if (get_be(f + kTypeAt, 2) == kReqCounter)
    counter_read(f, n, st);
  else
    auth_read(f, n, st);
  return int32_t(len);
}

// The key arrives in the MAC field. The answer is unsigned and built on a cleared frame, so the
// key is not sent back in it. If saving fails, the keyed state is dropped with st, and the next
// command loads what is on disk.
uint16_t Rpmb_emulator::program_key(uint8_t *f, State &st) {
  uint16_t r = kOk;
  if (get_be(f + kTypeAt, 2) != kReqProgram || st.keyed) {
    r = kGeneral;  // the key is programmed once for the device's life
  } else {
    st.keyed = true;
    std::memcpy(st.key, f + kMacAt, 32);
    st.counter = 0;
    if (!save(st)) r = kWriteFail;
  }
  std::memset(f, 0, kFrame);
  put_be(f + kResultAt, result_bits(r, st), 2);
  put_be(f + kTypeAt, kRespProgram, 2);
  return r;
}

// A normal world that hides the counter: a counter failure it cannot sign,
// then the last genuine answer, in turn.
bool Rpmb_emulator::stale_write(uint8_t *f, uint16_t address, uint32_t sent_counter, size_t n) {
  if (!stale_) return false;
  // Flipped on each call: the first write gets the made-up failure, the second the kept answer,
  // and so on. While no answer is kept, each one is made up. In neither case is the write carried
  // out.
  stale_replay_next_ = !stale_replay_next_;
  if (!stale_replay_next_ && !last_write_.empty()) {
    std::memcpy(f, last_write_.data(), kFrame);
    log("write addr=%u count=%zu counter=%u replayed", address, n, sent_counter);
    return true;
  }
  // The MAC stays zero here, so the failure does not verify against the device's key.
  std::memset(f, 0, n * kFrame);
  put_be(f + kCounterAt, stale_counter_, 4);
  put_be(f + kAddressAt, address, 2);
  put_be(f + kResultAt, kCounterFail, 2);
  put_be(f + kTypeAt, kRespWrite, 2);
  log("write addr=%u count=%zu counter=%u made-up counter failure", address, n, sent_counter);
  return true;
}

void Rpmb_emulator::hold(uint8_t const *f, size_t n) {
  log("held write addr=%u count=%zu counter=%u", get_be(f + kAddressAt, 2), n, get_be(f + kCounterAt, 4));
  // A command held earlier is replaced. The file outlives this process, so a later run on the same
  // folder can still deliver it.
  if (!replace_file(dir_ + "/rpmb.held", f, n * kFrame)) log("holding failed");
}

// Takes the held command only if its first frame has the same address as the write now arriving;
// otherwise it stays for a later one. The size must be whole frames and at most max_wr_ of them.
bool Rpmb_emulator::take_held(uint16_t address, std::vector<uint8_t> *frames) {
  std::string const path = dir_ + "/rpmb.held";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat s;
  bool ok = fstat(fd, &s) == 0 && s.st_size >= off_t(kFrame) && s.st_size % off_t(kFrame) == 0 &&
            s.st_size <= off_t(max_wr_ * kFrame);
  if (ok) {
    frames->resize(size_t(s.st_size));
    ok = pread(fd, frames->data(), frames->size(), 0) == ssize_t(frames->size()) &&
         get_be(frames->data() + kAddressAt, 2) == address;
  }
  ::close(fd);
  // Removed once taken, so a held command is delivered a single time.
  if (ok) unlink(path.c_str());
  return ok;
}

void Rpmb_emulator::auth_write(uint8_t *f, size_t n, State &st) {
  uint16_t address = uint16_t(get_be(f + kAddressAt, 2));
  uint32_t sent_counter = get_be(f + kCounterAt, 4);
  if (stale_write(f, address, sent_counter, n)) return;
  // A replay answers without carrying out the write. With no earlier answer to give, the fault
  // stays armed and this write goes on normally.
  if (replay_ && !last_write_.empty()) {
    replay_ = false;
    std::memcpy(f, last_write_.data(), kFrame);
    log("write addr=%u count=%zu counter=%u replayed", address, n, sent_counter);
    return;
  }
  uint16_t r = kOk;
  // All frames must agree with the first on type, address and counter, and each must state the
  // real number of frames. A two-frame command whose second frame gives another address ends in
  // kGeneral.
  bool consistent = n <= max_wr_;
  for (size_t i = 0; i < n && consistent; ++i) {
    uint8_t const *g = f + i * kFrame;
    consistent = get_be(g + kTypeAt, 2) == kReqWrite && get_be(g + kCountAt, 2) == n &&
                 get_be(g + kAddressAt, 2) == address && get_be(g + kCounterAt, 4) == sent_counter;
  }
  // A genuine command of another address, held back and sent in place of
  // this one, is carried out there.
  if (other_address_) {
    // Only the place written and the address in the answer change. The MAC is still checked over
    // the frames as sent, so a genuine command passes.
    other_address_ = false;
    address = other_address_value_;
  }
  // The counter is looked at only after the MAC has proved the sender. With the counter at 7, a
  // signed write that states 7 is stored and raises it to 8; the same frames again give
  // kCounterFail. With 16384 blocks, two blocks at 16383 reach 16385 and give kAddress.
  if (!st.keyed)
    r = kNoKey;
  else if (!consistent)
    r = kGeneral;
  else if (!signed_by(st.key, f, n))
    r = kAuth;
  else if (st.counter == 0xFFFFFFFFu)
    r = kWriteFail;  // the counter is spent: the device is read-only now
  else if (sent_counter != st.counter)
    r = kCounterFail;
  else if (uint32_t(address) + n > blocks_)
    r = kAddress;
  else if (refuse_block_armed_ && refuse_block_ >= address && refuse_block_ < uint32_t(address) + n)
    r = kWriteFail;
  else if (!write_blocks(address, n, f, st.counter + 1, st))
    r = kWriteFail;
  log("write addr=%u count=%zu counter=%u result=%u", address, n, sent_counter, r);
  std::memset(f, 0, n * kFrame);
  // After a successful write st was reloaded by write_blocks(), so this is already the raised
  // counter.
  uint32_t answered = st.counter;
  if (r == kOk && counter_plus2_) {
    --counter_plus2_;
    // A write sent with 7 stores 8 but is told 9. The answer is signed afterwards, so its MAC is
    // valid for the wrong number.
    answered = st.counter + 1;
  }
  put_be(f + kCounterAt, answered, 4);
  put_be(f + kAddressAt, address, 2);
  put_be(f + kResultAt, result_bits(r, st), 2);
  put_be(f + kTypeAt, kRespWrite, 2);
  if (st.keyed) {
    sign(st.key, f, 1);
    // Kept before the MAC can be spoiled below, so a later replay is a properly signed answer. One
    // with a falsified counter is not kept. Signed refusals are kept as well as successes.
    if (answered == st.counter) last_write_.assign(f, f + kFrame);
  }
  if (corrupt_mac_) {
    corrupt_mac_ = false;
    f[kMacAt] ^= 0x01;
  }
}

void Rpmb_emulator::auth_read(uint8_t *f, size_t n, State &st) {
  uint8_t nonce[16];
  // Saved first, because the request's frames are cleared to build the answer.
  std::memcpy(nonce, f + kNonceAt, 16);
  uint16_t address = uint16_t(get_be(f + kAddressAt, 2));
  // The kept answer must have the same number of frames; otherwise the fault waits for a read that
  // fits. It brings its old nonce along.
  if (replay_ && last_read_.size() == n * kFrame) {
    replay_ = false;
    std::memcpy(f, last_read_.data(), last_read_.size());
    log("read addr=%u count=%zu replayed", address, n);
    return;
  }
  // The value 0xFFFFFFFF stands for every address. If the recording has no match, the read goes on
  // as usual.
  if (replay_recorded_ && (replay_address_ == 0xFFFFFFFFu || replay_address_ == address) &&
      this->replay_recorded(f, n, address)) {
    log("read addr=%u count=%zu replayed from the recording", address, n);
    return;
  }
  if (other_address_) {
    // The answer states the address really read and is signed with it, so only a comparison with
    // the requested address shows the change.
    other_address_ = false;
    address = other_address_value_;
  }
  uint16_t r = kOk;
  std::vector<uint8_t> data(n * 256);
  if (!st.keyed)
    r = kNoKey;
  else if (get_be(f + kTypeAt, 2) != kReqRead)
    r = kGeneral;
  else if (uint32_t(address) + n > blocks_)
    r = kAddress;
  else if (!read_blocks(address, n, data.data()))
    r = kReadFail;
  log("read addr=%u count=%zu result=%u", address, n, r);
  if (change_nonce_) {
    change_nonce_ = false;
    // Changed before signing, so the MAC is right and only the nonce differs from the request.
    nonce[0] ^= 0x01;
  }
  std::memset(f, 0, n * kFrame);
  for (size_t i = 0; i < n; ++i) {
    uint8_t *g = f + i * kFrame;
    if (r == kOk) std::memcpy(g + kDataAt, &data[i * 256], 256);
    std::memcpy(g + kNonceAt, nonce, 16);
    put_be(g + kAddressAt, address, 2);
    put_be(g + kCountAt, uint32_t(n), 2);
    put_be(g + kResultAt, result_bits(r, st), 2);
    put_be(g + kTypeAt, kRespRead, 2);
  }
  if (st.keyed) {
    // One MAC covers all frames and lies in the last one. The copies below are taken before
    // zeroing or spoiling, so replays carry genuine answers.
    sign(st.key, f, n);
    if (r == kOk) last_read_.assign(f, f + n * kFrame);
    if (r == kOk && record_reads_) record_read(f, n);
  }
  if (zero_read_ && zero_address_ == address) {
    zero_read_ = false;
    // Clears bytes 196-483 of each frame, the MAC and the data; nonce, address, count, result and
    // type remain. The address compared is the one really read.
    for (size_t i = 0; i < n; ++i) std::memset(f + i * kFrame + kMacAt, 0, kNonceAt - kMacAt);
    log("read addr=%u zeroed", address);
  }
  if (corrupt_mac_) {
    corrupt_mac_ = false;
    f[(n - 1) * kFrame + kMacAt] ^= 0x01;
  }
}

// JEDEC's authenticated counter read: one frame with the request's nonce,
// the write counter and the MAC.
void Rpmb_emulator::counter_read(uint8_t *f, size_t n, State &st) {
  uint8_t nonce[16];
  std::memcpy(nonce, f + kNonceAt, 16);
  if (stale_) {
    // The last genuine answer keeps its valid MAC but also its old nonce. The made-up one below
    // has the right nonce but no MAC.
    if (last_counter_.size() == kFrame) {
      std::memcpy(f, last_counter_.data(), kFrame);
    } else {  // no genuine answer to replay: one it cannot sign
      std::memset(f, 0, n * kFrame);
      std::memcpy(f + kNonceAt, nonce, 16);
      put_be(f + kCounterAt, stale_counter_, 4);
      put_be(f + kTypeAt, kRespCounter, 2);
    }
    log("read counter=%u stale", stale_counter_);
    return;
  }
  // A missing key is reported before a wrong frame count. On either failure the counter field
  // stays zero.
  uint16_t r = !st.keyed ? kNoKey : n != 1 ? kGeneral : kOk;
  std::memset(f, 0, n * kFrame);
  std::memcpy(f + kNonceAt, nonce, 16);
  if (r == kOk) put_be(f + kCounterAt, st.counter, 4);
  put_be(f + kResultAt, result_bits(r, st), 2);
  put_be(f + kTypeAt, kRespCounter, 2);
  log("read counter=%u result=%u", r == kOk ? st.counter : 0, r);
  // Without a key there is nothing to sign with, and a fault armed for the MAC stays armed.
  if (!st.keyed) return;
  sign(st.key, f, 1);
  if (r == kOk) last_counter_.assign(f, f + kFrame);
  if (corrupt_mac_) {
    corrupt_mac_ = false;
    f[kMacAt] ^= 0x01;
  }
}

// "rpmb.recorded": what the normal world kept of the answers it carried, one
// record per answer: the address and the frame count (big-endian, 2 bytes
// each), then the frames.
void Rpmb_emulator::record_read(uint8_t const *f, size_t n) {
  int fd = ::open((dir_ + "/rpmb.recorded").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  uint8_t head[4];
  put_be(head, get_be(f + kAddressAt, 2), 2);
  put_be(head + 2, uint32_t(n), 2);
  std::vector<uint8_t> rec(head, head + 4);
  // Head and frames go out in a single append, so a record of two frames is 1028 bytes in one
  // piece.
  rec.insert(rec.end(), f, f + n * kFrame);
  if (::write(fd, rec.data(), rec.size()) != ssize_t(rec.size())) log("recording failed");
  ::close(fd);
}

// Searches for an answer with this address and frame count, which makes the copy fit the caller's
// frames. The search does not stop at a match, so the latest one recorded wins. A record cut short
// at the end of the file ends it, and matches found before still count.
bool Rpmb_emulator::replay_recorded(uint8_t *f, size_t n, uint16_t address) {
  int fd = ::open((dir_ + "/rpmb.recorded").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  std::vector<uint8_t> rec;
  uint8_t head[4];
  off_t at = 0;
  while (pread(fd, head, 4, at) == 4) {
    size_t count = get_be(head + 2, 2);
    rec.resize(count * kFrame);
    if (pread(fd, rec.data(), rec.size(), at + 4) != ssize_t(rec.size())) break;
    if (get_be(head, 2) == address && count == n) {
      std::memcpy(f, rec.data(), rec.size());
      found = true;
    }
    // Steps over the head and the frames: after a one-frame record at 0 the next begins at 516.
    at += off_t(4 + rec.size());
  }
  ::close(fd);
  return found;
}

}  // namespace nw
