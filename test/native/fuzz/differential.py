#!/usr/bin/env python3
"""Differential fuzzing of our IPC stream decoder against pyarrow's reader.

    differential.py [--tool PATH] [--inputs N] [--seed S] [--jobs J]
                    [--findings DIR] [--quiet]
    differential.py --tool PATH --replay FILE...

Each input is a sequence of IPC messages made from pyarrow-written seed
streams (those of make_seeds.py) by a few structured mutations: field node
lengths and null counts, buffer offsets and lengths, batch lengths, variadic
buffer counts, values written into the body (offsets, indices, type ids, run
ends, views), bytes flipped, messages dropped, repeated or swapped. The same
messages go to

  ours:    the ipc_verdict tool (the DoGet stream decoder with its batch
           validation, then each batch written as a cursor writes it);
  pyarrow: pyarrow.ipc.open_stream on the same messages framed as an IPC
           stream, and RecordBatch.validate(full=True) on every batch.

An input that one side accepts and the other refuses is a finding; so is one
that both accept but whose batches differ (each of our files is read back
with pyarrow, validated in full and compared with pyarrow's batch). Findings
are grouped by the refusing side's message (digits and quoted names
blanked). Groups explained in docs/robustness.md are counted apart; any
other group makes the run fail, and its first inputs are written to
--findings for --replay. The figures are printed at the end.
"""

import argparse
import multiprocessing
import os
import random
import re
import struct
import subprocess
import sys
import time

import pyarrow as pa

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_seeds  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DEFAULT_TOOL = os.path.join(ROOT, "build", "native", "test", "native", "tools", "ipc_verdict")

# Groups whose divergence is understood; docs/robustness.md explains each.
# (side that refuses, pattern of its normalized message, name). Our
# messages start with the kind of message that failed; pyarrow's that name
# a column end with that column's type in brackets.
EXPLAINED = [
    ("pyarrow", r"Invalid UTF8", "UTF-8 of string values"),
    ("pyarrow", r"does not fit in precision", "decimal precision"),
    ("pyarrow", r"does not represent a whole number of days", "Date64 values of whole days"),
    ("pyarrow", r"is not within the acceptable range", "Time32/Time64 values within a day"),
    ("pyarrow", r"did not start on N-byte aligned offset", "buffers at unaligned offsets"),
    ("pyarrow", r"([Nn]ull count|null_count).*\[null\]$", "the null count of Null columns"),
    ("pyarrow", r"Sparse union child array #N has length smaller than expected", "short sparse union children"),
    ("ours", r"^DictionaryBatch message: ", "dictionary batches checked as they arrive"),
    ("ours", r"^RecordBatch message: .*(lies outside the body|has offset N and length N|compressed buffer)",
     "buffers pyarrow does not read"),
    ("ours", r"^RecordBatch message: .*field node N has length N and null count N", "null counts pyarrow ignores"),
    ("ours", r"^RecordBatch message: .*record batch has N buffers, its schema needs N", "left-over buffers"),
    ("ours", r"^RecordBatch message: .*validity buffer of N bytes does not hold N bits",
     "short validity buffers without nulls"),
    ("ours", r"delta dictionary batches not supported", "delta dictionaries"),
]


def normalize(text):
    """A message with its numbers and quoted names blanked."""
    text = re.sub(r'\\"[^"\\]*\\"', r'\\"…\\"', text)
    return re.sub(r"(?<![\w.])-?\d+\b", "N", text)


# --- reading and editing the metadata in place ------------------------------

def u32(buf, at):
    return struct.unpack_from("<I", buf, at)[0]


def field_position(buf, table, index):
    vtable = table - struct.unpack_from("<i", buf, table)[0]
    size = struct.unpack_from("<H", buf, vtable)[0]
    slot = 4 + 2 * index
    if slot + 2 > size:
        return None
    offset = struct.unpack_from("<H", buf, vtable + slot)[0]
    return table + offset if offset else None


def deref(buf, at):
    return at + u32(buf, at)


class Layout:
    """Where the editable numbers of a RecordBatch or DictionaryBatch are."""

    def __init__(self, header):
        self.length = None
        self.nodes = []
        self.buffers = []
        self.variadic = []
        message = u32(header, 0)
        kind_at = field_position(header, message, 1)
        header_at = field_position(header, message, 2)
        kind = header[kind_at] if kind_at is not None else 0
        if header_at is None or kind not in (2, 3):
            return
        batch = deref(header, header_at)
        if kind == 2:
            data_at = field_position(header, batch, 1)
            if data_at is None:
                return
            batch = deref(header, data_at)
        self.length = field_position(header, batch, 0)
        for index, width, out in ((1, 16, self.nodes), (2, 16, self.buffers), (4, 8, self.variadic)):
            at = field_position(header, batch, index)
            if at is None:
                continue
            vector = deref(header, at)
            for i in range(u32(header, vector)):
                out.append(vector + 4 + width * i)


def interesting(rng, value):
    return rng.choice([0, 1, -1, value + 1, value - 1, value * 2, value // 2, value + 8, 2**31 - 1, 2**31,
                       2**32, 2**40, 2**62, -(2**63), rng.randrange(0, 2 * abs(value) + 3)])


def put_i64(buf, at, value):
    struct.pack_into("<q", buf, at, max(-(2**63), min(2**63 - 1, value)))


def get_i64(buf, at):
    return struct.unpack_from("<q", buf, at)[0]


# --- mutations ----------------------------------------------------------------

def mutate_metadata(rng, message):
    header = bytearray(message[0])
    layout = Layout(header)
    choices = []
    if layout.length is not None:
        choices.append(("batch length", [layout.length]))
    for i, at in enumerate(layout.nodes):
        choices.append((f"node {i} length", [at]))
        choices.append((f"node {i} null count", [at + 8]))
    for i, at in enumerate(layout.buffers):
        choices.append((f"buffer {i} offset", [at]))
        choices.append((f"buffer {i} length", [at + 8]))
    for i, at in enumerate(layout.variadic):
        choices.append((f"variadic count {i}", [at]))
    if not choices:
        return message, None
    name, (at,) = rng.choice(choices)
    value = interesting(rng, get_i64(header, at))
    put_i64(header, at, value)
    return (bytes(header), message[1]), f"{name} = {value}"


INT_FORMATS = {1: "<b", 2: "<h", 4: "<i", 8: "<q"}


def mutate_body(rng, message):
    header, body = message
    if not body:
        return message, None
    body = bytearray(body)
    layout = Layout(header)
    ranges = []
    for at in layout.buffers:
        offset, length = get_i64(header, at), get_i64(header, at + 8)
        if 0 <= offset and 0 < length and offset + length <= len(body):
            ranges.append((offset, length))
    if ranges and rng.random() < 0.8:
        offset, length = rng.choice(ranges)
        width = rng.choice([1, 4, 4, 8, 2])
        if length < width:
            width = 1
        slot = offset + rng.randrange(0, length - width + 1) // width * width
        current = struct.unpack_from(INT_FORMATS[width], body, slot)[0]
        bound = 2 ** (8 * width - 1)
        value = max(-bound, min(bound - 1, interesting(rng, current)))
        struct.pack_into(INT_FORMATS[width], body, slot, value)
        return (header, bytes(body)), f"body int{8 * width} at {slot} = {value}"
    slot = rng.randrange(len(body))
    body[slot] ^= 1 << rng.randrange(8)
    return (header, bytes(body)), f"body bit flip at {slot}"


def mutate_sequence(rng, messages):
    messages = list(messages)
    if len(messages) < 2:
        return messages, None
    kind = rng.choice(["drop", "repeat", "swap", "truncate"])
    i = rng.randrange(1, len(messages))
    if kind == "drop":
        del messages[i]
    elif kind == "repeat":
        messages.insert(i, messages[rng.randrange(1, len(messages))])
    elif kind == "swap":
        j = rng.randrange(1, len(messages))
        messages[i], messages[j] = messages[j], messages[i]
    else:
        messages = messages[:i]
    return messages, f"{kind} message {i}"


def mutate(rng, messages):
    messages = list(messages)
    steps = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        roll = rng.random()
        if roll < 0.1:
            messages, step = mutate_sequence(rng, messages)
        else:
            target = rng.randrange(len(messages))
            mutator = mutate_metadata if roll < 0.55 else mutate_body
            messages[target], step = mutator(rng, messages[target])
            if step:
                step = f"message {target}: {step}"
        if step:
            steps.append(step)
    return messages, steps


def seed_streams():
    seeds = []
    for name, batch in make_seeds.table_cases():
        if name == "all_types":
            continue
        seeds.append((name, make_seeds.stream_messages([batch, batch.slice(1, 3)], batch.schema)))
        if name in ("utf8", "list", "dictionary", "int32"):
            seeds.append((name + "_lz4", make_seeds.stream_messages([batch], batch.schema, compression="lz4")))
    texts = pa.array(["a", "b", "a"]).dictionary_encode()
    other = pa.array(["c", "d", "c", "e"]).dictionary_encode()
    schema = pa.schema([("d", texts.type)])
    seeds.append(("dictionary_replaced", make_seeds.stream_messages(
        [pa.record_batch([texts], schema=schema), pa.record_batch([other.slice(0, 3)], schema=schema)], schema)))
    return seeds


# --- the two sides ------------------------------------------------------------

def frame_stream(messages):
    out = bytearray()
    for header, body in messages:
        padded = (len(header) + 7) // 8 * 8
        out += struct.pack("<II", 0xFFFFFFFF, padded) + header + bytes(padded - len(header)) + body
    out += struct.pack("<II", 0xFFFFFFFF, 0)
    return bytes(out)


def frame_input(messages):
    out = bytearray(struct.pack("<I", len(messages)))
    for header, body in messages:
        out += struct.pack("<I", len(header)) + header + struct.pack("<I", len(body)) + body
    return bytes(out)


class Ours:
    def __init__(self, tool):
        self.process = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def _read(self, n):
        data = self.process.stdout.read(n)
        if len(data) != n:
            raise RuntimeError(f"ipc_verdict ended (exit status {self.process.poll()})")
        return data

    def verdict(self, framed):
        self.process.stdin.write(framed)
        self.process.stdin.flush()
        kind = self._read(1)[0]
        text = self._read(struct.unpack("<I", self._read(4))[0]).decode("utf-8", "replace")
        files = [self._read(struct.unpack("<Q", self._read(8))[0])
                 for _ in range(struct.unpack("<I", self._read(4))[0])]
        return kind, text, files

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def column_types(messages):
    try:
        header = messages[0][0]
        schema = pa.ipc.read_schema(pa.py_buffer(struct.pack("<II", 0xFFFFFFFF, len(header)) + header))
        return [str(field.type) for field in schema]
    except Exception:  # noqa: BLE001 - a schema pyarrow cannot read gives no types
        return []


def with_column_type(failure, types):
    """pyarrow's failure with the type of the column it names, if any."""
    found = re.search(r"In column (\d+)", failure)
    if found and int(found.group(1)) < len(types):
        return f"{failure} [{types[int(found.group(1))]}]"
    return failure


def pyarrow_verdict(stream):
    try:
        batches = []
        with pa.ipc.open_stream(stream) as reader:
            while True:
                try:
                    batch = reader.read_next_batch()
                except StopIteration:
                    break
                batch.validate(full=True)
                batches.append(batch)
        return True, batches, None
    except Exception as error:  # noqa: BLE001 - every refusal is a verdict
        return False, None, f"{type(error).__name__}: {error}"


def canonical(batch):
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, batch.schema) as writer:
        writer.write_batch(batch)
    return sink.getvalue().to_pybytes()


def compare(ours_files, theirs):
    """Why our files do not hold pyarrow's batches, or None."""
    if len(ours_files) != len(theirs):
        return f"we give {len(ours_files)} batches, pyarrow {len(theirs)}"
    for i, (file, batch) in enumerate(zip(ours_files, theirs)):
        try:
            reader = pa.ipc.open_file(pa.py_buffer(file))
            if reader.num_record_batches != 1:
                return f"our file {i} holds {reader.num_record_batches} batches"
            mine = reader.get_batch(0)
            mine.validate(full=True)
        except Exception as error:  # noqa: BLE001
            return f"our file {i} does not read back: {type(error).__name__}: {error}"
        if canonical(mine) != canonical(batch) and not mine.equals(batch):
            return f"batch {i} differs"
    return None


# --- running ------------------------------------------------------------------

def classify(ours, theirs):
    """(group key, side) of a finding, ('agree', None) otherwise."""
    kind, text, files = ours
    accepted, batches, failure = theirs
    if kind == 2:
        return ("writer", "ours: " + normalize(text)), "ours"
    if kind == 0 and accepted:
        problem = compare(files, batches)
        return (("content", normalize(problem)), "content") if problem else (("agree", "both accept"), None)
    if kind == 1 and not accepted:
        return ("agree", "both refuse"), None
    if kind == 1:
        return ("ours", normalize(text)), "ours"
    return ("pyarrow", normalize(failure)), "pyarrow"


def explanation(side, message):
    for refusing, pattern, name in EXPLAINED:
        if refusing == side and re.search(pattern, message):
            return name
    return None


def worker(arguments):
    tool, count, seed, keep = arguments
    rng = random.Random(seed)
    seeds = seed_streams()
    ours = Ours(tool)
    tallies = {}
    examples = {}
    types = {}
    try:
        for _ in range(count):
            seed_name, messages = rng.choice(seeds)
            mutated, steps = mutate(rng, messages)
            framed = frame_input(mutated)
            accepted, batches, failure = pyarrow_verdict(frame_stream(mutated))
            if failure:
                failure = with_column_type(failure, types.setdefault(seed_name, column_types(messages)))
            key, _ = classify(ours.verdict(framed), (accepted, batches, failure))
            tallies[key] = tallies.get(key, 0) + 1
            if key[0] != "agree" and len(examples.setdefault(key, [])) < keep:
                examples[key].append((seed_name, steps, framed))
    finally:
        ours.close()
    return tallies, examples


def unframe_input(data):
    count = u32(data, 0)
    at = 4
    messages = []
    for _ in range(count):
        length = u32(data, at)
        header = data[at + 4:at + 4 + length]
        at += 4 + length
        length = u32(data, at)
        messages.append((header, data[at + 4:at + 4 + length]))
        at += 4 + length
    return messages


def replay(tool, files):
    ours = Ours(tool)
    for path in files:
        with open(path, "rb") as f:
            framed = f.read()
        messages = unframe_input(framed)
        kind, text, out = ours.verdict(framed)
        accepted, batches, failure = pyarrow_verdict(frame_stream(messages))
        print(path)
        print("  ours:   ", ["accepted", "refused", "writer refused"][kind], text, f"({len(out)} batches)")
        print("  pyarrow:", "accepted" if accepted else "refused", failure or f"({len(batches)} batches)")
        if kind == 0 and accepted:
            print("  content:", compare(out, batches) or "same")
    ours.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=DEFAULT_TOOL)
    parser.add_argument("--inputs", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--findings", default=os.path.join(ROOT, "build", "differential"))
    parser.add_argument("--keep", type=int, default=3, help="inputs kept per group")
    parser.add_argument("--quiet", action="store_true", help="print only the summary")
    parser.add_argument("--replay", nargs="+")
    args = parser.parse_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit(f"differential.py: no ipc_verdict at {args.tool}; build the native tests")
    if args.replay:
        replay(args.tool, args.replay)
        return 0

    started = time.monotonic()
    shares = [args.inputs // args.jobs + (1 if i < args.inputs % args.jobs else 0) for i in range(args.jobs)]
    work = [(args.tool, n, args.seed * 1000 + i, args.keep) for i, n in enumerate(shares) if n]
    tallies, examples = {}, {}
    with multiprocessing.Pool(len(work)) as pool:
        for part_tallies, part_examples in pool.imap_unordered(worker, work):
            for key, n in part_tallies.items():
                tallies[key] = tallies.get(key, 0) + n
            for key, found in part_examples.items():
                examples.setdefault(key, []).extend(found)
    seconds = time.monotonic() - started

    unexplained = []
    print(f"differential.py: {args.inputs} inputs (seed {args.seed}, {args.jobs} jobs) in {seconds:.0f} s, "
          f"pyarrow {pa.__version__}")
    for key in sorted(tallies, key=lambda k: (k[0] != "agree", -tallies[k])):
        side, message = key
        name = explanation(side, message) if side in ("ours", "pyarrow") else None
        if side == "agree":
            label = message
        elif side == "ours":
            label = f"we refuse, pyarrow accepts: {message}"
        elif side == "pyarrow":
            label = f"pyarrow refuses, we accept: {message}"
        elif side == "content":
            label = f"both accept, the batches differ: {message}"
        else:
            label = f"we decode, our writer refuses: {message}"
        if side != "agree":
            if name:
                label += f"  [explained: {name}]"
            else:
                unexplained.append(key)
        if not args.quiet or side == "agree" or not name:
            print(f"  {tallies[key]:>9}  {label}")
    explained = sum(n for k, n in tallies.items() if k[0] != "agree" and k not in unexplained)
    print(f"  {explained:>9}  divergences in explained groups")
    print(f"  {sum(tallies[k] for k in unexplained):>9}  divergences in {len(unexplained)} unexplained groups")
    if unexplained:
        os.makedirs(args.findings, exist_ok=True)
        for g, key in enumerate(unexplained):
            for e, (seed_name, steps, framed) in enumerate(examples.get(key, [])):
                path = os.path.join(args.findings, f"group{g}-{e}.bin")
                with open(path, "wb") as f:
                    f.write(framed)
                print(f"    {path}: {key[0]}: {key[1][:160]} (seed {seed_name}; {'; '.join(steps)})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
