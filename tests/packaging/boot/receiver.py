#!/usr/bin/env python3
"""A receiver on a pseudo-terminal: writes the slave's path to the file named
by the first argument, then sends one position report a second for ever."""
import errno
import os
import sys
import time


def six_bit_payload(fields):
    bits = "".join(format(value & ((1 << width) - 1), "0%db" % width) for width, value in fields)
    payload = ""
    for i in range(0, len(bits), 6):
        value = int(bits[i:i + 6], 2)
        payload += chr(value + 48 if value < 40 else value + 56)
    return payload


def position_report(mmsi, longitude, latitude):
    fields = [(6, 1), (2, 0), (30, mmsi), (4, 0), (8, -128), (10, 52), (1, 0),
              (28, round(longitude * 600000)), (27, round(latitude * 600000)),
              (12, 1234), (9, 123), (6, 30), (2, 0), (3, 0), (1, 0), (19, 0)]
    body = "AIVDM,1,1,,A,%s,0" % six_bit_payload(fields)
    checksum = 0
    for character in body:
        checksum ^= ord(character)
    return ("!%s*%02X\r\n" % (body, checksum)).encode()


master, slave = os.openpty()
path = os.ttyname(slave)
os.chmod(path, 0o666)
os.set_blocking(master, False)
with open(sys.argv[1] + ".new", "w") as named:
    named.write(path + "\n")
os.rename(sys.argv[1] + ".new", sys.argv[1])
sentence = position_report(244000123, 4.3, 51.9)
while True:
    try:
        os.write(master, sentence)
    except OSError as error:  # nobody reading yet: the terminal's buffer is full
        if error.errno not in (errno.EAGAIN, errno.EIO):
            raise
    time.sleep(1)
