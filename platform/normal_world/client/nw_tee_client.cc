// nw_tee_client SOCKET CALL [-- CALL ...]
// CALL is one of:
//   open UUID
//   invoke SESSION FUNC [PARAM...]
//   close SESSION
// A normal-world client of a running TEE: sends its calls in turn on one
// connection to the client service's socket (nw_client_protocol.h). The
// connection is the client's context: the sessions it opened are its
// alone and end with it, that is with this run, so a session is opened,
// used and closed in one run. SESSION is a number, or "-" for the session
// the last successful open of this run made. For each call it prints the
// result:
//   ret 0x00000000 origin 4 session 0x...
// and for every parameter that returns something one line:
//   param N value a 0x... b 0x...
//   param N memory SIZE bytes HEX
// PARAM is one of value-in:A,B  value-inout:A,B  value-out  mem-in:@FILE
// mem-inout:@FILE  mem-out:SIZE  none (numbers in C notation). UUID is
// written as 8-4-4-4-12 hexadecimal digits (dashes optional), FUNC is a
// number. A failed call does not stop the run; a connection lost does.
// Exit status: that of the first call that did not succeed, else 0: 1 when
// the TEE (or the client API, origin 1) answered a failure, 3 when the
// service refused the call or could not be reached; 2 for a usage error,
// before any call is sent.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nw_client_protocol.h"

namespace {

int usage(char const *why) {
  fprintf(stderr, "nw_tee_client: %s\n", why);
  fprintf(stderr,
          "usage: nw_tee_client SOCKET CALL [-- CALL ...]\n"
          "CALL:  open UUID | invoke SESSION FUNC [PARAM...] | close SESSION   (SESSION \"-\": the last open's)\n"
          "PARAM: value-in:A,B value-inout:A,B value-out mem-in:@FILE mem-inout:@FILE mem-out:SIZE none\n");
  return 2;
}

bool number(std::string const &text, uint64_t *out) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *out = v;
  return true;
}

bool number32(std::string const &text, uint32_t *out) {
  uint64_t v;
  if (!number(text, &v) || v > 0xFFFFFFFFu) return false;
  *out = uint32_t(v);
  return true;
}

bool uuid(std::string text, uint8_t out[16]) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex += c;
  if (hex.size() != 32) return false;
  for (int i = 0; i < 16; ++i) {
    char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char *end = nullptr;
    unsigned long v = strtoul(byte, &end, 16);
    if (*end != '\0' || !isxdigit((unsigned char)byte[0])) return false;
    out[i] = uint8_t(v);
  }
  return true;
}

// One PARAM; input bytes of memory parameters are appended to *input.
bool param(std::string const &text, nw_client_param *p, std::string *input, std::string *why) {
  std::string kind = text.substr(0, text.find(':'));
  std::string arg = text.find(':') == std::string::npos ? "" : text.substr(text.find(':') + 1);
  *p = nw_client_param{};
  if (kind == "none" || kind == "value-out") {
    p->type = kind == "none" ? NW_PARAM_NONE : NW_PARAM_VALUE_OUT;
    return arg.empty();
  }
  if (kind == "value-in" || kind == "value-inout") {
    p->type = kind == "value-in" ? NW_PARAM_VALUE_IN : NW_PARAM_VALUE_INOUT;
    size_t comma = arg.find(',');
    return comma != std::string::npos && number(arg.substr(0, comma), &p->a) && number(arg.substr(comma + 1), &p->b);
  }
  if (kind == "mem-out") {
    p->type = NW_PARAM_MEM_OUT;
    return number32(arg, &p->size);
  }
  if (kind == "mem-in" || kind == "mem-inout") {
    p->type = kind == "mem-in" ? NW_PARAM_MEM_IN : NW_PARAM_MEM_INOUT;
    if (arg.size() < 2 || arg[0] != '@') return false;
    std::ifstream file(arg.substr(1), std::ios::binary);
    if (!file) {
      *why = "cannot read " + arg.substr(1);
      return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() > NW_CLIENT_MAX_MEMORY) {
      *why = arg.substr(1) + " is larger than " + std::to_string(NW_CLIENT_MAX_MEMORY) + " bytes";
      return false;
    }
    p->size = uint32_t(bytes.size());
    *input += bytes;
    return true;
  }
  return false;
}

// A connection to the service at path, or -1.
int connect_to(std::string const &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(s);
    s = -1;
  }
  return s;
}

// Sends the request on s and receives the answer; empty on failure.
std::string exchange(int s, std::string const &request) {
  std::string answer(sizeof(nw_client_answer) + NW_CLIENT_MAX_MEMORY, '\0');
  ssize_t n = -1;
  if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
    n = recv(s, &answer[0], answer.size(), 0);
  if (n < ssize_t(sizeof(nw_client_answer))) return "";
  answer.resize(size_t(n));
  return answer;
}

std::string hex(std::string const &bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// One CALL: its request with the input bytes behind it. The session "-"
// is filled in when the call is sent.
struct Call {
  nw_client_request request{};
  std::string input;
  bool last_session = false;
};

// Parses the CALL in args; empty on success, else what is wrong.
std::string parse(std::vector<std::string> const &args, Call *c) {
  nw_client_request &r = c->request;
  r.magic = NW_CLIENT_MAGIC;
  std::string const &cmd = args[0];
  auto session = [&](std::string const &text) {
    c->last_session = text == "-";
    return c->last_session || number32(text, &r.session);
  };
  if (cmd == "open") {
    if (args.size() != 2) return "open takes one UUID";
    r.cmd = NW_CLIENT_OPEN;
    if (!uuid(args[1], r.uuid)) return "bad UUID";
  } else if (cmd == "close") {
    if (args.size() != 2) return "close takes one session";
    r.cmd = NW_CLIENT_CLOSE;
    if (!session(args[1])) return "bad session";
  } else if (cmd == "invoke") {
    if (args.size() < 3) return "invoke takes a session and a function";
    r.cmd = NW_CLIENT_INVOKE;
    if (!session(args[1]) || !number32(args[2], &r.func)) return "bad session or function";
    if (args.size() - 3 > NW_CLIENT_MAX_PARAMS) return "at most four parameters";
    for (size_t i = 3; i < args.size(); ++i) {
      std::string why;
      if (!param(args[i], &r.params[r.num_params++], &c->input, &why))
        return why.empty() ? "bad parameter " + args[i] : why;
    }
  } else {
    return "unknown command " + cmd;
  }
  std::string request(reinterpret_cast<char const *>(&r), sizeof r);
  if (nw_client_check_request((request + c->input).data(), sizeof r + c->input.size()) != "")
    return "memory parameters too large";
  return "";
}

// Prints the answer to r; its exit status.
int report(nw_client_request const &r, std::string const &answer) {
  nw_client_answer a;
  memcpy(&a, answer.data(), sizeof a);
  if (a.status != NW_CLIENT_CARRIED_OUT) {
    fprintf(stderr, "nw_tee_client: the service did not carry out the call (%d)\n", a.status);
    return 3;
  }
  printf("ret 0x%08x origin %u session 0x%x\n", a.ret, a.origin, a.session);
  size_t at = sizeof a;
  for (uint32_t i = 0; i < r.num_params; ++i) {
    nw_client_param const &p = a.params[i];
    if (p.type == NW_PARAM_VALUE_OUT || p.type == NW_PARAM_VALUE_INOUT) {
      printf("param %u value a 0x%llx b 0x%llx\n", i, (unsigned long long)p.a, (unsigned long long)p.b);
    } else if (nw_param_carries_out(p.type)) {
      size_t n = p.a <= answer.size() - at ? size_t(p.a) : answer.size() - at;
      printf("param %u memory %u bytes %s\n", i, p.size, hex(answer.substr(at, n)).c_str());
      at += n;
    }
  }
  // Each result is out before the next call, which may be held.
  fflush(stdout);
  return a.ret == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return usage("missing arguments");
  std::string path = argv[1];
  // Every call is checked (and its files read) before the first is sent.
  std::vector<Call> calls;
  std::vector<std::string> args;
  for (int i = 2; i <= argc; ++i) {
    if (i < argc && std::string(argv[i]) != "--") {
      args.push_back(argv[i]);
      continue;
    }
    if (args.empty()) return usage("an empty call");
    calls.emplace_back();
    std::string why = parse(args, &calls.back());
    if (!why.empty()) return usage(why.c_str());
    args.clear();
  }

  int s = connect_to(path);
  int status = 0;
  uint32_t last_session = 0;
  for (Call &c : calls) {
    if (c.last_session) c.request.session = last_session;
    std::string request(reinterpret_cast<char const *>(&c.request), sizeof c.request);
    std::string answer = s < 0 ? "" : exchange(s, request + c.input);
    if (answer.empty()) {
      fprintf(stderr, "nw_tee_client: no answer from %s\n", path.c_str());
      if (status == 0) status = 3;
      break;
    }
    int st = report(c.request, answer);
    if (status == 0) status = st;
    nw_client_answer a;
    memcpy(&a, answer.data(), sizeof a);
    if (c.request.cmd == NW_CLIENT_OPEN && st == 0) last_session = a.session;
  }
  if (s >= 0) close(s);
  return status;
}
