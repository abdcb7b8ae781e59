'use strict';

// One side of bench/guest/run.js in a process of its own (its environment
// holds the switches being compared): runs one workload against the pyarrow
// benchmark server and prints, as JSON, the wall time and the CPU time of
// the whole process (every thread) per operation, for each repetition, and
// the CPU time the module's own threads (named orvane-*) and gRPC's (every
// thread not named by Node or us) used in the idle second after the last one.
//
//   node bench/guest/child.js <port> <cursor|tiny|bulk|bulk_unknown> <repeat>
if (process.env.LOG_FILTER === undefined) process.env.LOG_FILTER = 'warn';

const fs = require('node:fs');
const { createOrvane } = require('../..');

// CPU seconds so far of the threads whose name `select` accepts.
function threadSeconds(select) {
  const ticks = 100;  // USER_HZ
  let total = 0;
  for (const tid of fs.readdirSync('/proc/self/task')) {
    try {
      const stat = fs.readFileSync(`/proc/self/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!select(name)) continue;
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / ticks;  // utime, stime
    } catch {
      // the thread ended meanwhile
    }
  }
  return total;
}

const WORKLOADS = {
  // 64-row batches through next(): the cost of one cursor step.
  cursor: {
    ops: 20000,
    async run(client) {
      const cursor = await client.feedQuery('rows=1280000;batch=64');
      let batches = 0;
      while ((await cursor.next()) !== null) batches += 1;
      return batches;
    },
  },
  // One-row queries one after another: the cost of a tiny call.
  tiny: {
    ops: 300,
    async run(client) {
      for (let i = 0; i < 300; i++) await client.query('rows=1');
      return 300;
    },
  },
  // One large result whose size the server announces (total_bytes).
  bulk: {
    ops: 1,
    async run(client) {
      const result = await client.query('bench:1GiB');
      return result.length > 0 ? 1 : 0;
    },
  },
  // The same without total_bytes, as most servers answer.
  bulk_unknown: {
    ops: 1,
    async run(client) {
      const result = await client.query('bench:1GiB;total_bytes=-1');
      return result.length > 0 ? 1 : 0;
    },
  },
};

async function main() {
  const [port, name, repeat] = process.argv.slice(2);
  const workload = WORKLOADS[name];
  const client = await createOrvane({ host: '127.0.0.1', port: Number(port), tls: false, headers: [] });
  const runs = [];
  for (let i = 0; i < Number(repeat); i++) {
    if (global.gc) global.gc();
    const cpu = process.cpuUsage();
    const began = process.hrtime.bigint();
    const ops = await workload.run(client);
    const wall = Number(process.hrtime.bigint() - began) / 1e9;
    const used = process.cpuUsage(cpu);
    runs.push({ wall: wall / ops, cpu: (used.user + used.system) / 1e6 / ops });
  }
  const ours = (name) => name.startsWith('orvane-');
  const grpc = (name) => !ours(name) && !name.startsWith('node') && !name.startsWith('libuv');
  const before = { ours: threadSeconds(ours), grpc: threadSeconds(grpc) };
  await new Promise((resolve) => { setTimeout(resolve, 1000); });
  const idle = { ours: threadSeconds(ours) - before.ours, grpc: threadSeconds(grpc) - before.grpc };
  process.stdout.write(`${JSON.stringify({ runs, idle })}\n`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
