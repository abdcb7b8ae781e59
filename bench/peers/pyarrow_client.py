#!/usr/bin/env python3
"""pyarrow.flight's own client as the benchmark peer of Orvane's query paths.

For one Flight SQL statement it measures, in the same run:
  read_all    GetFlightInfo, every endpoint's DoGet read whole with
              read_all(), then one Arrow IPC file of all batches, like
              Orvane's query()
  read_chunk  GetFlightInfo, then each endpoint's DoGet read with
              read_chunk() one batch at a time, each batch written as an IPC
              file of its own, like Orvane's feedQuery() and next()
  drain       GetFlightInfo, then each endpoint's DoGet read with
              read_chunk() and every batch dropped at once: what pyarrow's
              own receive path (its gRPC and decoder) reaches
  prepared    CreatePreparedStatement, DoPut of one row of parameters (the
              --params values, typed as the server declares them),
              GetFlightInfo of the bound statement, then as read_all, and
              ClosePreparedStatement, like Orvane's preparedQuery(); the
              Flight SQL commands are built by hand (flightsql_wire.py),
              since pyarrow has no Flight SQL client
  ingest      the Arrow IPC stream of the --ingest file (read into memory
              once, before the clock starts) opened as a stream reader and
              written batch by batch in a DoPut with CommandStatementIngest,
              then its DoPutUpdateResult read, like Orvane's
              ingest(table, buffer); the command is built by hand
  concurrent  --queries read_all queries at once over --clients clients of
              their own, one thread each, every client running its share one
              after another; a repetition is the whole set

and prints one JSON object: rows, batches, IPC bytes and, per mode, the
seconds of each repetition, the best throughput and the process's peak
resident memory after the first repetition.

Usage: pyarrow_client.py --port N [--host 127.0.0.1] [--query bench:256MiB]
                         [--repeat 3] [--mode read_all,read_chunk]
                         [--params '[42, "x", 1.5]'] (prepared)
                         [--clients 50] [--queries 1000] (concurrent)
                         [--ingest data.arrows] (ingest)
                         [--out result.arrow]   (keep the read_all IPC file)
"""

import argparse
import json
import os
import resource
import sys
import threading
import time

import pyarrow as pa
import pyarrow.flight as flight

sys.path.insert(0, os.path.dirname(__file__))
import flightsql_wire as wire  # noqa: E402

MODES = ("read_all", "read_chunk")  # the default; the others on demand
ALL_MODES = MODES + ("prepared", "concurrent", "ingest", "drain")


def flight_info(client, query):
    descriptor = flight.FlightDescriptor.for_command(wire.command_statement_query(query))
    return client.get_flight_info(descriptor)


def write_ipc_file(sink, schema, batches):
    with pa.ipc.new_file(sink, schema) as writer:
        for batch in batches:
            writer.write_batch(batch)


def ipc_file(schema, batches):
    # Sizing the file first and writing it once into a buffer of that size
    # spares the growing buffer's repeated copies, which would otherwise
    # dominate a large result and flatter nobody.
    mock = pa.MockOutputStream()
    write_ipc_file(mock, schema, batches)
    buffer = pa.allocate_buffer(mock.size())
    write_ipc_file(pa.FixedSizeBufferWriter(buffer), schema, batches)
    return buffer


def run_read_all(client, query):
    info = flight_info(client, query)
    batches = []
    schema = info.schema
    for endpoint in info.endpoints:
        table = client.do_get(endpoint.ticket).read_all()
        # Servers that leave the FlightInfo's schema empty (the Go SQLite
        # server for a SELECT) still give it in each stream.
        schema = schema or table.schema
        batches.extend(table.to_batches())
    encoded = ipc_file(schema, batches)
    return {"rows": sum(b.num_rows for b in batches), "batches": len(batches),
            "bytes": encoded.size, "buffer": encoded}


def run_prepared(client, query, values):
    action = flight.Action("CreatePreparedStatement", wire.action_create_prepared_statement_request(query))
    results = list(client.do_action(action))
    handle, _, parameter_schema = wire.created_prepared_statement(results[0].body.to_pybytes())
    schema = pa.ipc.read_schema(pa.py_buffer(parameter_schema))
    params = pa.record_batch([pa.array([v], type=f.type) for v, f in zip(values, schema)], schema=schema)
    descriptor = flight.FlightDescriptor.for_command(wire.command_prepared_statement_query(handle))
    writer, reader = client.do_put(descriptor, schema)
    writer.write_batch(params)
    writer.done_writing()
    answer = reader.read()
    writer.close()
    handle = wire.bound_handle(answer.to_pybytes() if answer is not None else b"", handle)
    info = client.get_flight_info(flight.FlightDescriptor.for_command(wire.command_prepared_statement_query(handle)))
    batches = []
    for endpoint in info.endpoints:
        batches.extend(client.do_get(endpoint.ticket).read_all().to_batches())
    encoded = ipc_file(info.schema, batches)
    # The statement is released on the server before the call counts as
    # done, as preparedQuery() and ADBC release theirs.
    close = flight.Action("ClosePreparedStatement", wire.action_close_prepared_statement_request(handle))
    list(client.do_action(close))
    return {"rows": sum(b.num_rows for b in batches), "batches": len(batches), "bytes": encoded.size}


class Concurrent:
    """Clients of their own, connected and warmed up before the first
    repetition, each with a thread that runs its share of a repetition."""

    def __init__(self, location, query, clients, queries):
        self.query = query
        self.clients = [flight.FlightClient(location) for _ in range(clients)]
        self.shares = [queries // clients + (1 if i < queries % clients else 0) for i in range(clients)]
        for client in self.clients:
            run_read_all(client, query)

    def __call__(self):
        failures = []

        def work(client, share):
            try:
                for _ in range(share):
                    run_read_all(client, self.query)
            except Exception as error:  # reported below, on the main thread
                failures.append(error)

        threads = [threading.Thread(target=work, args=pair) for pair in zip(self.clients, self.shares)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if failures:
            raise failures[0]
        queries = sum(self.shares)
        return {"queries": queries, "clients": len(self.clients), "rows": 0, "batches": 0, "bytes": 0}

    def close(self):
        for client in self.clients:
            client.close()


def read_chunks(client, query, size_of):
    """Every batch of every endpoint through read_chunk(); `size_of` says
    what a batch counts for in bytes."""
    info = flight_info(client, query)
    rows = count = size = 0
    for endpoint in info.endpoints:
        reader = client.do_get(endpoint.ticket)
        while True:
            try:
                batch = reader.read_chunk().data
            except StopIteration:
                break
            size += size_of(batch)
            rows += batch.num_rows
            count += 1
    return {"rows": rows, "batches": count, "bytes": size}


def run_read_chunk(client, query):
    # Each batch written as an IPC file of its own, as our cursor hands it on.
    return read_chunks(client, query, lambda batch: ipc_file(batch.schema, [batch]).size)


def run_drain(client, query):
    return read_chunks(client, query, lambda batch: batch.nbytes)


def run_ingest(client, data):
    reader = pa.ipc.open_stream(data)
    descriptor = flight.FlightDescriptor.for_command(wire.command_statement_ingest("bench"))
    writer, answers = client.do_put(descriptor, reader.schema)
    batches = 0
    for batch in reader:
        writer.write_batch(batch)
        batches += 1
    writer.done_writing()
    answer = answers.read()
    writer.close()
    if answer is None:
        raise RuntimeError("the server answered the ingest without a PutResult")
    return {"rows": wire.update_count(answer.to_pybytes()), "batches": batches, "bytes": data.size}


def bench_arguments(description, modes):
    """The command line both benchmark clients take."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--query", default="bench:256MiB")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--mode", default=",".join(modes))
    parser.add_argument("--params", default="[42, \"x\", 1.5]",
                        help="JSON list of the prepared statement's parameter values")
    parser.add_argument("--ingest", help="an Arrow IPC stream file, the data of the ingest mode")
    return parser


def chosen_modes(parser, args, names):
    modes = [m for m in args.mode.split(",") if m]
    if any(m not in names for m in modes) or args.repeat < 1:
        parser.error(f"modes are {', '.join(names)}; repeat must be at least 1")
    return modes


def timed(run, repeat):
    """Runs `run` `repeat` times, each with the previous result released
    first (as Orvane's client does, so that its memory can serve the next
    one); yields the last result, with the process's peak resident memory
    right after the first run (that of one result), and every run's
    seconds."""
    seconds = []
    result = None
    peak = 0
    for _ in range(repeat):
        result = None
        started = time.perf_counter()
        result = run()
        seconds.append(time.perf_counter() - started)
        if not peak:
            peak = peak_rss_bytes()
    return {**result, "peak_rss_first_bytes": peak}, seconds


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def mode_report(result, seconds):
    best = min(seconds)
    return {**result, "seconds": seconds, "best_seconds": best, "mib_per_second": result["bytes"] / best / 2**20}


def main():
    parser = bench_arguments(__doc__.split("\n\n")[0], MODES)
    parser.add_argument("--out", help="write the read_all result as an IPC file here")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--queries", type=int, default=1000)
    args = parser.parse_args()
    modes = chosen_modes(parser, args, ALL_MODES)
    values = json.loads(args.params)

    location = f"grpc+tcp://{args.host}:{args.port}"
    client = flight.FlightClient(location)
    report = {"peer": "pyarrow.flight", "pyarrow": pa.__version__, "query": args.query,
              "repeat": args.repeat, "modes": {}}
    data = None
    if "ingest" in modes:
        with open(args.ingest, "rb") as source:
            data = pa.py_buffer(source.read())
    for mode in modes:
        concurrent = Concurrent(location, args.query, args.clients, args.queries) if mode == "concurrent" else None
        runner = {
            "read_all": lambda: run_read_all(client, args.query),
            "read_chunk": lambda: run_read_chunk(client, args.query),
            "prepared": lambda: run_prepared(client, args.query, values),
            "concurrent": concurrent,
            "ingest": lambda: run_ingest(client, data),
            "drain": lambda: run_drain(client, args.query),
        }[mode]
        result, seconds = timed(runner, args.repeat)
        if concurrent is not None:
            concurrent.close()
        buffer = result.pop("buffer", None)
        if args.out and buffer is not None:
            with open(args.out, "wb") as out:
                out.write(buffer)
        report["modes"][mode] = mode_report(result, seconds)
    client.close()
    json.dump(report, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
