#!/usr/bin/env python3
"""The ADBC Flight SQL driver (Go, through adbc_driver_manager) as a second
benchmark peer of Orvane's query paths. Same measurement and JSON as
pyarrow_client.py:
  fetch_all     execute, fetch_arrow_table(), one IPC file of all batches
  fetch_stream  execute, fetch_record_batch() read one batch at a time, each
                batch written as an IPC file of its own
  fetch_table   execute, fetch_arrow_table(): the Arrow table alone, what an
                ADBC user holds in the end
  ingest        cursor.adbc_ingest("bench", reader, mode="replace") of a
                stream reader over the --ingest file's Arrow IPC stream (read
                into memory once, before the clock starts): the driver's
                DoPut with CommandStatementIngest
  prepared      a new cursor, execute with the --params values bound (the
                driver prepares, binds with DoPut and executes), then
                fetch_arrow_table(); the cursor is closed after the clock stops

The DB-API cursor prepares every statement and keeps the preparation for
the next execute of the same text, so on one cursor only the first run of
fetch_all, fetch_stream and fetch_table prepares; prepared gets a cursor of
its own each run so that every run prepares, as Orvane's preparedQuery()
does.

Usage: adbc_client.py --port N [--host 127.0.0.1] [--query bench:256MiB]
                      [--repeat 3] [--mode fetch_all,fetch_stream]
                      [--params '[42, "x", 1.5]'] (prepared)
                      [--ingest data.arrows] (ingest)
"""

import json
import os
import sys
import time

import adbc_driver_flightsql
import adbc_driver_flightsql.dbapi as dbapi
import pyarrow as pa

sys.path.insert(0, os.path.dirname(__file__))
from pyarrow_client import bench_arguments, chosen_modes, ipc_file, mode_report, timed  # noqa: E402

MODES = ("fetch_all", "fetch_stream")  # the default; the others on demand
ALL_MODES = MODES + ("fetch_table", "prepared", "ingest")


def run_fetch_all(cursor, query):
    cursor.execute(query)
    table = cursor.fetch_arrow_table()
    batches = table.to_batches()
    encoded = ipc_file(table.schema, batches)
    return {"rows": table.num_rows, "batches": len(batches), "bytes": encoded.size}


def run_fetch_table(cursor, query):
    cursor.execute(query)
    table = cursor.fetch_arrow_table()
    return {"rows": table.num_rows, "batches": len(table.to_batches()), "bytes": table.nbytes, "table": table}


def run_fetch_stream(cursor, query):
    cursor.execute(query)
    rows = count = size = 0
    for batch in cursor.fetch_record_batch():
        size += ipc_file(batch.schema, [batch]).size
        rows += batch.num_rows
        count += 1
    return {"rows": rows, "batches": count, "bytes": size}


def run_ingest(cursor, data):
    reader = pa.ipc.open_stream(data)
    rows = cursor.adbc_ingest("bench", reader, mode="replace")
    return {"rows": rows, "batches": None, "bytes": data.size}


class Prepared:
    """One prepared execution a run on a fresh cursor; the previous run's
    cursor is closed (ClosePreparedStatement) before the next one starts,
    outside the timed part."""

    def __init__(self, connection, query, values):
        self.connection, self.query, self.values = connection, query, tuple(values)
        self.cursor = None

    def close(self):
        if self.cursor is not None:
            self.cursor.close()
            self.cursor = None

    def timed(self, repeat):
        seconds = []
        result = None
        for _ in range(repeat):
            self.close()
            self.cursor = self.connection.cursor()
            started = time.perf_counter()
            self.cursor.execute(self.query, self.values)
            table = self.cursor.fetch_arrow_table()
            seconds.append(time.perf_counter() - started)
            result = {"rows": table.num_rows, "batches": len(table.to_batches()), "bytes": table.nbytes}
        self.close()
        return result, seconds


def main():
    parser = bench_arguments(__doc__.split("\n\n")[0], MODES)
    args = parser.parse_args()
    modes = chosen_modes(parser, args, ALL_MODES)

    # autocommit=True: the DB-API default would open a transaction, which
    # the benchmark server does not serve.
    connection = dbapi.connect(f"grpc://{args.host}:{args.port}", autocommit=True)
    cursor = connection.cursor()
    report = {"peer": "adbc_driver_flightsql", "adbc_driver_flightsql": adbc_driver_flightsql.__version__,
              "pyarrow": pa.__version__, "query": args.query, "repeat": args.repeat, "modes": {}}
    runners = {"fetch_all": run_fetch_all, "fetch_stream": run_fetch_stream, "fetch_table": run_fetch_table}
    if "ingest" in modes:
        with open(args.ingest, "rb") as source:
            data = pa.py_buffer(source.read())
        runners["ingest"] = lambda cursor, _query: run_ingest(cursor, data)
    for mode in modes:
        if mode == "prepared":
            result, seconds = Prepared(connection, args.query, json.loads(args.params)).timed(args.repeat)
        else:
            result, seconds = timed(lambda: runners[mode](cursor, args.query), args.repeat)
        result.pop("table", None)
        report["modes"][mode] = mode_report(result, seconds)
    cursor.close()
    connection.close()
    json.dump(report, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
