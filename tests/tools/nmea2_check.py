#!/usr/bin/python3
"""Reads what the host shares on 127.0.0.1:PORT for SECONDS and parses every
line with pynmea2, checksum required. Prints one JSON object: sentences
parsed, per type, and every line that failed (with why); exits 1 when any
failed or none arrived.

    nmea2_check.py PORT SECONDS
"""
import json
import socket
import sys
import time

import pynmea2


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    connection = socket.create_connection(("127.0.0.1", port), timeout=5)
    connection.settimeout(0.2)
    data = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            chunk = connection.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    connection.close()

    lines = data.split(b"\r\n")
    # The last piece is what came after the last CR LF: cut by the end of
    # the reading, not a fault.
    lines.pop()
    failures, types = [], {}
    for raw in lines:
        try:
            line = raw.decode("ascii")
            if "\r" in line or "\n" in line:
                raise ValueError("line break inside a sentence")
            sentence = pynmea2.parse(line, check=True)
            types[sentence.sentence_type] = types.get(sentence.sentence_type, 0) + 1
        except Exception as error:  # every kind of refusal is a failure to report
            failures.append({"line": raw.decode("ascii", "replace"), "error": f"{type(error).__name__}: {error}"})
    print(json.dumps({"sentences": sum(types.values()), "types": types, "failures": failures[:20]}))
    return 0 if types and not failures else 1


if __name__ == "__main__":
    sys.exit(main())
