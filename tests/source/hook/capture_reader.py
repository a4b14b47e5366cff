#!/usr/bin/env python3
"""Reads a debug capture file record by record and prints one line per record.

usage: capture_reader.py packets|frames FILE

Packet records: a 172-byte header (big-endian len, intv, ts, flags; the host-order
address record image: u16 type, u16 length, 4 bytes of padding, the socket address;
16 zero bytes) and len bytes. Frame records: a 12-byte info (big-endian time, length),
a 152-byte big-endian frame image, then the payload. Exit status 1 on a record that
does not fit the file.
"""
import socket
import struct
import sys


def packets(data):
    at = 0
    while at < len(data):
        if at + 172 > len(data):
            return "truncated header at %d" % at
        length, intv, ts, flags = struct.unpack_from(">IIQI", data, at)
        kind, addr_len = struct.unpack_from("<HH", data, at + 20)
        family = struct.unpack_from("<H", data, at + 28)[0] if addr_len else 0
        port = struct.unpack_from(">H", data, at + 30)[0] if addr_len else 0
        if data[at + 156:at + 172] != bytes(16):
            return "queue links not zero at %d" % at
        at += 172
        if at + length > len(data):
            return "truncated payload at %d" % at
        payload = data[at:at + length]
        at += length
        print("packet len=%d intv=%d ts=%d flags=%d type=%d family=%s port=%d payload=%s" %
              (length, intv, ts, flags, kind, "inet" if family == socket.AF_INET else family, port, payload.hex()))
    return None


def frames(data):
    at = 0
    while at < len(data):
        if at + 12 > len(data):
            return "truncated info at %d" % at
        ts, length = struct.unpack_from(">QI", data, at)
        at += 12
        if length < 152 or at + length > len(data):
            return "bad length %d at %d" % (length, at)
        media_type, source_id, capture_ms = struct.unpack_from(">IIQ", data, at)
        frame_id, data_size = struct.unpack_from(">II", data, at + 24)
        key_frame = struct.unpack_from(">I", data, at + 44)[0]
        width, height = struct.unpack_from(">HH", data, at + 52)
        if data_size + 152 != length:
            return "data_size %d does not match length %d" % (data_size, length)
        payload = data[at + 152:at + length]
        at += length
        print("frame ts=%d media_type=%d source_id=%d capture_ms=%d frame_id=%d data_size=%d key=%d %dx%d payload=%s" %
              (ts, media_type, source_id, capture_ms, frame_id, data_size, key_frame, width, height, payload.hex()))
    return None


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("packets", "frames"):
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    error = (packets if sys.argv[1] == "packets" else frames)(data)
    if error:
        print("error: " + error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
