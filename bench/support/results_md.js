'use strict';

// bench/RESULTS.md from the measurements of one `npm run bench`: the summary
// table of every figure as ratios, then each workload's details.

const MiB = 2 ** 20;

const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : '-');
const sec = (s) => `${fmt(s.median, 3)} s (${fmt(s.min, 3)}..${fmt(s.max, 3)})`;
const times = (n) => `${fmt(n)}x`;
const verdict = (ok) => (ok ? 'met' : '**not met**');

function table(header, rows) {
  return [
    `| ${header.join(' | ')} |`,
    `|${header.map(() => '---').join('|')}|`,
    ...rows.map((r) => `| ${r.join(' | ')} |`),
  ].join('\n');
}

// Speed ratio: above 1 the first is faster.
const faster = (ours, peer) => peer.steady.median / ours.steady.median;

// Each row: [workload, ours, ours before (with a baseline), pyarrow, ADBC,
// loopback, target]. `cell(prefix)` gives an Orvane cell for this tree
// ('orvane') or the baseline's ('base'); the target is judged on this tree.
function summaryRows({ bulk, cursor, calls, log, baseline }) {
  const b = bulk.results;
  const rows = [];
  const push = (label, cell, pyarrow, adbc, loopback, target) => {
    rows.push([label, cell('orvane'), ...(baseline ? [cell('base')] : []), pyarrow, adbc, loopback, target]);
  };
  const unknown = b['orvane:-1'];
  const exact = b['orvane:exact'];
  for (const total of bulk.totals) {
    const ours = b[`orvane:${total}`];
    const vsPyarrow = faster(ours, b.pyarrow);
    const vsLoopback = faster(ours, b.loopback);
    const label = {
      '-1': `${bulk.size.replace(/^([\d.]+)\s*/, '$1 ')}, FlightInfo without \`total_bytes\` (-1)`,
      exact: 'the same with `total_bytes` given',
      '0.25x': 'the same with `total_bytes` 0.25x (too small)',
      '4x': 'the same with `total_bytes` 4x (too large)',
    }[total] || `the same with \`total_bytes\` ${total}`;
    let target = `≥ 1.2x pyarrow, ≥ 0.5x loopback: ${verdict(vsPyarrow >= 1.2 && vsLoopback >= 0.5)}`;
    if (total !== 'exact' && exact) {
      const slower = ours.steady.median / exact.steady.median;
      target += `; ${times(slower)} the time with \`total_bytes\` given (≤ 1.1x: ${verdict(slower <= 1.1)})`;
    }
    const first = total === '-1';
    push(
      label,
      (prefix) => {
        const side = b[`${prefix}:${total}`];
        return side ? `${fmt(side.steady.median)} s (${times(faster(side, b.pyarrow))} pyarrow, ${times(faster(side, b.loopback))} loopback)` : '';
      },
      first ? `${fmt(b.pyarrow.steady.median)} s` : '',
      first ? `${fmt(b.adbc_table.steady.median)} s (table); ${fmt(b.adbc_ipc.steady.median)} s (+ IPC file)` : '',
      first ? `${fmt(b.loopback.steady.median)} s` : '',
      target,
    );
  }
  for (const [total, label] of [['-1', 'without `total_bytes`'], ['exact', 'with `total_bytes` given']]) {
    const side = b[`orvane:${total}`];
    if (!side) continue;
    const first = total === '-1';
    push(
      `peak RSS / result, ${label}`,
      (prefix) => (b[`${prefix}:${total}`] ? times(b[`${prefix}:${total}`].peakRatio.median) : ''),
      first ? times(b.pyarrow.peakRatio.median) : '',
      first ? `${times(b.adbc_table.peakRatio.median)} (table); ${times(b.adbc_ipc.peakRatio.median)} (+ IPC file)` : '',
      '',
      `≤ 1.3x: ${verdict(side.peakRatio.median <= 1.3)}`,
    );
  }
  const us = (r) => (r.steady.median / r.batches) * 1e6;
  const mibs = (r) => r.bytes / MiB / r.steady.median;
  const tiny = cursor.tiny.results;
  const large = cursor.large.results;
  push(
    'cursor, 64-row batches, per batch',
    (prefix) => (tiny[prefix] ? `${fmt(us(tiny[prefix]), 1)} µs (${times(faster(tiny[prefix], tiny.pyarrow))} pyarrow, ${times(faster(tiny[prefix], tiny.adbc))} ADBC)` : ''),
    `${fmt(us(tiny.pyarrow), 1)} µs (read_chunk)`,
    `${fmt(us(tiny.adbc), 1)} µs (record batch reader)`,
    '',
    `≥ 1.0x pyarrow: ${verdict(faster(tiny.orvane, tiny.pyarrow) >= 1.0)}`,
  );
  push(
    'cursor, 1.5 MiB batches',
    (prefix) => (large[prefix] ? `${fmt(mibs(large[prefix]), 0)} MiB/s (${times(faster(large[prefix], large.pyarrow))} pyarrow, ${times(faster(large[prefix], large.adbc))} ADBC)` : ''),
    `${fmt(mibs(large.pyarrow), 0)} MiB/s`,
    `${fmt(mibs(large.adbc), 0)} MiB/s`,
    '',
    `≥ 1.2x pyarrow: ${verdict(faster(large.orvane, large.pyarrow) >= 1.2)}`,
  );
  const c = calls.concurrent;
  for (const part of [c, calls.concurrentSqlite].filter(Boolean)) {
    const rate = part.results.orvane.rate.median / part.results.pyarrow.rate.median;
    const cell = (prefix) => {
      const side = part.results[prefix];
      if (!side) return '';
      // The same side with a tenth of the clients: about the same rate means
      // the server, not the client, sets it.
      const few = part.results[`${prefix}Few`];
      const fewText = few
        ? `; with ${few.clients} client${few.clients === 1 ? '' : 's'} ${fmt(few.rate.median, 0)}, ${times(few.rate.median / side.rate.median)} the rate with ${side.clients}`
        : '';
      return `${fmt(side.rate.median, 0)} queries/s (${times(side.rate.median / part.results.pyarrow.rate.median)} pyarrow${fewText})`;
    };
    push(
      `${part.queries.toLocaleString('en')} concurrent tiny queries, ${part.clients} clients, ${part.server} (\`${part.sql}\`)`,
      cell,
      `${fmt(part.results.pyarrow.rate.median, 0)} queries/s`,
      '',
      '',
      `≥ 1.4x pyarrow: ${verdict(rate >= 1.4)}`,
    );
  }
  for (const [part, label] of [[calls.sequential, 'tiny query, sequential, p50'],
    [calls.prepared, 'prepared query, 3 parameters, p50']]) {
    const { orvane, pyarrow, adbc } = part.results;
    const ratio = orvane.p50.median / pyarrow.p50.median;
    push(
      label,
      (prefix) => {
        const side = part.results[prefix];
        return side ? `${fmt(side.p50.median)} ms (${times(side.p50.median / pyarrow.p50.median)} pyarrow's, ${times(side.p50.median / adbc.p50.median)} ADBC's)` : '';
      },
      `${fmt(pyarrow.p50.median)} ms`,
      `${fmt(adbc.p50.median)} ms`,
      '',
      `≤ 1.0x pyarrow's: ${verdict(ratio <= 1.0)}`,
    );
  }
  if (calls.reuse) {
    const { statement, oneShot } = calls.reuse.results;
    const speedup = oneShot.p50.median / statement.p50.median;
    rows.push([
      'one statement prepared once, a run, p50',
      `${fmt(statement.p50.median)} ms (${times(speedup)} as fast as preparedQuery's ${fmt(oneShot.p50.median)} ms)`,
      '', '', '', `≥ 1.5x: ${verdict(speedup >= 1.5)}`,
    ]);
  }
  const loops = [
    ['bulk, without `total_bytes`', (prefix) => b[`${prefix}:-1`] && b[`${prefix}:-1`].loopP99],
    ['bulk, with `total_bytes`', (prefix) => b[`${prefix}:exact`] && b[`${prefix}:exact`].loopP99],
    ['concurrent', (prefix) => c.results[prefix] && c.results[prefix].loopP99],
    ['concurrent, Arrow Go SQLite server', (prefix) => calls.concurrentSqlite?.results[prefix]?.loopP99],
  ].filter(([, pick]) => pick('orvane'));
  for (const [label, pick] of loops) {
    push(`event-loop delay p99, ${label}`,
      (prefix) => { const s = pick(prefix); return s ? `${fmt(s.median, 1)} ms (${fmt(s.min, 1)}..${fmt(s.max, 1)})` : ''; },
      '', '', '', `< 5 ms: ${verdict(pick('orvane').median < 5)}`);
  }
  for (const [total, label] of [['-1', 'without `total_bytes`'], ['exact', 'with `total_bytes`']]) {
    const side = b[`orvane:${total}`];
    if (!side || !side.freeing) continue;
    push(`freeing a ${bulk.size.replace(/^([\d.]+)\s*/, '$1 ')} result on the JavaScript thread, ${label}`,
      (prefix) => {
        const f = b[`${prefix}:${total}`] && b[`${prefix}:${total}`].freeing;
        return f ? `${fmt(f.median * 1e3, 1)} ms (${fmt(f.min * 1e3, 1)}..${fmt(f.max * 1e3, 1)})` : '';
      }, '', '', '',
      `an event-loop stall when V8 collects the Buffer (< 5 ms: ${verdict(side.freeing.median * 1e3 < 5)})`);
  }
  const d = log.results.dropped;
  push('logging cost of a dropped event', (prefix) => (prefix === 'orvane' ? `${fmt(d.ours.median)} ns (${times(d.ratio.median)} a bare level branch)` : ''),
    '', '', '', `< 5 ns: ${verdict(d.ours.max < 5)}`);
  return rows;
}

function bulkDetails(bulk) {
  const rows = Object.values(bulk.results).map((r) => [
    r.name,
    `${fmt(r.bytes / MiB, 1)} MiB`,
    sec(r.steady),
    `${fmt(r.bytes / MiB / r.steady.median, 0)} MiB/s`,
    sec(r.first),
    r.peakRatio ? `${fmt(r.peak.median / MiB, 0)} MiB (${times(r.peakRatio.median)}; ${fmt(r.peakRatio.min)}..${fmt(r.peakRatio.max)})` : '',
    r.loopP99 ? `${fmt(r.loopP99.median, 1)} ms (${fmt(r.loopP99.min, 1)}..${fmt(r.loopP99.max, 1)})` : '',
    r.freeing ? `${fmt(r.freeing.median * 1e3, 1)} ms (${fmt(r.freeing.min * 1e3, 1)}..${fmt(r.freeing.max * 1e3, 1)})` : '',
  ]);
  const runs = Object.values(bulk.results).map((r) =>
    `${r.name}: ${r.runs.map((list) => list.map((s) => fmt(s, 3)).join(' ')).join(' | ')}`);
  return [
    `Query \`${bulk.base}\` with \`;total_bytes=…\`, ${bulk.rounds} rounds, each a new process per side running ` +
      `${bulk.repeat} queries (the first a warm-up, reported apart as "first"), ${bulk.settle} s pause before each ` +
      'process. Peers never read `total_bytes` and run against the `-1` answer. Peak RSS is the process\'s high-water ' +
      'mark after its first query (its baseline included: about 55 MiB for Node, 60 to 100 MiB for Python with pyarrow).',
    '',
    table(['side', 'result', 'steady median (spread)', 'throughput', 'first runs', 'peak RSS (/ result; spread)',
      'event-loop delay p99', 'freeing a result (its finalizer)'], rows),
    '',
    'Runs by process (seconds):',
    '',
    '```',
    ...runs,
    '```',
  ].join('\n');
}

function cursorDetails(cursor) {
  const parts = [];
  for (const [title, statement, show] of [
    ['1.5 MiB batches', cursor.large, (r, s) => `${fmt(r.bytes / MiB / s, 0)} MiB/s`],
    ['64-row batches', cursor.tiny, (r, s) => `${fmt((s / r.batches) * 1e6, 1)} µs/batch`],
  ]) {
    const { results } = statement;
    const rows = Object.values(results).map((r) => [
      r.name,
      `${show(r, r.steady.median)} (${show(r, r.steady.max)}..${show(r, r.steady.min)})`,
      show(r, r.first.median),
      r === results.orvane ? '' : times(faster(results.orvane, r)),
    ]);
    parts.push(`${title}: \`${statement.sql}\`, ${results.orvane.batches} batches, ${cursor.rounds} rounds of ` +
      `${cursor.repeat} reads a process (the first a warm-up).`, '',
    table(['side', 'steady median (slowest..fastest)', 'first runs', "orvane's speed over this side's"], rows), '');
  }
  return parts.join('\n');
}

function callsDetails(calls) {
  const parts = [];
  for (const [title, part] of [['Sequential tiny query', calls.sequential], ['Prepared query, 3 parameters', calls.prepared]]) {
    const rows = Object.values(part.results).map((r) => [
      r.name,
      `${fmt(r.p50.median)} ms (${fmt(r.p50.min)}..${fmt(r.p50.max)})`,
      `${fmt(r.p99.median)} ms (${fmt(r.p99.min)}..${fmt(r.p99.max)})`,
      r === part.results.orvane ? '' : times(part.results.orvane.p50.median / r.p50.median),
    ]);
    parts.push(`${title}: \`${part.sql}\`, ${calls.rounds} rounds, ${part.calls} calls a process, the first ` +
      `${part.warmup} dropped; medians of the processes' percentiles (spread).`, '',
    table(['side', 'p50', 'p99', "orvane's p50 over this side's"], rows), '');
  }
  for (const c of [calls.concurrent, calls.concurrentSqlite].filter(Boolean)) {
    const rows = Object.values(c.results).map((r) => [
      r.name,
      `${fmt(r.rate.median, 0)} (${fmt(r.rate.min, 0)}..${fmt(r.rate.max, 0)})`,
      r.loopP99 ? `${fmt(r.loopP99.median, 1)} ms` : '',
    ]);
    parts.push(`Concurrent, the ${c.server}: ${c.queries} × \`${c.sql}\` over ${c.clients} clients, ${calls.rounds} rounds of ` +
      `${c.repeat} sets a process (the first a warm-up).`, '',
      table(['side', 'queries/s (spread)', 'event-loop delay p99'], rows), '');
  }
  return parts.join('\n');
}

function logDetails(log) {
  const rows = Object.values(log.results).map((r) => [
    r.name, `${fmt(r.ours.median)} ns (${fmt(r.ours.min)}..${fmt(r.ours.max)})`, `${fmt(r.peer.median)} ns`,
    times(r.ratio.median),
  ]);
  return [`\`log_bench ${log.scale}\` in ${log.rounds} processes (each the best of 5 rounds of its own).`, '',
    table(['statement', 'ours', 'peer', 'ours / peer'], rows)].join('\n');
}

function resultsMarkdown(m) {
  const load = m.load;
  const loadText = (l) => l.map((v) => v.toFixed(2)).join(', ');
  return [
    '# Benchmark results',
    '',
    `Written by \`${m.command}\` on ${m.finished} (${fmt(m.minutes, 1)} minutes, niceness ${m.niceness}). Tree ${m.commit}; ` +
      `${m.cores} cores (\`nproc\`), ${m.cpu}; Node ${m.node}, pyarrow ${m.versions.pyarrow}, ` +
      `adbc-driver-flightsql ${m.versions.adbc}.`,
    '',
    `Load average (1, 5, 15 min): ${loadText(load.start)} at the start, ${loadText(load.end)} at the end; ` +
      `the 1-minute figure sampled every ${load.everySeconds} s during the run: median ${fmt(load.median)}, ` +
      `${fmt(load.min)}..${fmt(load.max)}. The machine is shared: other engineers' builds and tests run beside it, so ` +
      'only ratios measured in the same run mean anything (see bench/README.md).',
    '',
    'Every client runs in a process of its own; the sides of each comparison take turns in an order that changes ' +
      'from round to round; figures are medians, spreads are the slowest and fastest run (or process). Speed ratios ' +
      "(\"x pyarrow\") are the peer's time over ours: above 1.0x Orvane is faster. Latency ratios (\"x pyarrow's\") " +
      "are Orvane's p50 over the peer's: below 1.0x Orvane is faster.",
    '',
    '## Summary',
    '',
    ...(m.baseline ? [`"Orvane" is this tree; "Orvane before" is the tree at ${m.baseline}, measured in the same run ` +
      '(its sides take turns with the others in every round). The targets are judged on this tree.', ''] : []),
    table(['workload', 'Orvane', ...(m.baseline ? [`Orvane before (${m.baseline})`] : []),
      'pyarrow (read_all + IPC file)', 'ADBC Python (Arrow table)', 'loopback TCP, same bytes', 'target'],
    summaryRows(m)),
    '',
    '## Bulk: `query()`',
    '',
    bulkDetails(m.bulk),
    '',
    '## Cursor: `feedQuery()` + `next()`',
    '',
    cursorDetails(m.cursor),
    '## Tiny calls',
    '',
    callsDetails(m.calls),
    '## Logging',
    '',
    logDetails(m.log),
    '',
  ].join('\n');
}

module.exports = { resultsMarkdown };
