'use strict';

// The clients a benchmark compares, each run in a process of its own, and
// the rounds in which they take turns.
//
// A side is { name, program, args }: `program` is 'orvane'
// (bench/support/orvane_client.js), 'pyarrow', 'adbc' or 'loopback' (the
// scripts of bench/peers/) or 'grpc_drain' (bench/native/doget_drain_bench,
// built by `scripts/bootstrap --bench`), `args` its mode and options; an Orvane side
// with a `module` (a checkout whose addon is built) runs that build instead
// of this tree's (`baselineTwins`). Every client prints
// one JSON object whose `modes` hold one report per mode (seconds of each
// run, bytes, peak memory, ...); runSide gives the one report of the mode it
// asked for.

const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');

const { benchPeersInstalled } = require('../../test/support/peers');
const { sleep } = require('./stats');

const ROOT = path.resolve(__dirname, '..', '..');
const VENV = process.env.ORVANE_VENV || path.join(ROOT, '.venv');
const PYTHON = path.join(VENV, 'bin', 'python');
const PEERS = path.join(ROOT, 'bench', 'peers');
const GRPC_DRAIN = path.join(ROOT, 'build', 'bench', 'bench', 'native', 'doget_drain_bench');

const PROGRAMS = {
  orvane: () => [process.execPath, ['--expose-gc', path.join(__dirname, 'orvane_client.js')]],
  pyarrow: () => [PYTHON, [path.join(PEERS, 'pyarrow_client.py')]],
  adbc: () => [PYTHON, [path.join(PEERS, 'adbc_client.py')]],
  loopback: () => [PYTHON, [path.join(PEERS, 'loopback.py')]],
  grpc_drain: () => [GRPC_DRAIN, []],
};

// Whether the native drain client has been built.
const grpcDrainBuilt = () => fs.existsSync(GRPC_DRAIN);

// Installs the Python peers when they are missing (idempotent; quiet when
// nothing is to do).
function ensurePeers() {
  if (!benchPeersInstalled() || !fs.existsSync(path.join(VENV, '.orvane-requirements'))) {
    execFileSync(path.join(PEERS, 'setup'), { stdio: 'inherit' });
  }
}

// Runs one side once: its process, its report of the mode it ran. Options
// every client takes: `port`, `query`, `repeat`.
async function runSide(side, { port, query, repeat }) {
  const [file, lead] = PROGRAMS[side.program]();
  const args = [...lead, '--query', query, '--repeat', String(repeat), ...side.args];
  if (side.program !== 'loopback') args.push('--port', String(port));
  const env = { ...process.env };
  delete env.ORVANE_BENCH_MODULE;
  if (side.module) env.ORVANE_BENCH_MODULE = side.module;
  let stdout;
  try {
    ({ stdout } = await promisify(execFile)(file, args, { cwd: ROOT, env, maxBuffer: 1 << 24 }));
  } catch (error) {
    throw new Error(`${side.name} failed (${path.basename(args[lead.length - 1] || file)} ${args.slice(lead.length).join(' ')}):\n${error.stderr || error.message}`);
  }
  const report = JSON.parse(stdout.trim().split('\n').pop());
  const modes = Object.values(report.modes);
  if (modes.length !== 1) throw new Error(`${side.name}: expected the report of one mode, got ${modes.length}`);
  return modes[0];
}

// The order of the sides in round `round`: rotated by a little over half
// their number each round, so that each side takes another place in each of
// the first rounds, and reversed every other round, so that no side always
// follows the same one.
function orderOf(sides, round) {
  const shift = (round * (Math.floor(sides.length / 2) + 1)) % sides.length;
  const rotated = [...sides.slice(shift), ...sides.slice(0, shift)];
  return round % 2 === 0 ? rotated : rotated.reverse();
}

// Runs `rounds` rounds of every side (a new process each time), waiting
// `settleMs` before each process; gives for each side the list of its
// reports, one per round.
async function alternate(sides, { rounds, settleMs = 0, run, progress }) {
  const reports = new Map(sides.map((side) => [side, []]));
  for (let round = 0; round < rounds; round += 1) {
    for (const side of orderOf(sides, round)) {
      if (settleMs) await sleep(settleMs);
      if (progress) progress(`round ${round + 1}/${rounds}: ${side.name}`);
      reports.get(side).push(await run(side));
    }
  }
  return reports;
}

// For each of our sides, the same side running the module of the checkout
// `baseline` (the tree before a change), keyed `base` in place of `orvane`;
// none without a baseline.
function baselineTwins(sides, baseline) {
  if (!baseline) return [];
  return sides.filter((side) => side.program === 'orvane').map((side) => ({
    ...side,
    name: side.name.replace(/^orvane/, 'orvane (baseline)'),
    key: side.key.replace(/^orvane/, 'base'),
    module: path.resolve(baseline),
  }));
}

module.exports = { ROOT, PYTHON, ensurePeers, runSide, orderOf, alternate, baselineTwins, grpcDrainBuilt };
