#!/usr/bin/env python3
"""Seed inputs for the fuzz targets, written with pyarrow.

    make_seeds.py OUT_DIR

writes OUT_DIR/flight_stream/* (DoGet streams in the record format of
flight_stream_case.h), OUT_DIR/schema_message/* (encapsulated schemas) and
OUT_DIR/upload/* (ingest data, IPC streams and files, behind the piece
sizes of upload_case.h).
The streams cover every type the decoder lays out, nulls, several batches,
compressed bodies, dictionaries (replaced and delta ones too) and messages
cut into small slices, so that the fuzzer starts from well-formed data of
every shape instead of discovering the formats byte by byte.
"""

import datetime
import decimal
import os
import sys

import pyarrow as pa


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def flight_data(header, body):
    wire = b""
    if header:
        wire += varint(2 << 3 | 2) + varint(len(header)) + header
    if body:
        wire += varint(1000 << 3 | 2) + varint(len(body)) + body
    return wire


def record(wire, slicing=0):
    return bytes([slicing]) + len(wire).to_bytes(3, "little") + wire


def stream_messages(batches, schema, **options):
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, schema, options=pa.ipc.IpcWriteOptions(**options)) as writer:
        for batch in batches:
            writer.write_batch(batch)
    reader = pa.ipc.MessageReader.open_stream(sink.getvalue())
    messages = []
    while True:
        try:
            message = reader.read_next_message()
        except StopIteration:
            break
        if message is None:
            break
        body = message.body.to_pybytes() if message.body is not None else b""
        messages.append((message.metadata.to_pybytes(), body))
    return messages


def columns():
    n = 5
    ints = [1, None, 3, -4, 5]
    texts = ["a", None, "ccc", "", "eeeee"]
    yield "int8", pa.array(ints, pa.int8())
    yield "uint16", pa.array([1, None, 3, 4, 5], pa.uint16())
    yield "int32", pa.array(ints, pa.int32())
    yield "uint64", pa.array([1, None, 2**64 - 1, 0, 5], pa.uint64())
    yield "float16", pa.array([1.5, None, -2.0, 0.0, 65504.0], pa.float16()) if hasattr(pa, "float16") else None
    yield "float64", pa.array([1.5, None, float("inf"), -0.0, 3.25])
    yield "bool", pa.array([True, None, False, True, False])
    yield "null", pa.nulls(n)
    yield "decimal128", pa.array([decimal.Decimal("1.23"), None, decimal.Decimal("-4.56"), 0, 7], pa.decimal128(10, 2))
    yield "decimal256", pa.array([decimal.Decimal("1.23"), None, 0, 1, 2], pa.decimal256(40, 2))
    yield "date32", pa.array([datetime.date(2024, 2, 29), None, datetime.date(1970, 1, 1), None, datetime.date(1, 1, 1)])
    yield "date64", pa.array([0, None, 86400000, 1, 2], pa.date64())
    yield "time32", pa.array([1, None, 3, 4, 5], pa.time32("s"))
    yield "time64", pa.array([1, None, 3, 4, 5], pa.time64("ns"))
    yield "timestamp", pa.array([1, None, 3, 4, 5], pa.timestamp("us", tz="Europe/Paris"))
    yield "duration", pa.array([1, None, 3, 4, 5], pa.duration("ms"))
    yield "interval", pa.array([pa.MonthDayNano([1, 2, 3]), None, pa.MonthDayNano([0, 0, 0]), None, None],
                               pa.month_day_nano_interval())
    yield "utf8", pa.array(texts)
    yield "large_utf8", pa.array(texts, pa.large_string())
    yield "binary", pa.array([b"\x00", None, b"xyz", b"", b"long binary value"])
    yield "large_binary", pa.array([b"\x00", None, b"xyz", b"", b"q"], pa.large_binary())
    yield "utf8_view", pa.array(texts + [], pa.string_view())
    yield "binary_view", pa.array([b"short", None, b"a value longer than twelve bytes", b"", b"x"], pa.binary_view())
    yield "fixed_binary", pa.array([b"abcd", None, b"efgh", b"ijkl", b"mnop"], pa.binary(4))
    yield "list", pa.array([[1, 2], None, [], [3], [4, None]], pa.list_(pa.int32()))
    yield "large_list", pa.array([[1, 2], None, [], [3], [4]], pa.large_list(pa.int16()))
    yield "fixed_list", pa.array([[1, 2], None, [3, 4], [5, 6], [7, None]], pa.list_(pa.int64(), 2))
    yield "list_view", pa.array([[1, 2], None, [], [3], [4]], pa.list_view(pa.int32()))
    yield "large_list_view", pa.array([["a"], None, [], ["b", "c"], []], pa.large_list_view(pa.string()))
    yield "struct", pa.array([{"x": 1, "y": "a"}, None, {"x": None, "y": "b"}, {"x": 4, "y": None}, {"x": 5, "y": ""}])
    yield "map", pa.array([[("k", 1)], None, [], [("a", 2), ("b", None)], [("z", 0)]], pa.map_(pa.string(), pa.int32()))
    yield "sparse_union", pa.UnionArray.from_sparse(pa.array([0, 1, 0, 1, 0], pa.int8()),
                                                    [pa.array(ints), pa.array(texts)])
    yield "dense_union", pa.UnionArray.from_dense(pa.array([0, 1, 0, 1, 1], pa.int8()),
                                                  pa.array([0, 0, 1, 1, 2], pa.int32()),
                                                  [pa.array([1, 2]), pa.array(["a", "b", "c"])])
    yield "run_end", pa.RunEndEncodedArray.from_arrays(pa.array([2, 3, 5], pa.int32()), pa.array(["a", None, "b"]))
    yield "dictionary", pa.array(texts).dictionary_encode()
    yield "dictionary_of_lists", pa.DictionaryArray.from_arrays(
        pa.array([0, 1, None, 0, 1], pa.int16()), pa.array([[1], [2, 3]], pa.list_(pa.int8())))
    yield "list_of_dictionary", pa.ListArray.from_arrays(pa.array([0, 2, 2, 3, 4, 5], pa.int32()),
                                                         pa.array(texts).dictionary_encode())


def table_cases():
    all_columns = [(name, array) for name, array in columns() if array is not None]
    for name, array in all_columns:
        yield name, pa.record_batch([array], names=[name])
    yield "all_types", pa.record_batch([a for _, a in all_columns], names=[n for n, _ in all_columns])


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def ipc_stream(batches, schema, **options):
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, schema, options=pa.ipc.IpcWriteOptions(**options)) as writer:
        for batch in batches:
            writer.write_batch(batch)
    return sink.getvalue().to_pybytes()


def ipc_file(batches, schema):
    sink = pa.BufferOutputStream()
    with pa.ipc.new_file(sink, schema) as writer:
        for batch in batches:
            writer.write_batch(batch)
    return sink.getvalue().to_pybytes()


def upload(data, sizes=()):
    """The data behind its piece sizes (none: one piece)."""
    return bytes([len(sizes)]) + bytes(sizes) + data


def upload_seeds(out_dir):
    uploads = os.path.join(out_dir, "upload")
    # Cuts inside prefixes, flatbuffers and bodies, empty pieces between.
    cuttings = {"": (), "_cut_1": (1,), "_cut_3_5_7": (3, 5, 7), "_cut_empty_between": (0, 13)}
    for name, batch in table_cases():
        stream = ipc_stream([batch, batch.slice(1, 3)], batch.schema)
        for suffix, sizes in cuttings.items():
            if suffix in ("", "_cut_3_5_7") or name in ("all_types", "dictionary", "utf8"):
                write(uploads, name + suffix, upload(stream, sizes))
        write(uploads, name + "_file", upload(ipc_file([batch, batch.slice(1, 3)], batch.schema)))
    # Small, so that the fuzzer cuts and changes them quickly: a plain and a
    # dictionary-encoded column.
    batch = pa.record_batch([pa.array([1, None, 3], pa.int32()), pa.array(["a", "b", "a"]).dictionary_encode()],
                            names=["i", "d"])
    stream = ipc_stream([batch], batch.schema)
    write(uploads, "two_streams", upload(stream + stream, (11,)))
    write(uploads, "two_streams_without_end_marker", upload(stream[:-8] + stream, (5, 250)))
    write(uploads, "three_streams_legacy_prefix",
          upload(ipc_stream([batch], batch.schema, use_legacy_format=True) * 3, (9,)))
    write(uploads, "lz4", upload(ipc_stream([batch], batch.schema, compression="lz4"), (64,)))
    write(uploads, "zstd", upload(ipc_stream([batch], batch.schema, compression="zstd")))
    other = pa.record_batch([pa.array([1.5])], names=["x"])
    write(uploads, "second_stream_of_another_schema", upload(stream + ipc_stream([other], other.schema)))
    write(uploads, "end_marker_then_stream", upload(b"\xff\xff\xff\xff\x00\x00\x00\x00" + stream, (2,)))

    texts = pa.array(["a", "b", "a"]).dictionary_encode()
    schema = pa.schema([("d", texts.type)])
    first = pa.record_batch([texts], schema=schema)
    second = pa.record_batch([pa.array(["c", "d", "c"]).dictionary_encode()], schema=schema)
    replaced = ipc_stream([first, second], schema)
    write(uploads, "dictionary_replaced", upload(replaced, (3,)))
    write(uploads, "dictionary_two_streams", upload(ipc_stream([first], schema) + ipc_stream([second], schema), (17,)))
    write(uploads, "dictionary_file_two_batches", upload(ipc_file([first, first], schema)))


def main(out_dir):
    streams = os.path.join(out_dir, "flight_stream")
    schemas = os.path.join(out_dir, "schema_message")
    for name, batch in table_cases():
        write(schemas, name, batch.schema.serialize().to_pybytes())
        variants = {
            "": {},
            "_lz4": {"compression": "lz4"},
            "_zstd": {"compression": "zstd"},
        }
        for suffix, options in variants.items():
            messages = stream_messages([batch, batch.slice(1, 3)], batch.schema, **options)
            write(streams, name + suffix, b"".join(record(flight_data(h, b)) for h, b in messages))
        sliced = stream_messages([batch], batch.schema)
        write(streams, name + "_sliced", b"".join(record(flight_data(h, b), 7) for h, b in sliced))

    texts = pa.array(["a", "b", "a"]).dictionary_encode()
    other = pa.array(["c", "d", "c"]).dictionary_encode()
    schema = pa.schema([("d", texts.type)])
    replaced = stream_messages([pa.record_batch([texts], schema=schema), pa.record_batch([other], schema=schema)],
                               schema)
    write(streams, "dictionary_replaced", b"".join(record(flight_data(h, b)) for h, b in replaced))
    delta = stream_messages([pa.record_batch([texts], schema=schema),
                             pa.record_batch([pa.DictionaryArray.from_arrays(pa.array([0, 1, 2], pa.int32()),
                                                                             pa.array(["a", "b", "e"]))],
                                             schema=schema)],
                            schema, emit_dictionary_deltas=True)
    write(streams, "dictionary_delta", b"".join(record(flight_data(h, b)) for h, b in delta))
    write(schemas, "legacy_prefix", pa.schema([("x", pa.int32())]).serialize().to_pybytes()[4:])
    upload_seeds(out_dir)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
