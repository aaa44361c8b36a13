# A reporting client of the exception report socket, written from the wire
# layout alone (six little-endian 32-bit words per record), for tests that
# need a client the daemon did not write: one running under another uid, one
# naming files, one that trickles.
#
#   report_client.py SOCKET KIND SEQ CLASS DB_OPT [NAME=TEXT] [CMD=TEXT]...
#                    [CMD=file:PATH] [CMD=trickle]
#
# NAME=TEXT sends the process name classes 4, 8 and 1002 carry. CMD=TEXT
# answers data command CMD with TEXT, CMD=file:PATH answers it with a file
# name (argument 1), CMD=trickle prints "trickling CMD", announces a
# megabyte and sends it one byte a second. Other commands get "no data".
# SEQ "self" is the client's own pid. EXEC=PATH: once the request is sent,
# the connecting process runs PATH (a set-uid program, say) with argument
# "3600", and a child of it carries on the dialogue once the program runs
# under an effective uid other than the client's.
# Prints "connected" once its connection waits in the socket, then "done"
# when the daemon's done record came, else "closed".
import os
import socket
import struct
import sys
import time

NO_DATA = 0x7D500000


def main():
    sock_name, kind, seq, exp_class, db_opt = sys.argv[1:6]
    name = b""
    answers = {}
    program = None
    for arg in sys.argv[6:]:
        key, _, value = arg.partition("=")
        if key == "NAME":
            name = value.encode()
        elif key == "EXEC":
            program = value
        else:
            answers[int(key)] = value
    if seq == "self":
        seq = str(os.getpid())
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("\0" + sock_name)
    print("connected", flush=True)
    s.sendall(struct.pack("<6I", 2, int(kind), int(seq), int(exp_class), len(name),
                          int(db_opt, 0)) + name)
    if program is not None:
        connecting = os.getpid()
        if os.fork() != 0:
            os.execv(program, [program, "3600"])
        uid = os.getuid()
        for _ in range(10000):
            with open("/proc/%d/status" % connecting) as status:
                uids = [line.split()[1:3] for line in status if line.startswith("Uid:")][0]
            if int(uids[1]) != uid:
                break
            time.sleep(0.001)
        print("ran %s" % program, flush=True)
    f = s.makefile("rb")
    while True:
        record = f.read(24)
        if len(record) < 24:
            print("closed")
            return
        cmd_type, cmd, rseq = struct.unpack("<6I", record)[:3]
        if cmd_type == 2 and cmd == 16:
            print("done")
            return
        value = answers.get(cmd)
        try:
            if value is None:
                s.sendall(struct.pack("<6I", 1, cmd, rseq, NO_DATA, 0, 0))
            elif value == "trickle":
                print("trickling %d" % cmd, flush=True)
                s.sendall(struct.pack("<6I", 1, cmd, rseq, 0, 1 << 20, 0))
                while True:
                    s.sendall(b"t")
                    time.sleep(1)
            else:
                arg = 0
                if value.startswith("file:"):
                    arg, value = 1, value[len("file:"):]
                payload = value.encode() + b"\0"
                s.sendall(struct.pack("<6I", 1, cmd, rseq, arg, len(payload), 0) + payload)
        except OSError:
            print("closed")
            return


main()
