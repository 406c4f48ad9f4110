"""Index files taken apart and put together again as a forger would: the
header's fields and the records of a file written by Cutter.save_index,
edited, with checksums that match again (they guard against accidents, not
against an attacker). Shared by the tests and by fuzz/fuzz_kavro.py, which
imports it without pytest."""

import struct

HEADER = struct.Struct("=8sIIIIiIiIQQQQQQQ3QQ")
FIELDS = ("magic version byte_order header_size multiplier fragment_shift direct "
          "total_count stamp_size stamp_offset records_offset record_count "
          "fragments_offset fragment_words file_size payload_checksum depth r1 r2 "
          "header_checksum").split()
RECORD = struct.Struct("=IId")
MASK = (1 << 64) - 1
MULTIPLIER = 0x9E3779B97F4A7C15


def checksum(data):
    lanes = [0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89]
    words = struct.unpack(f"={len(data) // 8}Q", data)
    for i, w in enumerate(words):
        lanes[i & 3] = ((lanes[i & 3] ^ w) * MULTIPLIER) & MASK
    h = (len(words) * MULTIPLIER) & MASK
    for lane in lanes:
        h = ((h ^ lane) * MULTIPLIER) & MASK
        h ^= h >> 29
    return h


class Forged:
    """A compiled file taken apart: its header's fields and its records, put
    together again with checksums that match."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.header = dict(zip(FIELDS, HEADER.unpack_from(data)))

    def record(self, i):
        return list(RECORD.unpack_from(self.data, self.header["records_offset"] + 16 * i))

    def set_record(self, i, info, children, log_frequency):
        RECORD.pack_into(self.data, self.header["records_offset"] + 16 * i, info, children,
                         log_frequency)

    def bytes(self):
        h = self.header
        h["payload_checksum"] = checksum(bytes(self.data[HEADER.size:]))
        h["header_checksum"] = 0
        h["header_checksum"] = checksum(HEADER.pack(*(h[f] for f in FIELDS)))
        HEADER.pack_into(self.data, 0, *(h[f] for f in FIELDS))
        return bytes(self.data)


HASHED = 1 << 23
NO_CODE_POINT = 0x1FFFFF
