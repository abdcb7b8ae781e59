#!/usr/bin/env python3
"""The loopback ceiling of a benchmark result: one TCP stream on 127.0.0.1
carrying as many bytes as the benchmark server's answer to --query holds
(the sum of its batches' buffers, the FlightInfo's exact total_bytes),
from a sender process to this one, which receives into one reused buffer.
Neither side does anything else, so no client of that answer can be faster.

Each repetition is a new connection: the clock runs from connect() until
the last byte is in. Prints the same JSON as pyarrow_client.py, with the
one mode "loopback".

Usage: loopback.py --query bench:1GiB [--repeat 3] [--chunk-kib 4096]
"""

import argparse
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from flight_server import parse_query, synthetic_batches  # noqa: E402
from pyarrow_client import mode_report, peak_rss_bytes  # noqa: E402


def answer_bytes(query):
    _, batches = synthetic_batches(parse_query(query))
    return sum(batch.nbytes for batch in batches)


def send(listener, total, repeat, chunk):
    data = memoryview(bytearray(chunk))
    for _ in range(repeat):
        connection, _ = listener.accept()
        with connection:
            left = total
            while left > 0:
                n = min(left, chunk)
                connection.sendall(data[:n])
                left -= n
            connection.shutdown(socket.SHUT_WR)
            connection.recv(1)  # the receiver's close: everything arrived


def receive(port, total, chunk):
    buffer = memoryview(bytearray(chunk))
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        got = 0
        while got < total:
            n = connection.recv_into(buffer, chunk)
            if n == 0:
                raise RuntimeError(f"the sender stopped after {got} of {total} bytes")
            got += n
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--query", default="bench:256MiB")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--chunk-kib", type=int, default=4096)
    args = parser.parse_args()
    total = answer_bytes(args.query)
    chunk = args.chunk_kib * 1024

    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    sender = os.fork()
    if sender == 0:
        try:
            send(listener, total, args.repeat, chunk)
        finally:
            os._exit(0)
    listener.close()
    seconds = [receive(port, total, chunk) for _ in range(args.repeat)]
    os.waitpid(sender, 0)
    result = {"rows": 0, "batches": 0, "bytes": total, "peak_rss_first_bytes": peak_rss_bytes()}
    report = {"peer": "loopback", "query": args.query, "repeat": args.repeat,
              "modes": {"loopback": mode_report(result, seconds)}}
    json.dump(report, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
