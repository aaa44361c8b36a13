#!/usr/bin/env python3
"""Seeds for l4re_wire_fuzz: one byte giving the number of descriptors that
came with the message, then the message as a sending task lays it out (the
40-byte header, 32-bit words, 24-byte items, all little-endian), from an
empty reply up to the largest message a socket carries.

    make_wire_seeds.py OUTDIR"""
import os
import struct
import sys

MAGIC = 0x4C344D31
HAS_REPLY, WANTS_ACK = 1, 2
MAX_WORDS, MAX_ITEMS, MAX_ITEM_FDS = 63, 31, 2


def tag(label, words, items):
    return label << 16 | items << 6 | words


def message(words, items, flags=0, label=0, nwords=None, nitems=None):
    """items: (nfds, kind, id) triples. nwords/nitems override the counts."""
    nwords = len(words) if nwords is None else nwords
    nitems = len(items) if nitems is None else nitems
    out = struct.pack('<IIIIQIIQ', MAGIC, tag(label, len(words), len(items)), flags, 3,
                      0x100000000 | 7, nwords, nitems, 0x9E3779B97F4A7C15)
    out += b''.join(struct.pack('<I', w) for w in words)
    for i, (nfds, kind, ident) in enumerate(items):
        # A mapped capability's send item: the map bit and the slot index.
        out += struct.pack('<IIIIQ', 0x8 | i << 12, 0x1 | 0xF << 4, kind, nfds, ident)
    # A call carries its reply channel's far end, an answer hands it back, a
    # rendezvous send carries its acknowledgement's channel.
    with_channel = 1 if flags & (WANTS_ACK | HAS_REPLY) else 0
    fds = with_channel + sum(n for n, _, _ in items)
    return bytes([min(fds, 63)]) + out


seeds = {
    # An answer with its result words, handing the channel's far end back.
    'reply': message([0, 1, 2, 3], [], HAS_REPLY, label=0),
    # A call filling every word.
    'call_all_words': message(list(range(0x1000, 0x1000 + MAX_WORDS)), [], HAS_REPLY, 0x4001),
    # The most items beside one word, each with both its descriptors, after a
    # rendezvous acknowledgement channel: 63 descriptors.
    'all_items': message([7], [(MAX_ITEM_FDS, 1 + i % 4, 0x200 + i) for i in range(MAX_ITEMS)],
                         WANTS_ACK, 0x4002),
    # A call with its reply channel, words and items mixed.
    'new_channel': message(list(range(21)), [(i % 3, 2, 0x300 + i) for i in range(21)],
                           HAS_REPLY, 0x4003),
    # Counts past what a message may hold, each with bytes to match.
    'too_many_words': message(list(range(MAX_WORDS + 1)), [], HAS_REPLY),
    'too_many_items': message([], [(0, 0, 0)] * (MAX_ITEMS + 1)),
    'item_fds_past_limit': message([1], [(MAX_ITEM_FDS + 1, 1, 9)]),
    'count_past_bytes': message([1, 2], [], nwords=MAX_WORDS),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
