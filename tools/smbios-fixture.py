#!/usr/bin/env python3
"""Writes SMBIOS tables as the kernel shows them under /sys/firmware/dmi/tables, with one baseboard
(type 2) structure per serial given, for running the real program against known boards.

    smbios-fixture.py DIR SERIAL [SERIAL...]     # '-' stands for a board without a serial number
"""
import os
import struct
import sys


def baseboard(handle, serial):
    strings = [b"Orvane Test Boards", b"Fixture Board", b"1.0"]
    serial_index = 0
    if serial != "-":
        strings.append(serial.encode())
        serial_index = len(strings)
    formatted = struct.pack("<BBHBBBBBBBHBB", 2, 0x0F, handle, 1, 2, 3, serial_index, 0, 0x01, 0, 0, 0x0A, 0)
    return formatted + b"".join(s + b"\0" for s in strings) + b"\0"


def table(serials):
    body = b"".join(baseboard(0x200 + i, s) for i, s in enumerate(serials))
    return body + struct.pack("<BBH", 127, 4, 0xFFFF) + b"\0\0"


def entry_point(table_length):
    ep = bytearray(struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 24, 3, 2, 0, 1, 0, table_length, 0))
    ep[5] = (-sum(ep)) & 0xFF
    return bytes(ep)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    dmi = table(sys.argv[2:])
    with open(os.path.join(out, "DMI"), "wb") as f:
        f.write(dmi)
    with open(os.path.join(out, "smbios_entry_point"), "wb") as f:
        f.write(entry_point(len(dmi)))


if __name__ == "__main__":
    main()
