#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the frames the tests use."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def hexb(text):
    return bytes(int(t, 16) for t in text.split())


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


FRAMES = {
    "read_ch1": "01 03 00 28 00 01 04 02",
    "probe": "00 03 00 00 00 05 84 18",
    "reply_25": "01 03 02 00 FA 38 07",
    "reply_error": "01 03 02 F8 00 FB 84",
    "reply_100000": "01 03 04 00 01 86 A0 C9 EB",
    "exception": "01 83 02 C0 F1",
    "write_offset": "01 06 01 F4 00 96 49 AA",
    "write_all_b": "01 10 02 58 00 08 10" + " 0F 6E" * 8 + " EE 09",
}

# fuzz_hex_text: first byte 0x00 selects the space delimiter, 0x81.. a delimiter from the input.
for name, text in FRAMES.items():
    write("fuzz_hex_text", name, b"\x00" + text.encode())
write("fuzz_hex_text", "lower_padded", b"\x00   0a ff 0 A   ")
write("fuzz_hex_text", "two_spaces", b"\x00" + b"01  02")
write("fuzz_hex_text", "comma", b"\x81," + b"01,02,FF")
write("fuzz_hex_text", "too_big", b"\x00" + b"100 1FF")

# fuzz_reply_decoder: byte 0 picks the code (by its rank among the codes below), byte 1 bit 0 ticks
# "0.01度", bit 1 keeps the bytes as they are (otherwise the fuzzer closes them with a good CRC).
codes = {0, -1, 1, 15, 29, 30, 42, 59, 69, 100, -2, 0x7FFFFFFF, -0x80000000}
codes |= set(range(2, 15)) | set(range(20, 29)) | set(range(31, 42)) | set(range(50, 59)) | set(range(60, 69))
rank = {c: i for i, c in enumerate(sorted(codes))}


def reply(name, code, body, ticked=False, raw=False):
    write("fuzz_reply_decoder", name, bytes([rank[code], (1 if ticked else 0) | (2 if raw else 0)]) + body)


reply("code2", 2, hexb("01 03 02 00 FA"))
reply("code2_ticked", 2, hexb("01 03 02 00 FA"), ticked=True)
reply("code2_error", 2, hexb("01 03 02 F8 00"))
reply("code2_exception", 2, hexb("01 83 02 C0 F1"), raw=True)
reply("code2_badcrc", 2, hexb("01 03 02 00 FA 07 38"), raw=True)
chans = [2506, 2494, 2505, 2495, 0xF800, 250, 32767, 0x8000]
reply("code6_ticked", 6, hexb("01 03 10") + b"".join(struct.pack(">H", v) for v in chans), ticked=True)
reply("code6_short", 6, hexb("01 03 02 09 C6"))
reply("code28_short", 28, hexb("01 03 02 0F 6E"))
reply("code39", 39, hexb("01 03 10 F8 00") + bytes(14))
reply("code10_9600", 10, hexb("01 03 02 00 08"))
reply("code10_12", 10, hexb("01 03 02 00 0C"))
reply("code41_3", 41, hexb("01 03 02 00 03"))
reply("code60", 60, hexb("01 03 04 00 01 86 A0"))
reply("code68", 68, hexb("01 03 20 80 00 00 00") + struct.pack(">7I", *[100000 * k for k in range(1, 8)]))
reply("code0", 0, hexb("01 06 01 F4 00 96"))
reply("code8_ticked", 8, hexb("01 03 02 00 FD"), ticked=True)

# fuzz_write_encoders: row index, list selection (+2), then length-prefixed texts: Slaveaddr, fields.
ROWS = ["Command3", "Command13", "Command15", "Command17", "Command38", "Command37", "Command35",
        "Command33", "Command19", "Command24", "Command26", "Command41", "Command43", "Command45",
        "Command47", "Command49", "Command51", "Command53", "Command55", "Command56", "Command21",
        "Command6", "Command60", "Command64"]


def texts(*items):
    out = b""
    for t in items:
        b = t.encode()
        out += bytes([len(b)]) + b
    return out


def write_row(name, control, selection, slave, *fields):
    write("fuzz_write_encoders", name, bytes([ROWS.index(control), selection + 2]) + texts(slave, *fields))


write_row("offset_1_5", "Command3", 0, "1", "1.5")
write_row("offset_half_even", "Command3", 0, "1", "0.125")
write_row("offset_neg", "Command3", 0, "1", "-0.5")
write_row("offset_range", "Command33", 0, "1", "327.675")
write_row("bvalue", "Command26", 0, "1", "3950")
write_row("bvalue_all", "Command55", 0, "1", *["3950"] * 8)
write_row("offset_all_bad", "Command19", 0, "1", "0", "0", "abc", "0", "0", "0", "0", "0")
write_row("station_300", "Command21", 0, "1", "300")
write_row("station_65536", "Command21", 0, " +2.5 ", "65536")
write_row("list_9600", "Command6", 5, "1")
write_row("list_none", "Command60", -1, "1")
write_row("slave_bad", "Command26", 0, "1e3", "3950")
write_row("reset", "Command56", 0, "1")

# fuzz_comm_receive: 4 bytes of clock start, then records of (gap, op) and the burst bytes;
# op bit 0 takes the data, op >> 2 picks the length.
def burst(frame):
    return bytes([len(frame) << 2])


r = hexb(FRAMES["reply_25"])
write("fuzz_comm_receive", "one_reply", bytes(4) + b"\x32" + burst(r) + r + b"\x32\x00\x32\x00\x32\x01")
write("fuzz_comm_receive", "split_reply", bytes(4) + b"\x32" + burst(r[:3]) + r[:3] + b"\x32" + burst(r[3:]) + r[3:])
write("fuzz_comm_receive", "wrap", b"\xff\xff\xff\xc0" + b"\x32" + burst(r) + r + b"\x65\x00\x65\x01")
write("fuzz_comm_receive", "flood", bytes(4) + (b"\x00\xfc" * 8) + b"\x32" + burst(r) + r + b"\xc8\x01")
