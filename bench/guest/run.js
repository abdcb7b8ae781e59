'use strict';

// What the module's helper threads buy, measured against their absence in
// the same run: the prefault threads (ORVANE_PREFAULT_THREADS, default half
// the cores up to eight, against 0) on a 1 GiB query whose size the server
// announces. Each
// measurement is a process of its own, the two settings alternating from
// round to round; the first repetition of each process is its warm-up and
// is dropped. Printed: median wall time and CPU time (all threads of the
// process) per operation with their spread, and the ratios "off / on".
//
//   node bench/guest/run.js [--rounds 3] [--repeat 4]
//
// Also an idle check: after its workload each process sleeps a second and
// reports the CPU time its orvane-* threads and gRPC's used meanwhile,
// which must be nothing.
if (process.env.LOG_FILTER === undefined) process.env.LOG_FILTER = 'warn';

const { execFile } = require('node:child_process');
const path = require('node:path');
const { parseArgs, promisify } = require('node:util');
const { startBenchFlightServer, benchPeersInstalled } = require('../../test/support/peers');
const { summary, sleep } = require('../support/stats');

const CHILD = path.join(__dirname, 'child.js');

const EXPERIMENTS = [
  { workload: 'bulk', switch: 'ORVANE_PREFAULT_THREADS', unit: 's', scale: 1, settle: 3000 },
  { workload: 'bulk_unknown', switch: 'ORVANE_PREFAULT_THREADS', unit: 's', scale: 1, settle: 3000 },
];

async function side(port, experiment, on, repeat) {
  const env = { ...process.env };
  if (on) delete env[experiment.switch]; else env[experiment.switch] = '0';
  const { stdout } = await promisify(execFile)(process.execPath, ['--expose-gc', CHILD, String(port),
    experiment.workload, String(repeat)], { env, maxBuffer: 1 << 20 });
  const { runs, idle } = JSON.parse(stdout);
  return { runs: runs.slice(1), idle };
}

function describe(values, scale) {
  const s = summary(values.map((v) => v * scale));
  return `${s.median.toFixed(2)} (${s.min.toFixed(2)}-${s.max.toFixed(2)})`;
}

async function main() {
  const { values: args } = parseArgs({
    options: {
      rounds: { type: 'string', default: '3' },
      repeat: { type: 'string', default: '4' },
    },
  });
  if (!benchPeersInstalled()) throw new Error('the pyarrow benchmark peer is missing: run bench/peers/setup');
  const server = await startBenchFlightServer({});
  try {
    for (const experiment of EXPERIMENTS) {
      const runs = { on: [], off: [] };
      const idle = [];
      for (let round = 0; round < Number(args.rounds); round++) {
        const order = round % 2 === 0 ? ['on', 'off'] : ['off', 'on'];
        for (const setting of order) {
          if (experiment.settle) await sleep(experiment.settle);
          const measured = await side(server.port, experiment, setting === 'on', Number(args.repeat));
          runs[setting].push(...measured.runs);
          idle.push(measured.idle);
        }
      }
      const wall = (s) => summary(runs[s].map((r) => r.wall)).median;
      const cpu = (s) => summary(runs[s].map((r) => r.cpu)).median;
      console.log(`${experiment.workload}: ${experiment.switch} default vs 0, per operation in ${experiment.unit}`);
      for (const setting of ['on', 'off']) {
        console.log(`  ${setting === 'on' ? 'default' : '0      '}  wall ${describe(runs[setting].map((r) => r.wall), experiment.scale)}`
          + `   cpu ${describe(runs[setting].map((r) => r.cpu), experiment.scale)}`);
      }
      console.log(`  ratio 0/default: wall ${(wall('off') / wall('on')).toFixed(2)}x, cpu ${(cpu('off') / cpu('on')).toFixed(2)}x`);
      console.log(`  CPU time in the idle second after the workload: orvane-* threads ${describe(idle.map((i) => i.ours), 1e3)} ms,`
        + ` gRPC's ${describe(idle.map((i) => i.grpc), 1e3)} ms`);
    }
  } finally {
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
