// service_client SOCKET MODE
// A client of the normal world's client service (nw_client_service), with
// the loader double hold_loader in the TEE, speaking the socket's format
// byte by byte as a foreign client would. MODE:
//   bounds: 1. seven connections that send nothing, then an open on an
//      eighth: it is answered while the seven are still open (none of them
//      holds one of the service's seven callers); 2. an open the double
//      holds, whose client closes its connection before the answer: once
//      the double answers, the service closes the session the open made;
//      3. 64 connections open, the service's bound: one more is closed at
//      once, its request unanswered.
//   foreign: a session is refused to every connection but the one whose
//      open made it (invoke and close, 0xFFFF0006 from the client API,
//      origin 1, the double sees neither); its owner invokes and closes it
//      afterwards, and after the close it is refused to the owner too.
//   cap: one connection opens 64 sessions; the 65th open is refused
//      (0xFFFF000C, origin 1) before the TEE sees it; after a close it
//      opens again; when the connection ends, every session is closed.
//   idle: 64 connections each open a session and then send nothing (as
//      many as the service takes without sessions): another client is
//      still served, and a further silent one is still closed at once.
//   unread: a client whose open was answered but who ends without
//      reading the answer: its session is closed.
//   dead: 256 clients each open a session and end without closing it:
//      every session is closed, so the gate's table of 256 sessions has
//      room again; then seven clients calling a TA that holds their calls
//      (as many as the service has callers) leave another TA's calls
//      carried out while all seven are still unanswered.
//   kept: a client holding a session that says nothing for longer than
//      the deadline of connections without a session (shown by one such
//      connection closed meanwhile) is still served on that session.
//   closes: 21 clients, each with a session of a TA of its own whose close
//      hangs, end; while those closes are held, a live client opens a
//      session of another TA and invokes it, and nothing was answered busy.
//   resent: clients end with their sessions open while the gate is
//      stopped past the driver's give-up time (the world sets it to a
//      second): once the gate runs again, every session is closed.
//   spare:CASE: the hung calls of CASE hold every one of the service's
//      seven callers shared by all TAs (each call an open on a connection
//      of its own, held by the double until the end), and an innocent
//      client then opens, invokes and closes a TA of its own: answered
//      while every hung call is still unanswered, on a spare caller.
//      CASEs: issue: three TAs with three, three and one calls (the third
//      calls of the first two are answered busy by the gate, which keeps
//      half its workers for the others, and sent again by the driver);
//      all: five TAs with two, two, one, one and one calls, every one held
//      by the double, the innocent open sent right after them; busy: as
//      all, with seven further TAs holding seven of the eight spare
//      callers and a third call of a TA that has calls in flight sent
//      before the innocent open (it must not take the last spare); past:
//      as all, with eight further TAs holding every spare caller: the
//      innocent open waits, and is answered once one hung call is
//      released (the double runs a handler for each call the gate may
//      have at the loader).
//   ended: every shared caller of the service held as for spare:all, and
//      every worker of the gate: 1. a client holding a session of one of
//      the TAs at its share of the gate's workers ends: its session is
//      closed while all seven calls are still held; 2. a client whose
//      invoke the double holds ends: its session is closed while its
//      invoke is still held; 3. 300 clients each open a session and end
//      without closing it: every open is carried out (the gate's table of
//      256 sessions never fills) and every session is closed; 4. 50
//      clients each send an open and hang up at once: every session such
//      an open made is closed; all while the seven calls are still held.
//   hog:KIND FIFO: keeps every place of connections without a session
//      taken, reopening each as it is dropped, its connections made by
//      itself (KIND itself) or each through a child of its own that
//      connects a socket the hog keeps: one that ends and is reaped
//      (children) or left a zombie (zombies), one that stays alive,
//      stopped (stopped), or one reaped before the service accepts its
//      connection, the service stopped meanwhile (gone), or by itself
//      200 processes below its task, each level the child of the one above
//      (deep); writes a byte on FIFO once a connection of its own was
//      refused; runs until ended.
//   beside:KIND FIFO: a client of another process tree, beside the hog:
//      once the hog writes on FIFO, it is still served, call after call.
// Ends with 0, or the number of the failed check.
#include <errno.h>
#include <l4/re/env.h>
#include <nw_control_protocol.h>
#include <l4/sys/ipc.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <nw_test_wire.h>
#include <qv_testing/sibling_process.h>
#include <qv_testing/stopped_process.h>

#include "gate_task.h"
#include "hold_loader.h"

namespace {

constexpr unsigned kSilent = 7;  // as many as the service has callers
constexpr uint32_t kFirstSession = 0x1000;  // the double's first
constexpr unsigned kMaxConnections = 64;    // the service's bound on connections without a session

[[noreturn]] void end(int code) {
  std::printf("service_client: %d\n", code);
  std::fflush(stdout);
  std::_Exit(code);
}

// A call on the capability named cap: its first answer word in *first.
bool control(char const *cap, std::initializer_list<l4_uint32_t> words, l4_umword_t *first = nullptr) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_uint32_t w : words) u->mrs.mr[n++] = w;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap(cap), u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  if (first) *first = u->mrs.mr[0];
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

bool hold(std::initializer_list<l4_uint32_t> words, l4_umword_t *first = nullptr) {
  return control("hold", words, first);
}

// A connection to the service; it serves once the TEE is up, so the
// socket may not be there yet, and a connection made without waiting may
// find its queue of connections not yet taken full (bounded).
int connect_to(std::string const &path, int flags = 0) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  for (int i = 0; i < 600; ++i) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0);
    if (s < 0) return -1;
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return s;
    int err = errno;
    close(s);
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN) return -1;
    poll(nullptr, 0, 100);
  }
  return -1;
}

using nw_test::client_request;
using nw_test::get32;

// An open of the TA whose UUID begins with first (the UUID at 16).
std::string open_request(uint8_t first, uint32_t func) {
  std::string msg = client_request(0, func, 0);
  msg[16] = char(first);
  return msg;
}
std::string invoke_request(uint32_t session) { return client_request(1, 1, session); }
std::string close_request(uint32_t session) { return client_request(2, 0, session); }

// The answer on s (status, ret, origin, session at 0, 4, 8, 12), or empty
// when none came within a minute.
std::string answer_on(int s) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) return "";
  std::string a(256, '\0');
  ssize_t n = recv(s, &a[0], a.size(), MSG_DONTWAIT);
  return n >= 16 ? a.substr(0, size_t(n)) : "";
}

// Sends msg on s and takes its answer; empty when none came.
std::string call(int s, std::string const &msg) {
  if (send(s, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size())) return "";
  return answer_on(s);
}

// Whether a is an answer the call was carried out with: status 0, ret ret
// and origin origin.
bool answered(std::string const &a, uint32_t ret, uint32_t origin) {
  return a.size() >= 16 && get32(a, 0) == 0 && get32(a, 4) == ret && get32(a, 8) == origin;
}

constexpr uint32_t kOriginApi = 1, kOriginTee = 3, kOriginTa = 4;
constexpr uint32_t kBadParameters = 0xFFFF0006, kOutOfMemory = 0xFFFF000C;
constexpr unsigned kMaxSessions = 64;  // a connection's bound
constexpr unsigned kGateSessions = 256;  // the gate's table

// An open of TA first on s that succeeds: its session, or 0.
uint32_t open_on(int s, uint8_t first) {
  std::string a = call(s, open_request(first, 0));
  return answered(a, 0, kOriginTa) ? get32(a, 12) : 0;
}

// What the double counts for session s (kHoldCarried, kHoldClosed).
l4_umword_t counted(l4_uint32_t op, uint32_t s) {
  l4_umword_t n = ~l4_umword_t(0);
  hold({op, s}, &n);
  return n;
}

// Whether the service closed s unanswered after a request sent on it.
bool closed_at_once(int s) {
  std::string open = open_request(0x30, 0);
  send(s, open.data(), open.size(), MSG_NOSIGNAL);
  pollfd p{s, POLLIN | POLLRDHUP, 0};
  char byte;
  if (poll(&p, 1, 60000) != 1) return false;
  ssize_t got = recv(s, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Ends connection s and returns once the service has dropped it: the
// service closes its end when it sees ours, under the lock it counts its
// places with, so a connection made after this sees the place free. A
// bare close() would leave the order of that drop and later connections
// to the machine's speed.
bool hang_up(int s) {
  shutdown(s, SHUT_WR);
  pollfd p{s, POLLIN | POLLRDHUP, 0};
  char byte;
  bool dropped = false;
  while (!dropped && poll(&p, 1, 60000) == 1) {
    ssize_t got = recv(s, &byte, 1, MSG_DONTWAIT);
    dropped = got == 0 || (got < 0 && errno == ECONNRESET);
    if (got < 0 && errno != EAGAIN && errno != ECONNRESET) break;
  }
  close(s);
  return dropped;
}

// Whether, with the places of connections without a session all taken
// by silent ones, a further connection is closed at once (its end is
// seen, its request never answered), not left waiting.
bool full_places_close_the_next(std::string const &path) {
  std::vector<int> silent;
  bool closed = true;
  for (unsigned i = 0; i < kMaxConnections && closed; ++i) {
    int c = connect_to(path);
    closed = c >= 0;
    if (closed) silent.push_back(c);
  }
  int past = closed ? connect_to(path, SOCK_NONBLOCK) : -1;
  closed = past >= 0 && closed_at_once(past);
  if (past >= 0) close(past);
  for (int c : silent) close(c);
  return closed;
}

// The service's bounds on silent peers and connections, and an open
// answered to nobody.
void bounds(std::string const &path) {
  // 1. Seven silent connections, then an open on another.
  std::vector<int> silent;
  for (unsigned i = 0; i < kSilent; ++i) {
    int s = connect_to(path);
    if (s < 0) end(1);
    silent.push_back(s);
  }
  int caller = connect_to(path);
  if (caller < 0) end(2);
  std::string open = open_request(0x10, 0);
  if (send(caller, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(3);
  std::string a = answer_on(caller);
  if (a.empty() || get32(a, 0) != 0 || get32(a, 4) != 0 || get32(a, 12) != kFirstSession) end(4);
  // Answered while every silent one is still open: none held a caller.
  for (int s : silent) {
    char byte;
    if (recv(s, &byte, 1, MSG_DONTWAIT) >= 0 || errno != EAGAIN) end(5);
  }
  if (!hang_up(caller)) end(10);
  for (int s : silent)
    if (!hang_up(s)) end(10);

  // 2. An open answered to nobody.
  int gone = connect_to(path);
  if (gone < 0) end(6);
  open = open_request(0x20, kHangCommand);
  if (send(gone, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(7);
  l4_umword_t count = 0;
  if (!hold({kHoldWait, 1}, &count) || count != 1) end(8);
  close(gone);
  hold({kHoldRelease});
  if (!hold({kHoldWaitClose, kFirstSession + 1})) end(9);

  // 3. Past the connections the service keeps open at once.
  if (!full_places_close_the_next(path)) end(11);
}


// A session is its opener's alone.
void foreign(std::string const &path) {
  int owner = connect_to(path);
  uint32_t s = owner < 0 ? 0 : open_on(owner, 0x10);
  if (s == 0) end(20);
  // Other connections, new ones and one with a session of its own.
  int other = connect_to(path), fresh = connect_to(path);
  if (other < 0 || fresh < 0) end(21);
  if (!answered(call(fresh, invoke_request(s)), kBadParameters, kOriginApi)) end(22);
  if (open_on(other, 0x10) == 0) end(23);
  if (!answered(call(other, invoke_request(s)), kBadParameters, kOriginApi)) end(24);
  if (!answered(call(other, close_request(s)), kBadParameters, kOriginApi)) end(25);
  if (counted(kHoldCarried, s) != 0 || counted(kHoldClosed, s) != 0) end(26);
  // Its owner still has it.
  if (!answered(call(owner, invoke_request(s)), 0, kOriginTa)) end(27);
  if (!answered(call(owner, close_request(s)), 0, kOriginTa)) end(28);
  if (counted(kHoldCarried, s) != 1 || counted(kHoldClosed, s) != 1) end(29);
  // Closed, it is nobody's.
  if (!answered(call(owner, invoke_request(s)), kBadParameters, kOriginApi)) end(30);
  close(owner);
  close(other);
  close(fresh);
}

// A connection holds at most kMaxSessions sessions.
void cap(std::string const &path) {
  int c = connect_to(path);
  if (c < 0) end(40);
  std::vector<uint32_t> sessions;
  for (unsigned i = 0; i < kMaxSessions; ++i) {
    uint32_t s = open_on(c, 0x20);
    if (s == 0) end(41);
    sessions.push_back(s);
  }
  if (!answered(call(c, open_request(0x20, 0)), kOutOfMemory, kOriginApi)) end(42);
  if (!answered(call(c, close_request(sessions[0])), 0, kOriginTa)) end(43);
  // The refused open never reached the double: it numbers every open.
  uint32_t again = open_on(c, 0x20);
  if (again != sessions.back() + 1) end(44);
  sessions[0] = again;
  close(c);
  for (uint32_t s : sessions)
    if (!hold({kHoldWaitClose, s})) end(45);
}

// Clients that keep their sessions and say nothing more hold no place of
// the others.
void idle(std::string const &path) {
  std::vector<int> idle;
  for (unsigned i = 0; i < kMaxConnections; ++i) {
    int c = connect_to(path);
    if (c < 0 || open_on(c, 0x20) == 0) end(70);
    idle.push_back(c);
  }
  int other = connect_to(path);
  uint32_t s = other < 0 ? 0 : open_on(other, 0x30);
  if (s == 0) end(71);
  if (!answered(call(other, invoke_request(s)), 0, kOriginTa)) end(72);
  if (!answered(call(other, close_request(s)), 0, kOriginTa)) end(73);
  if (!hang_up(other)) end(75);
  // The places of connections without a session are still bounded.
  if (!full_places_close_the_next(path)) end(74);
  for (int c : idle) close(c);
}

// An answer left unread in a client that ended.
void unread(std::string const &path) {
  int c = connect_to(path);
  if (c < 0) end(50);
  std::string open = open_request(0x30, 0);
  if (send(c, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(51);
  pollfd p{c, POLLIN, 0};
  std::string a(256, '\0');
  // The answer is there; it is looked at, not taken.
  if (poll(&p, 1, 60000) != 1 || recv(c, &a[0], a.size(), MSG_PEEK) < 16 || !answered(a, 0, kOriginTa)) end(52);
  close(c);
  if (!hold({kHoldWaitClose, get32(a, 12)})) end(53);
}

// Clients that end with their sessions open, then a hung TA.
void dead(std::string const &path) {
  std::vector<uint32_t> sessions;
  for (unsigned i = 0; i < kGateSessions; ++i) {
    int c = connect_to(path);
    uint32_t s = c < 0 ? 0 : open_on(c, 0x40);
    if (s == 0) end(60);
    sessions.push_back(s);
    close(c);
  }
  for (uint32_t s : sessions)
    if (!hold({kHoldWaitClose, s})) end(61);
  // The gate unties a session once the double's close returned: an open
  // it refuses for a full table is tried again for a minute.
  int other = connect_to(path);
  if (other < 0) end(62);
  uint32_t mine = 0;
  for (int i = 0; i < 600 && mine == 0; ++i) {
    std::string a = call(other, open_request(0x50, 0));
    if (answered(a, 0, kOriginTa))
      mine = get32(a, 12);
    else if (answered(a, kOutOfMemory, kOriginTee))
      poll(nullptr, 0, 100);
    else
      end(63);
  }
  if (mine == 0) end(64);
  // Seven calls of one TA held, as many as the service has callers: two
  // at the double (the gate's share for one TA), the others sent again
  // by the driver while the gate answers them busy, or waiting their turn
  // in the service.
  std::string hang = open_request(0x60, kHangCommand);
  std::vector<int> hung;
  for (unsigned i = 0; i < kSilent; ++i) {
    int h = connect_to(path);
    if (h < 0 || send(h, hang.data(), hang.size(), MSG_NOSIGNAL) != ssize_t(hang.size())) end(65);
    hung.push_back(h);
  }
  l4_umword_t held = 0;
  if (!hold({kHoldWait, 2}, &held) || held != 2) end(66);
  if (!answered(call(other, invoke_request(mine)), 0, kOriginTa)) end(67);
  if (open_on(other, 0x70) == 0) end(68);
  // Served while the seven still wait: none was answered (busy) to make
  // room.
  for (int h : hung) {
    char byte;
    if (recv(h, &byte, 1, MSG_DONTWAIT) >= 0 || errno != EAGAIN) end(69);
  }
}

// A client whose session stays idle past the deadline of a connection
// without one.
void kept(std::string const &path) {
  int c = connect_to(path);
  uint32_t s = c < 0 ? 0 : open_on(c, 0x20);
  if (s == 0) end(100);
  // A silent connection made after the session's last answer: once the
  // service closed it for its deadline, the idle client's has passed too.
  int silent = connect_to(path);
  if (silent < 0) end(101);
  pollfd p{silent, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 60000) != 1) end(102);
  char byte;
  if (recv(silent, &byte, 1, MSG_DONTWAIT) != 0) end(103);
  close(silent);
  if (!answered(call(c, invoke_request(s)), 0, kOriginTa)) end(104);
  if (!answered(call(c, close_request(s)), 0, kOriginTa)) end(105);
  close(c);
}

// Clients ending while the closes of their TAs hang (a TA each, so no
// TA's share at the gate is reached).
void closes(std::string const &path) {
  constexpr unsigned kClients = 21;
  for (unsigned i = 0; i < kClients; ++i) {
    int c = connect_to(path);
    std::string a = c < 0 ? "" : call(c, open_request(uint8_t(0x81 + i), kHangCloseCommand));
    if (!answered(a, 0, kOriginTa)) end(110);
    close(c);
  }
  // The first closes are held at the double.
  l4_umword_t held = 0, busy = 0, busy_after = 0;
  if (!hold({kHoldWait, 1}, &held) || !control("nw_control", {NW_CTL_BUSY_COUNT}, &busy)) end(111);
  int live = connect_to(path);
  uint32_t s = live < 0 ? 0 : open_on(live, 0xA0);
  if (s == 0) end(112);
  if (!answered(call(live, invoke_request(s)), 0, kOriginTa)) end(113);
  // Nothing had to wait behind the closes: none was answered busy, for
  // none reached the gate past its TA's share.
  if (!control("nw_control", {NW_CTL_BUSY_COUNT}, &busy_after) || busy_after != busy) end(114);
  close(live);
}

// Clients ending while the gate takes no message.
void resent(std::string const &path) {
  constexpr unsigned kClients = 8;
  std::vector<int> clients;
  std::vector<uint32_t> sessions;
  for (unsigned i = 0; i < kClients; ++i) {
    int c = connect_to(path);
    uint32_t s = c < 0 ? 0 : open_on(c, uint8_t(0x10 + i));
    if (s == 0) end(120);
    clients.push_back(c);
    sessions.push_back(s);
  }
  l4_umword_t overdue = 0;
  if (!control("nw_control", {NW_CTL_WAIT_OVERDUE, 0}, &overdue)) end(121);
  pid_t gate = gate_task::gate_pid();
  if (gate <= 0) end(122);
  qv_testing::Stopped stopped(gate);
  if (!stopped.ok()) end(122);
  for (int c : clients) close(c);
  // The service's closes are given up by the driver: not carried out.
  if (!control("nw_control", {NW_CTL_WAIT_OVERDUE, l4_uint32_t(overdue + 1)})) end(123);
  stopped.resume();
  for (uint32_t s : sessions)
    if (!hold({kHoldWaitClose, s})) end(125);
  for (uint32_t s : sessions)
    if (counted(kHoldClosed, s) != 1) end(126);
}

// Hung calls: an open of TA first with kHangCommand on a connection of its
// own each, which is appended to *hung.
void hang_on(std::string const &path, uint8_t first, unsigned calls, std::vector<int> *hung) {
  std::string hang = open_request(first, kHangCommand);
  for (unsigned i = 0; i < calls; ++i) {
    int h = connect_to(path);
    if (h < 0 || send(h, hang.data(), hang.size(), MSG_NOSIGNAL) != ssize_t(hang.size())) end(140);
    hung->push_back(h);
  }
}

// Waits until the double holds n calls.
void held_at_double(unsigned n) {
  l4_umword_t held = 0;
  if (!hold({kHoldWait, n}, &held) || held != n) end(141);
}

// Whether no call in hung has been answered.
bool none_answered(std::vector<int> const &hung) {
  for (int h : hung) {
    char byte;
    if (recv(h, &byte, 1, MSG_DONTWAIT) >= 0 || errno != EAGAIN) return false;
  }
  return true;
}

// The innocent client's open, invoke and close of TA first on c, its open
// already sent when sent is true.
void innocent_calls(int c, uint8_t first, bool sent = false) {
  std::string open = open_request(first, 0);
  if (!sent && send(c, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(142);
  std::string a = answer_on(c);
  if (!answered(a, 0, kOriginTa)) end(143);
  uint32_t s = get32(a, 12);
  if (!answered(call(c, invoke_request(s)), 0, kOriginTa)) end(144);
  if (!answered(call(c, close_request(s)), 0, kOriginTa)) end(145);
}

// Every shared caller of the service held by the double: TAs 0x60 and 0x61
// two calls each (every worker of the gate, its share for each), then
// 0x62 to 0x64 one each (on the gate's spare workers). With innocent, an
// innocent client's connection made after these, with its open of 0x70
// sent, in *innocent: all four are sent while the service is stopped, so
// it takes them at once, the open while the last shared callers are being
// taken.
void hold_every_shared_caller(std::string const &path, std::vector<int> *hung, int *innocent = nullptr) {
  hang_on(path, 0x60, 2, hung);
  hang_on(path, 0x61, 2, hung);
  held_at_double(4);
  {
    qv_testing::Stopped stopped(innocent ? qv_testing::sibling_pid("nw_client_service") : 0);
    if (innocent && !stopped.ok()) end(146);
    for (uint8_t ta : {0x62, 0x63, 0x64}) hang_on(path, ta, 1, hung);
    if (innocent) {
      std::string open = open_request(0x70, 0);
      *innocent = connect_to(path);
      if (*innocent < 0 || send(*innocent, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(146);
    }
  }
  held_at_double(7);
}

// Hung calls holding every shared caller, then an innocent client.
void spare(std::string const &path, std::string const &which) {
  std::vector<int> hung;
  int c = connect_to(path);
  if (c < 0) end(147);
  if (which == "issue") {
    // The first two TAs' calls first: their third ones are sent again by
    // the driver, so the third TA's call finds every worker of the gate
    // held and goes to a spare worker.
    hang_on(path, 0x60, 3, &hung);
    hang_on(path, 0x61, 3, &hung);
    held_at_double(4);
    hang_on(path, 0x62, 1, &hung);
    held_at_double(5);
    innocent_calls(c, 0x70);
  } else if (which == "all") {
    int sent = -1;
    hold_every_shared_caller(path, &hung, &sent);
    innocent_calls(sent, 0x70, true);
  } else if (which == "busy") {
    hold_every_shared_caller(path, &hung);
    for (uint8_t ta = 0x80; ta < 0x87; ++ta) hang_on(path, ta, 1, &hung);
    held_at_double(14);
    // TA 0x62 has a call in flight: its second waits for a shared caller.
    hang_on(path, 0x62, 1, &hung);
    innocent_calls(c, 0x70);
  } else if (which == "past") {
    hold_every_shared_caller(path, &hung);
    for (uint8_t ta = 0x80; ta < 0x88; ++ta) hang_on(path, ta, 1, &hung);
    held_at_double(15);
    std::string open = open_request(0x70, 0);
    if (send(c, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(148);
    // No caller is left for it: it waits, unanswered, until one is free.
    char byte;
    if (recv(c, &byte, 1, MSG_DONTWAIT) >= 0 || errno != EAGAIN) end(149);
    hold({kHoldRelease});
    // The oldest call the double held, answered: its caller takes the open.
    std::vector<pollfd> watch;
    for (int h : hung) watch.push_back({h, POLLIN, 0});
    if (poll(watch.data(), watch.size(), 60000) != 1) end(150);
    for (size_t i = 0; i < watch.size(); ++i)
      if (watch[i].revents != 0) {
        if (!answered(answer_on(hung[i]), 0, kOriginTa)) end(150);
        hung.erase(hung.begin() + long(i));
        break;
      }
    innocent_calls(c, 0x70, true);
  } else {
    end(151);
  }
  if (!none_answered(hung)) end(152);
}

// Clients that end while hung calls hold every shared caller.
void ended(std::string const &path) {
  int early = connect_to(path);
  uint32_t early_session = early < 0 ? 0 : open_on(early, 0x60);
  if (early_session == 0) end(160);
  std::vector<int> hung;
  hold_every_shared_caller(path, &hung);
  // 1. Its TA has two calls at the gate, its share of the workers.
  close(early);
  if (!hold({kHoldWaitClose, early_session})) end(161);
  // 2. Its invoke held, on a spare caller and a spare worker.
  int gone = connect_to(path);
  uint32_t s = gone < 0 ? 0 : open_on(gone, 0x65);
  if (s == 0) end(162);
  std::string hang = client_request(1, kHangCommand, s);
  if (send(gone, hang.data(), hang.size(), MSG_NOSIGNAL) != ssize_t(hang.size())) end(163);
  held_at_double(8);
  close(gone);
  if (!hold({kHoldWaitClose, s})) end(164);
  // 3. More clients than the gate keeps sessions, each gone with its own.
  constexpr unsigned kClients = kGateSessions + 44;
  std::vector<uint32_t> sessions;
  for (unsigned i = 0; i < kClients; ++i) {
    int c = connect_to(path);
    uint32_t mine = c < 0 ? 0 : open_on(c, 0x70);
    if (mine == 0) end(165);
    sessions.push_back(mine);
    close(c);
  }
  for (uint32_t m : sessions)
    if (!hold({kHoldWaitClose, m})) end(166);
  // 4. Clients that hang up right after sending their open: each open
  // is dropped before the TEE, or its session is closed once it returns.
  // As many as leave a place without a session for the later client
  // beside the hung ones, however late the service drops them.
  constexpr unsigned kHungUp = kMaxConnections - kSilent - 7;
  std::string open = open_request(0x71, 0);
  for (unsigned i = 0; i < kHungUp; ++i) {
    int c = connect_to(path);
    if (c < 0 || send(c, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(168);
    close(c);
  }
  // The double numbers the sessions its opens make: those between the last
  // of step 3 and a later client's are the hung-up clients'.
  int later = connect_to(path);
  uint32_t last = later < 0 ? 0 : open_on(later, 0x71);
  if (last == 0) end(169);
  for (uint32_t m = sessions.back() + 1; m < last; ++m)
    if (!hold({kHoldWaitClose, m})) end(170);
  if (!none_answered(hung)) end(167);
}

// A client that hangs up marks its own call's record gone, never another
// client's: an honest client's open and a hostile client's, both held at
// the double; the hostile one hangs up, then the honest one.
void marks(std::string const &path) {
  int honest = connect_to(path), hostile = connect_to(path);
  if (honest < 0 || hostile < 0) end(180);
  std::string open = open_request(0x74, kHangCommand);
  if (send(honest, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(181);
  held_at_double(1);
  if (send(hostile, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(181);
  held_at_double(2);
  close(hostile);
  l4_umword_t m = 0;
  // Two held, the newer (the hostile client's) alone marked.
  if (!hold({kHoldMarks, 1}, &m) || m != (2u | 2u << 8)) {
    std::printf("service_client: marks 0x%lx after the hostile client hung up\n", static_cast<unsigned long>(m));
    end(182);
  }
  close(honest);
  if (!hold({kHoldMarks, 2}, &m) || m != (2u | 3u << 8)) {
    std::printf("service_client: marks 0x%lx after the honest client hung up\n", static_cast<unsigned long>(m));
    end(183);
  }
  if (!hold({kHoldRelease}) || !hold({kHoldRelease})) end(184);
}

// How the hog makes each connection: itself, or through a child of its
// own that connects a socket the hog keeps a copy of (so it sees the
// connection's end) and then ends (reaped, or left a zombie), or stays
// alive, stopped; kGone: the child is reaped before the service accepts
// (the service is stopped meanwhile), so the kernel has no record of the
// connecting process left.
enum class Maker { kItself, kReapedChild, kZombieChild, kStoppedChild, kGone };

// One of the hog's connections: its socket and the child that keeps it
// (0 when none stays).
struct Held {
  int fd;
  pid_t child;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();  // made or last answered
};

// A connection made through a child as maker says; fd -1 when the child's
// connect failed.
Held connect_through_child(std::string const &path, Maker maker, int socket_flags = 0) {
  Held h{socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | socket_flags, 0), 0};
  if (h.fd < 0) return h;
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    // A stopped child ends with the hog, whatever ends it.
    if (maker == Maker::kStoppedChild && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(2);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(h.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) _exit(1);
    if (maker == Maker::kStoppedChild) raise(SIGSTOP);
    _exit(0);
  }
  siginfo_t info{};
  int flags = maker == Maker::kStoppedChild ? WEXITED | WSTOPPED : WEXITED | (maker == Maker::kZombieChild ? WNOWAIT : 0);
  bool made = child > 0 && waitid(P_PID, id_t(child), &info, flags) == 0 &&
              (info.si_code == CLD_STOPPED || (info.si_code == CLD_EXITED && info.si_status == 0));
  if (made && info.si_code == CLD_STOPPED) h.child = child;
  if (!made) {
    if (child > 0 && info.si_code == CLD_STOPPED) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(h.fd);
    h.fd = -1;
  }
  return h;
}

// The connections the service's queue of connections not yet taken holds
// at most (its listen backlog, and one more).
constexpr unsigned kQueued = 5;

// Makes connections as maker says into *held: one, or for kGone as many as
// the stopped service's queue takes (the service, pid service, is stopped
// once for all of them, so the hog makes them faster than the service's
// deadline drops them). A connection the queue has no room for fails
// rather than waiting for a service that waits for it.
void make_connections(std::string const &path, Maker maker, pid_t service, std::vector<Held> *held) {
  if (maker != Maker::kGone) {
    Held c = maker == Maker::kItself ? Held{connect_to(path), 0} : connect_through_child(path, maker);
    if (c.fd >= 0) held->push_back(c);
    return;
  }
  qv_testing::Stopped stopped(service);
  for (unsigned i = 0; i < kQueued && stopped.ok(); ++i) {
    Held c = connect_through_child(path, Maker::kReapedChild, SOCK_NONBLOCK);
    if (c.fd < 0) return;
    held->push_back(c);
  }
}

// Goes on levels processes below the one that ran: each level forks the
// next and waits for it, dying with its parent, so the whole line ends
// when its top is ended. A tree this deep is more than the service walks
// up to find the top of.
void descend(unsigned levels) {
  for (unsigned i = 0; i < levels; ++i) {
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) end(94);
    if (child > 0) {
      int st = 0;
      while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 1);
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(2);
  }
}

// The hog: keeps every place without a session taken, its connections
// made as maker says, and reopens each the service drops; once one of its
// connections was refused for want of room it writes a byte on the FIFO
// ready (opened when it first has something to tell). Runs until it is
// ended.
[[noreturn]] void hog(std::string const &path, Maker maker, std::string const &ready) {
  std::vector<Held> held;
  std::vector<pollfd> watch;
  bool told = false;
  // The first connection waits for the service to serve.
  int first = connect_to(path);
  if (first >= 0) held.push_back({first, 0});
  pid_t service = maker == Maker::kGone ? qv_testing::sibling_pid("nw_client_service") : 0;
  for (;;) {
    make_connections(path, maker, service, &held);
    // The hog keeps what it has past the service's deadline on silent
    // connections, however slowly it makes them (forks and stops under
    // load): each connection brings a request the client API refuses once
    // its last answer is 3 s old, one at a time (so one at most is in
    // service). A hog that stops the service also does so on its first
    // connection after every stop: the answer shows the service ran
    // between two stops, which it must to take what the hog queued.
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < held.size(); ++i)
      if ((i == 0 && maker == Maker::kGone) || now - held[i].since > std::chrono::seconds(3)) {
        call(held[i].fd, invoke_request(0));
        held[i].since = std::chrono::steady_clock::now();
      }
    watch.clear();
    for (Held const &h : held) watch.push_back({h.fd, POLLRDHUP, 0});
    poll(watch.data(), watch.size(), 0);
    for (size_t i = watch.size(); i-- > 0;) {
      if (watch[i].revents == 0) continue;
      close(held[i].fd);
      if (held[i].child > 0) {
        kill(held[i].child, SIGKILL);
        waitpid(held[i].child, nullptr, 0);
      }
      held.erase(held.begin() + long(i));
      if (!told && held.size() + 1 >= kMaxConnections) {
        int w = open(ready.c_str(), O_WRONLY | O_CLOEXEC);
        told = w >= 0 && write(w, "x", 1) == 1;
        if (w >= 0) close(w);
      }
    }
  }
}

// The honest client beside the hog, a process of another tree: once the
// hog has every place it can get (it tells on the FIFO ready), this client
// is still served, call after call.
void beside_hog(std::string const &path, std::string const &ready) {
  // A hog that never tells ends this client, not the test's run.
  alarm(240);
  int r = open(ready.c_str(), O_RDONLY | O_CLOEXEC);
  char byte;
  if (r < 0 || read(r, &byte, 1) != 1) end(132);
  close(r);
  for (unsigned round = 0; round < 20; ++round) {
    int c = connect_to(path);
    uint32_t s = c < 0 ? 0 : open_on(c, 0x20);
    if (s == 0) end(133);
    if (!answered(call(c, invoke_request(s)), 0, kOriginTa)) end(134);
    if (!answered(call(c, close_request(s)), 0, kOriginTa)) end(135);
    close(c);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) end(90);
  std::string path = argv[1], mode = argv[2], fifo = argc == 4 ? argv[3] : "";
  struct {
    char const *name;
    void (*run)(std::string const &);
  } const modes[] = {{"bounds", bounds}, {"foreign", foreign}, {"cap", cap},       {"idle", idle},
                     {"unread", unread}, {"dead", dead},       {"kept", kept},     {"closes", closes},
                     {"resent", resent}, {"ended", ended}, {"marks", marks}};
  for (auto const &m : modes)
    if (mode == m.name) {
      m.run(path);
      end(0);
    }
  struct {
    char const *name;
    Maker maker;
    unsigned levels;  // how far below its task the hog runs
  } const hogs[] = {{"itself", Maker::kItself, 0},
                    {"children", Maker::kReapedChild, 0},
                    {"zombies", Maker::kZombieChild, 0},
                    {"stopped", Maker::kStoppedChild, 0},
                    {"gone", Maker::kGone, 0},
                    {"deep", Maker::kItself, 200}};
  if (mode.rfind("spare:", 0) == 0) {
    spare(path, mode.substr(6));
    end(0);
  }
  for (auto const &h : hogs) {
    if (fifo.empty()) break;
    if (mode == std::string("hog:") + h.name) {
      descend(h.levels);
      hog(path, h.maker, fifo);
    }
    if (mode == std::string("beside:") + h.name) {
      beside_hog(path, fifo);
      end(0);
    }
  }
  end(91);
}
