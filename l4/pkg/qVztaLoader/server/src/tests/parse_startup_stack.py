#!/usr/bin/env python3
"""Reads a TA's start-up stack as the platform lays it out, independently of
the loader: STACKFILE holds the stack's bytes from its lowest address BASE;
SP is the stack pointer. Prints one line per item:
  argc N / argv0 HEX (the 121 bytes of the name) / aux TYPE VALUE /
  auxrec W0 W1 W2 W3 / env W0 .. W11 / cap INDEX NAME
"""
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    base, sp = int(sys.argv[2], 0), int(sys.argv[3], 0)

    def word(addr):
        off = addr - base
        if off < 0 or off + 4 > len(data):
            raise SystemExit("word outside the stack: 0x%x" % addr)
        return struct.unpack_from("<I", data, off)[0]

    p = sp
    argc = word(p)
    print("argc", argc)
    argv = [word(p + 4 + 4 * i) for i in range(argc)]
    assert word(p + 4 + 4 * argc) == 0
    p += 8 + 4 * argc
    while word(p) != 0:
        p += 4
    p += 4
    name_off = argv[0] - base
    print("argv0", data[name_off:name_off + 121].hex())
    aux = {}
    while True:
        t, v = word(p), word(p + 4)
        p += 8
        if t == 0:
            break
        aux[t] = v
        print("aux", t, "0x%x" % v)
    print("auxrec", " ".join("0x%x" % word(aux[0xF0] + 4 * i) for i in range(4)))
    env = [word(aux[0xF1] + 4 * i) for i in range(12)]
    print("env", " ".join("0x%x" % w for w in env))
    e = env[11]
    while True:
        cap, flags = word(e), word(e + 4)
        if flags == 0xFFFFFFFF:
            print("end 0x%x" % cap)
            break
        off = e + 8 - base
        name = data[off:off + 16].split(b"\0")[0].decode()
        print("cap", "0x%x" % cap, name)
        e += 24


if __name__ == "__main__":
    main()
