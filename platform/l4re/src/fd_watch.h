// One thread that waits on many descriptors for a starter: a thread per
// started task (to see its end, to relay its log) would be made and ended
// with every task, and an emulator that keeps what each thread used grows
// with every start. Each kind of watch has its own thread, so a slow one
// (a log written to a full pipe) holds up no other kind (a task's end).
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fd.h"

namespace l4host {

class Fd_watch {
 public:
  // Called when fd is readable or hung up; false once it needs no more
  // calls (the watch then closes fd).
  using Ready = std::function<bool(int fd)>;

  // Watches fd (taken) from now on, on this watch's thread, made at the
  // first call and kept for the life of the program.
  void add(Fd fd, Ready ready);

 private:
  struct Entry {
    Fd fd;
    Ready ready;
  };
  void run();

  std::mutex mu_;
  std::vector<Entry> added_;  // handed to the thread at its next look
  Fd wake_r_, wake_w_;
  bool started_ = false;
};

}  // namespace l4host
