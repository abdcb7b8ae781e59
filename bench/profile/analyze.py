#!/usr/bin/env python3
"""Reads the traces bench/profile/run takes and prints what they show.

    analyze.py blocks TRACE STAT       a query()'s result block: each growth, copy, advice
    analyze.py steps DIR STEPS SIDE..  cursor steps: per-step counts, 3 reads minus 1 read
    analyze.py futex STRACE DEPTH      JavaScript-thread futex calls by caller
    analyze.py calls SCRIPT MODE SKIP  one tiny call's hand-offs and RPCs, median per step
    analyze.py wire SCRIPT MODE SKIP   any client's RPCs from its socket alone, per RPC
    analyze.py loop TIMEHIST REPORT    the JavaScript thread's waits and stretches
    analyze.py frames QUERIES TOP REPORT..
                                       what a client wrote (frames.c): its TOP most
                                       frequent segments and its waits before a request
    analyze.py costs SIDE QUERIES REPORT CLIENT SERVER
                                       concurrent queries: a side's rate, and its own
                                       and the server's costs per query (perf stat -x,)

Standard library only: the system's python3 runs it.
"""

import collections
import re
import statistics
import sys

MiB = 2**20
GRPC_THREADS = ("nexting_thread", "event_engine", "default-executo", "grpc_global_tim", "timer_manager",
                "resolver-execut")


def median(values):
    return statistics.median(values) if values else float("nan")


# --- perf trace lines ---------------------------------------------------------

TRACE_LINE = re.compile(r"\s*([\d.]+) \(\s*([\d.]*)\s*(?:ms)?\): (\S+?)/(\d+) (.*)")


def trace_calls(path):
    """(start ms, duration ms or None, tid, name, args, result) of each system
    call, an unfinished one joined with its continuation."""
    pending = {}
    for line in open(path, errors="replace"):
        m = TRACE_LINE.match(line)
        if not m:
            continue
        time, duration, _, tid, rest = m.groups()
        time, tid = float(time), int(tid)
        if "[continued]" in rest:
            call = pending.pop(tid, None)
            if call:
                result = rest.rsplit("=", 1)[-1].strip()
                yield (call[0], float(duration) if duration else None, tid, call[1], call[2], result)
            continue
        text, equals, result = rest.strip().rpartition(" = ")
        c = re.match(r"(\w+)\((.*)\)\s*$", text) if equals else None
        if not c:
            u = re.match(r"(\w+)\((.*?)\s*\.\.\.$", rest.strip())
            if u:
                pending[tid] = (time, u.group(1), u.group(2))
            continue
        yield (time, float(duration) if duration else None, tid, c.group(1), c.group(2), result.strip())


def field(args, name):
    m = re.search(rf"\b{name}: (0x[0-9a-f]+|\d+)", args)
    return int(m.group(1), 0) if m else None


def perf_stat(path):
    """{event: value} and user/sys seconds of a `perf stat` report."""
    out = {}
    for line in open(path):
        m = re.match(r"\s*([\d,.]+)\s+(?:msec\s+)?([\w-]+)", line)
        if m and not line.strip().startswith("#"):
            out[m.group(2)] = float(m.group(1).replace(",", ""))
        m = re.match(r"\s*([\d.]+) seconds (user|sys|time elapsed)", line)
        if m:
            out[m.group(2)] = float(m.group(1))
    return out


def blocks(trace_path, stat_path):
    """The result block's life: it is the first read-write mapping of 32 MiB
    or more (arenas are reserved PROT_NONE|NORESERVE)."""
    block = None  # (address, length)
    result = None
    steps = []
    advice = collections.Counter()
    split = 0
    populated = 0
    copy_started = None
    awaiting_copy = None
    for time, duration, tid, name, args, ret in trace_calls(trace_path):
        if name == "mmap" and "NORESERVE" not in args and "READ|WRITE" in args:
            length = field(args, "len") or 0
            if block is None and length >= 32 * MiB:
                block = (int(ret, 16), length)
                steps.append(f"mapped {length / MiB:.0f} MiB")
            elif awaiting_copy and length == awaiting_copy[1]:
                copy_started = (time + (duration or 0), int(ret, 16), length)
        elif name == "mremap" and block and field(args, "addr") == block[0]:
            new = field(args, "new_len")
            if ret.startswith("-1"):
                awaiting_copy = (block[1], new)
            elif new < block[1]:
                result = new
                steps.append(f"cut to {new / MiB:.1f} MiB by mremap ({duration or 0:.1f} ms)")
                block = (int(ret, 16), new)
            else:
                moved = "moved" if int(ret, 16) != block[0] else "in place"
                steps.append(f"{block[1] / MiB:.0f} -> {new / MiB:.0f} MiB: remapped ({moved}), no copy")
                block = (int(ret, 16), new)
        elif name == "munmap" and block and field(args, "addr") == block[0] and copy_started:
            ms = time - copy_started[0]
            steps.append(f"{block[1] / MiB:.0f} -> {copy_started[2] / MiB:.0f} MiB: mremap failed with EFAULT; "
                         f"realloc copied {block[1] / MiB:.0f} MiB into a new mapping in {ms:.0f} ms, "
                         f"then munmap of the old one took {duration or 0:.0f} ms")
            block = (copy_started[1], copy_started[2])
            copy_started = awaiting_copy = None
        elif name == "madvise" and block and block[0] <= (field(args, "start") or 0) < block[0] + block[1]:
            behavior = re.search(r"behavior: (\w+)", args).group(1)
            start = field(args, "start")
            length = field(args, "len_in")
            if behavior == "MADV_POPULATE_WRITE":
                populated += length
                continue
            advice[behavior] += 1
            if start != block[0] or length != block[1]:
                split += 1
                if advice[behavior] <= 2:
                    steps.append(f"{behavior} on [{start - block[0]:#x}, +{length / MiB:.1f} MiB) of the "
                                 f"{block[1] / MiB:.0f} MiB mapping: splits it")
    for line in steps:
        print(f"  {line}")
    copies = [s for s in steps if "copied" in s]
    if copies:
        copied = sum(float(re.search(r"copied (\d+) MiB", s).group(1)) for s in copies)
        ms = sum(float(re.search(r"in (\d+) ms", s).group(1)) for s in copies)
        unmap = sum(float(re.search(r"took (\d+) ms", s).group(1)) for s in copies)
        print(f"  copies: {len(copies)}, {copied:.0f} MiB" + (f" ({copied * MiB / result:.2f}x the result)" if result else "")
              + f" in {ms:.0f} ms, and {unmap:.0f} ms of munmap")
    if split:
        print(f"  advice that split the mapping: {split} ({', '.join(f'{k} x{v}' for k, v in advice.items())})")
    if populated:
        print(f"  mapped in ahead of the writer (MADV_POPULATE_WRITE): {populated / MiB:.0f} MiB"
              + (f" ({populated / result:.2f}x the result)" if result else ""))
    stat = perf_stat(stat_path)
    faults = stat.get("page-faults", 0)
    line = f"  process: {stat.get('time elapsed', 0):.2f} s elapsed, user {stat.get('user', 0):.2f} s, " \
           f"sys {stat.get('sys', 0):.2f} s, {faults:.0f} page faults"
    if result:
        line += f" ({faults * 4096 / result:.2f}x the result at 4 KiB a fault)"
    print(line)


# --- cursor steps ---------------------------------------------------------------

def trace_summary(path):
    """{(thread name, tid): Counter(syscall -> calls)} of `perf trace -s`."""
    threads = {}
    current = None
    for line in open(path):
        m = re.match(r"\s*(\S+) \((\d+)\), (\d+) events", line)
        if m:
            current = threads.setdefault((m.group(1), int(m.group(2))), collections.Counter())
            continue
        m = re.match(r"\s+([a-z_0-9]+)\s+(\d+)\s+(\d+)\s+[\d.]+", line)
        if m and current is not None:
            current[m.group(1)] += int(m.group(2))
    return threads


def role(name, tid, main):
    if tid == main:
        return "main thread"
    if name in GRPC_THREADS:
        return "gRPC threads"
    return "other threads"


def steps(directory, count, *sides):
    count = int(count)
    for side in sides:
        stats = {}
        for repeat in (1, 3):
            values = {}
            for line in open(f"{directory}/steps-{side}-{repeat}.stat"):
                parts = line.strip().split(",")
                if len(parts) > 2 and parts[0] and parts[0][0].isdigit():
                    values[parts[2]] = float(parts[0])
            stats[repeat] = values
        per = {k: (stats[3][k] - stats[1][k]) / count for k in stats[3]}
        print(f"  {side:8} per step: {per['context-switches']:.2f} context switches, "
              f"{per['cpu-migrations']:.2f} migrations, {per['task-clock'] * 1e3:.1f} us of CPU (all threads)")
        roles = {}
        for repeat in (1, 3):
            threads = trace_summary(f"{directory}/steps-{side}-{repeat}.sum")
            main = min(tid for _, tid in threads)
            grouped = collections.defaultdict(collections.Counter)
            for (name, tid), calls in threads.items():
                grouped[role(name, tid, main)].update(calls)
            roles[repeat] = grouped
        for who in ("main thread", "other threads", "gRPC threads"):
            calls = collections.Counter(roles[3].get(who, {}))
            calls.subtract(roles[1].get(who, {}))
            shown = [(k, v / count) for k, v in calls.most_common() if v / count >= 0.02][:6]
            if shown:
                print(f"           {who}: " + ", ".join(f"{k} {v:.2f}" for k, v in shown))


def futex(path, depth):
    depth = int(depth)
    main = None
    entries = []
    current = None
    for line in open(path, errors="replace"):
        if line.startswith(" > "):
            if current is not None:
                current[2].append(line[3:].strip())
            continue
        m = re.match(r"(\d+)\s+(.*)", line)
        if not m:
            current = None
            continue
        tid = int(m.group(1))
        main = main or tid
        current = [tid, line, []]
        entries.append(current)

    def frame(text):
        m = re.match(r"(\S*?)\((.*)\+0x[0-9a-f]+\) \[", text)
        if not m:
            return text[:80]
        library = m.group(1).rsplit("/", 1)[-1].split(".so")[0]
        symbol = re.sub(r"<.*>", "<>", m.group(2)).split("(")[0]
        return f"{library}: {symbol}"[:110]

    pending = {}
    groups = collections.Counter()
    for tid, line, frames in entries:
        if tid != main:
            continue
        if "unfinished" in line:
            pending[tid] = line
            continue
        call = pending.pop(tid, line) if "resumed" in line else line
        op = re.search(r"FUTEX_\w+", call)
        key = tuple(frame(f) for f in frames if "libc.so" not in f)[:depth]
        if any("orvane" in f or "grpc" in f or "uv_" in f or "v8impl" in f for f in key):
            groups[(op.group(0) if op else "?", key)] += 1
    for (op, key), n in groups.most_common(6):
        print(f"  {n} x {op}")
        for f in key:
            print(f"        {f}")


# --- tiny calls -------------------------------------------------------------------

SCRIPT_LINE = re.compile(r"\s*(\S+)\s+(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)")


def script_events(path):
    for line in open(path, errors="replace"):
        m = SCRIPT_LINE.match(line)
        if m:
            comm, tid, time, event, rest = m.groups()
            yield comm, int(tid), float(time) * 1e6, event, rest


def thread_role(comm, tid, js):
    if tid == js:
        return "js"
    if comm in GRPC_THREADS:
        return "grpc"
    return "worker" if comm == "node" else comm


# HTTP/2 control frames the client sends on its own (SETTINGS and PING
# acknowledgements, WINDOW_UPDATE) are 9 to 17 bytes; the smallest request
# seen (a DoGet's HPACK-indexed HEADERS frame) is 30.
SMALLEST_REQUEST = 24


def is_request(result):
    sent = int(result.strip(), 16)
    return SMALLEST_REQUEST <= sent < 2**63


def milestones_of(window, js):
    """The call's events as (label, time, thread role, tid): probes one by one,
    a run of sendmsg or of recvmsg as one event (its first)."""
    out = []
    for comm, tid, time, event, rest in window:
        who = thread_role(comm, tid, js)
        if event.startswith("probe_orvane:"):
            out.append((event.split(":", 1)[1], time, who, tid))
        elif event == "syscalls:sys_exit_sendmsg":
            if is_request(rest) and (not out or out[-1][0] != "sendmsg"):
                out.append(("sendmsg", time, who, tid))
        elif event == "syscalls:sys_exit_recvmsg":
            if int(rest.strip(), 16) < 2**63 and (not out or out[-1][0] != "recvmsg"):
                out.append(("recvmsg", time, who, tid))
    return out


def calls(path, mode, skip):
    skip = int(skip)
    events = list(script_events(path))
    start_probe = "probe_orvane:query" if mode == "query" else "probe_orvane:prepared"
    starts = [e for e in events if e[3] == start_probe]
    if not starts:
        print("  no calls traced")
        return
    js = starts[0][1]
    ours = {tid for _, tid, _, _, _ in events}
    windows = []
    current = None
    for e in events:
        if e[3] == start_probe and e[1] == js:
            current = [e]
        elif current is not None:
            current.append(e)
            if e[3] == "probe_orvane:settle" and e[1] == js:
                windows.append(current)
                current = None
    windows = windows[skip:]
    parsed = []
    for w in windows:
        m = milestones_of(w, js)
        key = tuple(f"{label}@{who}" for label, _, who, _ in m)
        wakeups = sum(1 for _, _, _, ev, rest in w if ev == "sched:sched_wakeup"
                      and int(re.search(r"pid=(\d+)", rest).group(1)) in ours)
        switches = sum(1 for _, tid, _, ev, rest in w if ev == "sched:sched_switch")
        posts = sum(1 for _, _, _, ev, _ in w if ev == "probe_orvane:post")
        parsed.append((key, m, w[-1][2] - w[0][2], wakeups, switches, posts))
    total = [p[2] for p in parsed]
    print(f"  {len(parsed)} calls: median {median(total) / 1e3:.2f} ms; per call, median "
          f"{median([p[3] for p in parsed]):.0f} wake-ups of the process's threads, "
          f"{median([p[4] for p in parsed]):.0f} context switches, "
          f"{median([p[5] for p in parsed]):.0f} hand-offs to the worker pool (post)")
    # The RPCs of each call, told apart by the probes that start them.
    names = RPCS[mode]
    waits = collections.defaultdict(list)
    turns = collections.defaultdict(list)
    for _, m, _, _, _, _ in parsed:
        starts = [i for i, (label, _, _, _) in enumerate(m) if label in ("unary", "stream")]
        if len(starts) != len(names):
            continue
        bounds = starts + [len(m)]
        requests = []
        for k, i in enumerate(starts):
            stretch = m[i:bounds[k + 1]]
            sent = next((e for e in stretch if e[0] == "sendmsg"), None)
            answer = next((e for e in stretch if e[0] == "recvmsg" and sent and e[1] > sent[1]), None)
            last = [e for e in stretch if e[0] == "recvmsg"]
            requests.append((sent, answer, last[-1] if last else None))
        if any(r[0] is None or r[1] is None for r in requests):
            continue
        waits["call made (JS) -> first request written"].append(requests[0][0][1] - m[0][1])
        for k, rpc in enumerate(names):
            waits[f"{rpc}: request written -> first answer read"].append(requests[k][1][1] - requests[k][0][1])
            if k + 1 < len(names):
                turns[f"{rpc} answer read -> {names[k + 1]} request written"].append(
                    requests[k + 1][0][1] - requests[k][2][1])
        turns[f"{names[-1]} last answer read -> Promise settled (JS)"].append(m[-1][1] - requests[-1][2][1])
    print("  per RPC, medians over the calls whose RPCs the probes tell apart "
          f"({len(next(iter(waits.values()), []))} calls):")
    for label, values in list(waits.items()) + list(turns.items()):
        print(f"    {median(values):8.1f} us  {label}")
    # The outcome's way to the JavaScript thread: who held the CPU it was
    # woken onto.
    settles = []
    for w in windows:
        sent = next((e for e in w if e[3] == "probe_orvane:send"), None)
        if sent is None:
            continue
        after = None
        for comm, tid, time, event, rest in w:
            if time > sent[2] and event == "sched:sched_switch" and re.search(rf"next_pid={js}\b", rest):
                after = int(re.search(r"prev_pid=(\d+)", rest).group(1)) == sent[1]
                break
        settles.append((w[-1][2] - sent[2], after))
    if settles:
        gaps = sorted(g for g, _ in settles)
        behind = [g for g, a in settles if a]
        print(f"  outcome sent (worker) -> settled (JS): median {median(gaps):.0f} us, "
              f"p90 {gaps[int(len(gaps) * 0.9)]:.0f} us; in {len(behind)} of {len(settles)} calls the JS thread "
              f"ran right after the sending worker on its CPU, {sum(1 for g in behind if g > 200)} of them "
              "more than 200 us later")
    # One call as it went: the one whose time is the median's.
    example = sorted(parsed, key=lambda p: p[2])[len(parsed) // 2]
    print(f"  the call of median time ({example[2] / 1e3:.2f} ms), step by step "
          "(probe@thread; a change of thread is a hand-off, which includes the wake-up):")
    m = example[1]
    for (la, ta, wa, ia), (lb, tb, wb, ib) in zip(m, m[1:]):
        print(f"    {tb - ta:8.1f} us  {la + '@' + wa:24} -> {lb}@{wb}{'' if ia == ib else '  (other thread)'}")
    # Time spent where, over every call: from each milestone to the next,
    # summed by the kind of step, whatever path the call took.
    kinds = collections.defaultdict(list)
    for _, m, _, _, _, _ in parsed:
        sums = collections.Counter()
        for a, b in zip(m, m[1:]):
            sums[step_kind(a, b)] += b[1] - a[1]
        for k, v in sums.items():
            kinds[k].append(v)
    print("  over all calls, the median time a call spends in each kind of step:")
    for k, v in sorted(kinds.items(), key=lambda kv: -median(kv[1])):
        print(f"    {median(v):8.1f} us  {k}")


def step_kind(a, b):
    (la, _, wa, ia), (lb, _, wb, ib) = a, b
    if la == "sendmsg" and lb == "recvmsg":
        return "waiting for the server (request written -> first answer read)"
    if ia != ib:
        return f"hand-off {wa} -> {wb} (a wake-up, and the work before the next probe)"
    return f"work on one {wa} thread"


RPCS = {"query": ["GetFlightInfo", "DoGet"],
        "prepared": ["CreatePreparedStatement", "DoPut", "GetFlightInfo", "DoGet"]}


def wire(path, mode, skip):
    """Any client, from its socket alone: bursts of sendmsg (a request) and
    of recvmsg (an answer) alternate, the same number of requests a call
    from the first call on, so the n-th request of each call is the n-th RPC
    of the call. Gives, per RPC, request written -> answer read (the server,
    and the answer's way in), and answer read -> next request written (the
    client's own time between two RPCs; after the last RPC, until the next
    call's first request)."""
    skip = int(skip)
    names = RPCS[mode]
    bursts = []
    for comm, tid, time, event, rest in script_events(path):
        if event == "syscalls:sys_exit_sendmsg" and is_request(rest):
            kind = "send"
        elif event == "syscalls:sys_exit_recvmsg" and int(rest.strip(), 16) < 2**63:
            kind = "recv"
        else:
            continue
        if not bursts or bursts[-1][0] != kind:
            bursts.append((kind, time))
    sends = [i for i, b in enumerate(bursts) if b[0] == "send"]
    # Setting the connection up adds requests before the first call (the
    # HTTP/2 preface, SETTINGS): the last request is the last call's last RPC.
    extra = len(sends) % len(names)
    sends = sends[extra:]
    waits = collections.defaultdict(list)
    turns = collections.defaultdict(list)
    for n, i in enumerate(sends):
        if n < skip * len(names) or i + 1 >= len(bursts):
            continue
        rpc = names[n % len(names)]
        waits[rpc].append(bursts[i + 1][1] - bursts[i][1])
        if n + 1 < len(sends):
            answer = sends[n + 1] - 1  # the last answer burst before the next request
            turns[rpc].append(bursts[sends[n + 1]][1] - bursts[answer][1])
    calls = (len(sends) // len(names)) - skip
    print(f"  {calls} calls of {len(names)} RPCs ({extra} earlier requests set the connection up), medians:")
    for rpc in names:
        print(f"    {rpc:24} request written -> answer read {median(waits[rpc]):8.1f} us;   "
              f"answer read -> next request written {median(turns[rpc]):8.1f} us")
    print(f"    sum of the client's own stretches: {sum(median(turns[r]) for r in names):.1f} us; "
          f"of the waits: {sum(median(waits[r]) for r in names):.1f} us")


def loop(timehist_path, report_path):
    """The JavaScript thread (the client's process id) in `perf sched
    timehist`: each stretch it ran, and the scheduling delay before it
    (runnable, waiting for a CPU)."""
    import json
    report = json.loads(open(report_path).read().strip().split("\n")[-1])
    main_thread = f"node[{report['pid']}]"
    delays, runs = [], []
    for line in open(timehist_path, errors="replace"):
        parts = line.split()
        if len(parts) < 6 or parts[2] != main_thread:
            continue
        try:
            delays.append(float(parts[4]))
            runs.append(float(parts[5]))
        except ValueError:
            continue
    mode = next(iter(report["modes"].values()))
    print(f"  event-loop delay p99 (median of the runs) {mode['loop_delay_p99_ms']:.1f} ms, largest "
          f"{mode['loop_delay_max_ms']:.1f} ms; collecting each dropped result: "
          + ", ".join(f"{s * 1e3:.0f} ms" for s in mode["collect_seconds"])
          + "; the same with nothing to free: "
          + ", ".join(f"{s * 1e3:.0f} ms" for s in mode["collect_baseline_seconds"]))
    if delays:
        print(f"  JavaScript thread: {len(runs)} stretches; waited for a CPU more than 1 ms "
              f"{sum(d > 1 for d in delays)} times, more than 5 ms {sum(d > 5 for d in delays)} times "
              f"(longest {max(delays):.1f} ms); ran more than 5 ms at a stretch {sum(r > 5 for r in runs)} "
              f"times (longest {max(runs):.1f} ms)")


def stat_csv(path):
    """{event: value} of a `perf stat -x,` report (task-clock in ms)."""
    out = {}
    for line in open(path):
        parts = line.strip().split(",")
        if len(parts) >= 3 and not line.startswith("#"):
            try:
                out[parts[2].split(":")[-1]] = float(parts[0])
            except ValueError:
                continue
    return out


def costs(side, queries, report_path, client_path, server_path):
    """One process of the concurrent workload: its queries/s (median of the
    sets after the first) and, per query, its own CPU time, context
    switches and system calls and the server's over the same time, and the
    load average once it ended."""
    import json
    report = json.loads(open(report_path).read().strip().split("\n")[-1])
    mode = next(iter(report["modes"].values()))
    rate = median([mode["queries"] / s for s in mode["seconds"][1:]])
    n = float(queries)

    def per_query(stat, events):
        return "  ".join(f"{name} {stat.get(event, float('nan')) / n:.{digits}f}" for name, event, digits in events)

    client = stat_csv(client_path)
    server = stat_csv(server_path)
    print(f"  {side:<9} {rate:6.0f} queries/s | client: "
          + per_query(client, [("CPU ms", "task-clock", 3), ("switches", "context-switches", 1),
                               ("futex", "sys_enter_futex", 1), ("sendmsg", "sys_enter_sendmsg", 2)])
          + " | server: "
          + per_query(server, [("CPU ms", "task-clock", 3), ("switches", "context-switches", 1),
                               ("futex", "sys_enter_futex", 1), ("recvmsg", "sys_enter_recvmsg", 2)])
          + f" | load {open('/proc/loadavg').read().split()[0]}")


def frames(queries, top, *paths):
    """The reports frames.c wrote for one client: segments by the frames
    they carried, per query, and the waits before a request (kind 0: before
    the first RPC of a query, kind 1: before its second)."""
    segments = collections.Counter()
    waits = []
    for path in paths:
        for line in open(path):
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "segment":
                segments[parts[2]] += int(parts[1])
            elif parts[0] == "turnaround":
                waits.append(parts[1:])
    n = float(queries)
    total = sum(segments.values())
    print(f"  {total / n:.2f} segments a query")
    for frames_sent, count in segments.most_common(int(top)):
        print(f"  {count / n:6.3f} a query  {frames_sent}")
    for count, p50, p90, mean, kind in waits:
        which = "before a query's first RPC" if kind == "0" else "before its second"
        print(f"  wait {which}: p50 {p50} µs, p90 {p90} µs, mean {mean} µs ({count} requests)")


def main():
    commands = {"blocks": blocks, "steps": steps, "futex": futex, "calls": calls, "wire": wire, "loop": loop,
                "costs": costs, "frames": frames}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
