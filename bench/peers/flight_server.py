#!/usr/bin/env python3
"""A fast local Flight SQL peer on pyarrow.flight for the benchmarks.

It serves synthetic tables whose shape the SQL text describes, so a client
can ask for any size without a database behind it:

    bench:1GiB                      about 1 GiB of column data, one endpoint
    bench:256MiB;endpoints=4        the same batches spread over 4 endpoints
    rows=1000000;batch=8192         exactly that many rows, 8192 per batch
    rows=10;shape=mixed             int64, float64, utf8 and a nullable int64

Items are separated by ";"; a leading "bench:" is optional. Keys:
    <size>        B, KB, MB, GB, KiB, MiB or GiB of buffer data (rows derived)
    rows=N        number of rows (instead of a size)
    batch=M       rows per record batch (default 65536)
    endpoints=K   number of endpoints (default 1); batches are split in runs
    shape=S       numeric (default: int64, float64, int32, float32) or mixed
    total_bytes=T what the FlightInfo announces as total_bytes: exact (the
                  default, the sum of the batches' buffers), -1 (unknown, as
                  most servers send it), or a factor of the exact figure
                  such as 0.25x or 4x (a wrong announcement); with -1,
                  total_records is -1 as well

Every batch of a table is the same prebuilt batch (the last one cut short),
so even a 1 GiB answer costs no memory and no time to build: what is measured
is the transport and the client.

Prepared statements (CreatePreparedStatement, DoPut, GetFlightInfo with
CommandPreparedStatementQuery) accept two more keys:
    params=a:int64|b:utf8   the parameter schema the server declares; types
                            are pyarrow aliases plus dict<T>, fsb<N>,
                            decimal<P.S> and list<T>
    echo=1                  the result is the parameter batches as bound,
                            instead of a synthetic table
    putresult=bare|any|none how the DoPut answer carries the handle: a bare
                            DoPutPreparedStatementResult (as the Go and C++
                            servers send it, the default), one packed in an
                            Any (then with a new handle that replaces the
                            old one), or no PutResult at all

Bulk ingest (DoPut with CommandStatementIngest, any table and options):
the uploaded batches are read and dropped, and the answer is a bare
DoPutUpdateResult with their rows.

Usage: flight_server.py [--host 127.0.0.1] [--port 0]
Prints the port it listens on, alone on one line, once it accepts calls.
"""

import argparse
import itertools
import re
import sys
import threading

import pyarrow as pa
import pyarrow.flight as flight

sys.path.insert(0, __import__("os").path.dirname(__file__))
import flightsql_wire as wire  # noqa: E402

DEFAULT_BATCH_ROWS = 65536
UNITS = {"B": 1, "KB": 10**3, "MB": 10**6, "GB": 10**9,
         "KIB": 2**10, "MIB": 2**20, "GIB": 2**30}
TICKET_PREFIX = b"orvane-bench\x00"


class QueryError(ValueError):
    pass


def parse_query(text):
    body = text[len("bench:"):] if text.startswith("bench:") else text
    plan = {"batch": DEFAULT_BATCH_ROWS, "endpoints": 1, "shape": "numeric",
            "echo": False, "putresult": "bare", "params": None, "total_bytes": None}
    size = rows = None
    for item in filter(None, (part.strip() for part in body.split(";"))):
        if "=" not in item:
            match = re.fullmatch(r"(\d+(?:\.\d+)?)\s*([KMG]i?B|B)", item, re.IGNORECASE)
            if not match:
                raise QueryError(f"unknown size {item!r}; use e.g. 1GiB, 512MiB or 10MB")
            size = float(match.group(1)) * UNITS[match.group(2).upper()]
            continue
        key, value = (s.strip() for s in item.split("=", 1))
        if key in ("rows", "batch", "endpoints"):
            if not value.isdigit():
                raise QueryError(f"{key} must be a whole number, got {value!r}")
            number = int(value)
            if key == "rows":
                rows = number
            else:
                if number < 1:
                    raise QueryError(f"{key} must be at least 1")
                plan[key] = number
        elif key == "shape":
            if value not in SHAPES:
                raise QueryError(f"shape must be one of {sorted(SHAPES)}, got {value!r}")
            plan["shape"] = value
        elif key == "echo":
            plan["echo"] = value not in ("", "0", "false")
        elif key == "putresult":
            if value not in ("bare", "any", "none"):
                raise QueryError(f"putresult must be bare, any or none, got {value!r}")
            plan["putresult"] = value
        elif key == "params":
            plan["params"] = parse_params(value)
        elif key == "total_bytes":
            plan["total_bytes"] = parse_total_bytes(value)
        else:
            raise QueryError(f"unknown key {key!r}")
    if size is not None and rows is not None:
        raise QueryError("give either a size or rows=N, not both")
    if size is None and rows is None and not plan["echo"]:
        raise QueryError("give a size (bench:1GiB) or rows=N")
    template = template_batch(plan["shape"], plan["batch"])
    if size is not None:
        bytes_per_row = template.nbytes / template.num_rows
        rows = int(-(-size // bytes_per_row))
    plan["rows"] = rows or 0
    return plan


def parse_total_bytes(text):
    """None for exact, -1 for unknown, else the factor applied to the exact
    figure."""
    if text == "exact":
        return None
    if text == "-1":
        return -1
    match = re.fullmatch(r"(\d+(?:\.\d+)?)x", text)
    if not match or float(match.group(1)) <= 0:
        raise QueryError(f"total_bytes must be exact, -1 or a factor such as 0.25x, got {text!r}")
    return float(match.group(1))


def announced_totals(plan, rows, size):
    """(total_records, total_bytes) as the FlightInfo carries them."""
    mode = plan["total_bytes"]
    if mode is None:
        return rows, size
    if mode == -1:
        return -1, -1
    return rows, max(1, int(size * mode))


def parse_type(text):
    text = text.strip()
    match = re.fullmatch(r"(dict|list)<(.+)>", text)
    if match:
        inner = parse_type(match.group(2))
        return pa.dictionary(pa.int32(), inner) if match.group(1) == "dict" else pa.list_(inner)
    match = re.fullmatch(r"fsb<(\d+)>", text)
    if match:
        return pa.binary(int(match.group(1)))
    match = re.fullmatch(r"decimal<(\d+)\.(\d+)>", text)
    if match:
        return pa.decimal128(int(match.group(1)), int(match.group(2)))
    try:
        return pa.type_for_alias(text)
    except ValueError:
        raise QueryError(f"unknown parameter type {text!r}") from None


def parse_params(text):
    fields = []
    for item in filter(None, text.split("|")):
        name, sep, type_text = item.partition(":")
        if not sep or not name:
            raise QueryError(f"parameter {item!r} must be name:type")
        fields.append(pa.field(name, parse_type(type_text)))
    return pa.schema(fields)


def numeric_batch(rows):
    ids = pa.array(range(rows), pa.int64())
    return pa.record_batch({
        "id": ids,
        "value": pa.array((i * 0.5 for i in range(rows)), pa.float64()),
        "small": pa.array((i % 1000 for i in range(rows)), pa.int32()),
        "ratio": pa.array((i / (rows or 1) for i in range(rows)), pa.float32()),
    })


def mixed_batch(rows):
    return pa.record_batch({
        "id": pa.array(range(rows), pa.int64()),
        "value": pa.array((i * 0.25 for i in range(rows)), pa.float64()),
        "label": pa.array((f"row-{i}" for i in range(rows)), pa.utf8()),
        "sparse": pa.array((None if i % 7 == 0 else i for i in range(rows)), pa.int64()),
    })


SHAPES = {"numeric": numeric_batch, "mixed": mixed_batch}
_templates = {}
_templates_lock = threading.Lock()


def template_batch(shape, rows):
    key = (shape, rows)
    with _templates_lock:
        if key not in _templates:
            _templates[key] = SHAPES[shape](rows)
        return _templates[key]


def synthetic_batches(plan):
    template = template_batch(plan["shape"], plan["batch"])
    full, rest = divmod(plan["rows"], plan["batch"])
    batches = [template] * full
    if rest:
        batches.append(template.slice(0, rest))
    return template.schema, batches


def endpoint_runs(batches, endpoints):
    for part in range(endpoints):
        yield batches[part * len(batches) // endpoints:(part + 1) * len(batches) // endpoints]


class PreparedStatement:
    def __init__(self, query, plan):
        self.query = query
        self.plan = plan
        self.bound = None


class BenchFlightServer(flight.FlightServerBase):
    def __init__(self, location):
        super().__init__(location)
        self._prepared = {}
        self._lock = threading.Lock()
        self._handles = itertools.count(1)

    # Statement and prepared-statement execution -----------------------------

    def get_flight_info(self, context, descriptor):
        if descriptor.descriptor_type != flight.DescriptorType.CMD:
            raise flight.FlightUnimplementedError("only command descriptors are served")
        name, value = self._unpack(descriptor.command)
        if name == "CommandStatementQuery":
            query = wire.statement_query_text(value)
            ticket_key = b"q" + query.encode()
            plan = self._parse_query(query)
            schema, runs = self._plan(plan)
        elif name == "CommandPreparedStatementQuery":
            handle = wire.prepared_statement_handle(value)
            statement = self._statement(handle)
            ticket_key = b"p" + handle
            plan = statement.plan
            schema, runs = self._plan_prepared(statement)
        else:
            raise flight.FlightUnimplementedError(
                f"{name or 'this command'} is not served; only statement queries and prepared statements are")
        endpoints = [flight.FlightEndpoint(TICKET_PREFIX + ticket_key + b"\x00" + str(i).encode(), [])
                     for i in range(len(runs))]
        rows = sum(batch.num_rows for run in runs for batch in run)
        size = sum(batch.nbytes for run in runs for batch in run)
        return flight.FlightInfo(schema, descriptor, endpoints, *announced_totals(plan, rows, size))

    def do_get(self, context, ticket):
        raw = ticket.ticket
        if not raw.startswith(TICKET_PREFIX):
            raise pa.ArrowInvalid("not a ticket of this server")
        key, _, part = raw[len(TICKET_PREFIX):].rpartition(b"\x00")
        if key[:1] == b"q":
            schema, runs = self._plan(self._parse_query(key[1:].decode()))
        elif key[:1] == b"p":
            schema, runs = self._plan_prepared(self._statement(key[1:]))
        else:
            raise pa.ArrowInvalid("not a ticket of this server")
        index = int(part)
        if not 0 <= index < len(runs):
            raise pa.ArrowInvalid("endpoint index out of range")
        return flight.RecordBatchStream(pa.Table.from_batches(runs[index], schema))

    def _plan(self, plan):
        schema, batches = synthetic_batches(plan)
        return schema, list(endpoint_runs(batches, plan["endpoints"]))

    def _plan_prepared(self, statement):
        if not statement.plan["echo"]:
            return self._plan(statement.plan)
        if statement.bound is None:
            raise pa.ArrowInvalid("no parameters were bound to this prepared statement")
        schema, batches = statement.bound
        return schema, list(endpoint_runs(batches, statement.plan["endpoints"]))

    # Prepared statements -------------------------------------------------------

    def list_actions(self, context):
        return [("CreatePreparedStatement", "prepare a statement"),
                ("ClosePreparedStatement", "release a prepared statement")]

    def do_action(self, context, action):
        body = action.body.to_pybytes() if action.body is not None else b""
        if action.type == "CreatePreparedStatement":
            name, value = self._unpack(body)
            if name != "ActionCreatePreparedStatementRequest":
                raise pa.ArrowInvalid("CreatePreparedStatement needs an ActionCreatePreparedStatementRequest")
            query = wire.statement_query_text(value)
            plan = self._parse_query(query)
            handle = b"h%d" % next(self._handles)
            with self._lock:
                self._prepared[handle] = PreparedStatement(query, plan)
            params = plan["params"]
            dataset = params if plan["echo"] and params is not None else None
            if dataset is None and not plan["echo"]:
                dataset = template_batch(plan["shape"], plan["batch"]).schema
            result = wire.create_prepared_statement_result(
                handle,
                dataset.serialize().to_pybytes() if dataset is not None else b"",
                params.serialize().to_pybytes() if params is not None else b"")
            return [flight.Result(result)]
        if action.type == "ClosePreparedStatement":
            name, value = self._unpack(body)
            with self._lock:
                self._prepared.pop(wire.prepared_statement_handle(value), None)
            return []
        raise flight.FlightUnimplementedError(f"action {action.type!r} is not served")

    def do_put(self, context, descriptor, reader, writer):
        name, value = self._unpack(descriptor.command)
        if name == "CommandStatementIngest":
            self._ingest(reader, writer)
            return
        if name != "CommandPreparedStatementQuery":
            raise flight.FlightUnimplementedError(
                "DoPut serves only parameters of prepared statements and ingests")
        handle = wire.prepared_statement_handle(value)
        statement = self._statement(handle)
        table = reader.read_all()
        statement.bound = (table.schema, table.to_batches())
        mode = statement.plan["putresult"]
        if mode == "none":
            return
        if mode == "bare":
            writer.write(pa.py_buffer(wire.do_put_prepared_statement_result(handle)))
            return
        new_handle = handle + b"+bound"
        with self._lock:
            self._prepared.pop(handle, None)
            self._prepared[new_handle] = statement
        writer.write(pa.py_buffer(wire.pack_any(
            "DoPutPreparedStatementResult", wire.do_put_prepared_statement_result(new_handle))))

    @staticmethod
    def _ingest(reader, writer):
        # The batches are read (decoded by pyarrow) and dropped: the
        # upload is what is measured, not a store.
        rows = 0
        while True:
            try:
                chunk = reader.read_chunk()
            except StopIteration:
                break
            if chunk.data is not None:
                rows += chunk.data.num_rows
        writer.write(pa.py_buffer(wire.do_put_update_result(rows)))

    # Helpers ---------------------------------------------------------------------

    @staticmethod
    def _unpack(data):
        try:
            return wire.unpack_any(data)
        except wire.WireError as error:
            raise pa.ArrowInvalid(f"command is not a packed Flight SQL message: {error}") from None

    @staticmethod
    def _parse_query(query):
        try:
            return parse_query(query)
        except QueryError as error:
            raise pa.ArrowInvalid(f"cannot serve {query!r}: {error}") from None

    def _statement(self, handle):
        with self._lock:
            statement = self._prepared.get(handle)
        if statement is None:
            raise pa.ArrowInvalid("unknown prepared statement handle (a handle replaced by DoPut is no longer valid)")
        return statement


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = BenchFlightServer(f"grpc+tcp://{args.host}:{args.port}")
    print(server.port, flush=True)
    server.serve()


if __name__ == "__main__":
    main()
