// Room on the data partition. Every package keeps a floor of free bytes on
// it: a package is not opened below the floor, and what a package writes
// (its files' copies into the archive, a core asked for with a report)
// stops short of it. When a package needs room, the cores kept in slot
// folders give way first. The daemon runs as root, so the blocks the file
// system keeps back for root are its room; work done for an app (a core it
// asked for) has only the room the app itself may use, as if the app wrote
// it, and leaves root's share to root's crashes and the packaging.
#ifndef OXU_DATA_ROOM_H_
#define OXU_DATA_ROOM_H_

#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint64_t kDataFloorBytes = 10485760;
inline constexpr char kDataPartition[] = "/data";

struct DataSpace {
  uint64_t free = 0;      // free blocks, those kept back for root included, in bytes
  uint64_t app_free = 0;  // free blocks others than root may use, in bytes
  uint64_t size = 0;      // all blocks, in bytes
};

// On whose behalf bytes are written: root's own (its crashes, the
// packaging) or an app's (a core an app asked for).
enum class DataWriter { kRoot, kApp };

// The space of the file system path lies on; none when it cannot be read.
std::optional<DataSpace> oxd_space_of(const std::string& path);

// Whether size more bytes, written twice over (a plain spool and its
// compressed copy), still leave the floor free on the file system of path.
// true when the space cannot be read.
bool oxd_room_for(const std::string& path, uint64_t size);

// Whether the file system of path has the floor and more bytes free; for
// an app, also whether more bytes fit in the room the app may use. true
// when the space cannot be read.
bool oxd_room_left(const std::string& path, uint64_t more, DataWriter writer = DataWriter::kRoot);

// While the data partition has less than the floor free, removes the cores
// kept in root's slot folders, oldest first: the crash dumpers' and the
// forwarder's files kept beside the archives ("COREDUMP", "MINIDUMP",
// "NCOREDUMP") and archives that hold a core asked for with a report (the
// slot keeps its summary). Only when removing them all would bring the
// floor back: otherwise none is removed. true when the floor is free
// afterwards or the space cannot be read.
bool oxd_make_room(const std::string& root);

#endif  // OXU_DATA_ROOM_H_
