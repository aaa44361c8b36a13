// Holding a thread of another process still while it is read from outside:
// seized and interrupted with ptrace, waited on until it stops (a bounded
// wait), detached again when the holder goes. A running thread's stack is
// never unwound or copied without this.
#ifndef OXU_THREAD_SEIZE_H_
#define OXU_THREAD_SEIZE_H_

#include <sys/types.h>

#include <string>

class SeizedThread {
 public:
  // Seizes and interrupts tid; stopped() tells whether it is held. error()
  // says why not ("" when held).
  explicit SeizedThread(pid_t tid);
  ~SeizedThread();
  SeizedThread(const SeizedThread&) = delete;
  SeizedThread& operator=(const SeizedThread&) = delete;

  // Seize and interrupt only; the stop is awaited by wait_stopped (so that
  // many threads can be interrupted before the first is waited on).
  static SeizedThread Interrupted(pid_t tid);
  SeizedThread(SeizedThread&& other) noexcept;
  SeizedThread& operator=(SeizedThread&& other) noexcept;

  // Up to 10 non-blocking waits 20 ms apart; true once tid has stopped.
  bool wait_stopped();

  bool seized() const { return seized_; }
  bool stopped() const { return stopped_; }
  // The thread ended before it stopped: there is nothing of it to hold.
  bool gone() const { return gone_; }
  pid_t tid() const { return tid_; }
  const std::string& error() const { return error_; }

 private:
  SeizedThread() = default;
  void Seize();

  pid_t tid_ = -1;
  bool seized_ = false;
  bool stopped_ = false;
  bool gone_ = false;
  std::string error_;
};

#endif  // OXU_THREAD_SEIZE_H_
