'use strict';

// Start and stop the third-party Flight SQL servers that scripts/peers/install
// puts into .tools/bin, and the pyarrow benchmark peer that bench/peers/setup
// makes runnable. Every server listens on a free port and is reached on
// 127.0.0.1 only. A started server is stopped by stop() (SIGTERM, then
// SIGKILL), by the `after` hook of the test context given as `t`, and, as a
// last resort, when this process exits or dies.
//
//   const { startSqliteServer } = require('../support/peers');
//   const server = await startSqliteServer({ t });
//   createOrvane({ host: server.host, port: server.port });

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { HOST, freePort, acceptsConnections } = require('./ports');
const { settlesWithin, waitUntil } = require('./wait');

const REPO_ROOT = path.resolve(__dirname, '..', '..');
const TOOLS_DIR = process.env.ORVANE_TOOLS_DIR || path.join(REPO_ROOT, '.tools');
const BIN_DIR = path.join(TOOLS_DIR, 'bin');

const VENV_DIR = process.env.ORVANE_VENV || path.join(REPO_ROOT, '.venv');
const BENCH_SERVER_SCRIPT = path.join(REPO_ROOT, 'bench', 'peers', 'flight_server.py');

const BINARIES = {
  sqlite: 'sqlite_flightsql_server',
  integration: 'arrow-flight-integration-server',
  adbc: 'adbc-flightsql-testserver',
};
// The distributed engine of the cluster suite (scripts/peers/install
// --cluster); not among the peers every end-to-end test needs.
const CLUSTER_BINARIES = {
  'ballista-scheduler': 'ballista-scheduler',
  'ballista-executor': 'ballista-executor',
};

// Scenarios of the integration server that a Flight SQL client can drive
// with its own commands; docs/peers.md tells what each one answers.
const INTEGRATION_SCENARIOS = Object.freeze([
  'flight_sql',
  'flight_sql:extension',
  'ordered',
  'expiration_time:do_get',
  'app_metadata_flight_info_endpoint',
  'location:reuse_connection',
  'middleware',
  'auth:basic_proto',
  'poll_flight_info',
  'session_options',
]);

const START_TIMEOUT_MS = 30_000;
const STOP_GRACE_MS = 3_000;
const BIND_ATTEMPTS = 5;
// What a peer prints when another process took its port between freePort()
// and its bind. The Go integration server ignores its listen error and then
// dies asking its listener for the address.
const PORT_TAKEN = /address already in use|arrow\/flight\.\(\*server\)\.Addr\(/i;
const OUTPUT_LIMIT = 256 * 1024;

const running = new Set();
let exitHookInstalled = false;

function binaryPath(kind) {
  return path.join(BIN_DIR, BINARIES[kind] ?? CLUSTER_BINARIES[kind]);
}

// Names of the cluster's binaries that are not installed.
function missingClusterBinaries() {
  return Object.keys(CLUSTER_BINARIES).filter((kind) => !isExecutable(binaryPath(kind)));
}

// Names of the Go peer servers that are not installed.
function missingPeers() {
  return Object.keys(BINARIES)
    .filter((kind) => !isExecutable(binaryPath(kind)))
    .map((kind) => BINARIES[kind]);
}

// True when every Go peer server is installed; tests use it to skip with a
// reason instead of failing on a machine that never ran the install script.
function peersInstalled() {
  return missingPeers().length === 0;
}

function benchPeersInstalled() {
  return isExecutable(path.join(VENV_DIR, 'bin', 'python'));
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// The program and leading arguments that run a peer of the given kind.
function peerCommand(kind) {
  if (kind === 'bench') {
    const python = path.join(VENV_DIR, 'bin', 'python');
    if (!isExecutable(python)) {
      throw new Error(`the benchmark peers' Python environment is missing at ${VENV_DIR}; run bench/peers/setup`);
    }
    return { name: 'bench flight_server.py', file: python, args: [BENCH_SERVER_SCRIPT] };
  }
  const file = binaryPath(kind);
  if (CLUSTER_BINARIES[kind]) {
    if (!isExecutable(file)) throw new Error(`${kind} is not installed at ${file}; run scripts/peers/install --cluster`);
    return { name: kind, file, args: [] };
  }
  if (!isExecutable(file)) {
    throw new Error(`peer server ${BINARIES[kind]} is not installed at ${file}; run scripts/peers/install`);
  }
  return { name: BINARIES[kind], file, args: [] };
}

// With setpriv the kernel kills the server when this process dies, even by
// SIGKILL, where no exit hook of ours would run.
let parentDeathWrapper;
function parentDeathPrefix() {
  if (parentDeathWrapper === undefined) {
    const probe = spawnSync('setpriv', ['--pdeathsig', 'SIGKILL', '--', 'true'], { stdio: 'ignore' });
    parentDeathWrapper = probe.status === 0 ? ['setpriv', '--pdeathsig', 'SIGKILL', '--'] : [];
  }
  return parentDeathWrapper;
}

function installExitHook() {
  if (exitHookInstalled) return;
  exitHookInstalled = true;
  process.on('exit', () => {
    for (const peer of running) {
      try {
        process.kill(peer.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  });
}

class OutputLog {
  constructor() {
    this.chunks = [];
    this.size = 0;
    this.dropped = 0;
    this.listeners = new Set();
  }

  append(chunk) {
    this.chunks.push(chunk);
    this.size += chunk.length;
    while (this.size > OUTPUT_LIMIT && this.chunks.length > 1) {
      const first = this.chunks.shift();
      this.size -= first.length;
      this.dropped += first.length;
    }
    for (const listener of [...this.listeners]) listener();
  }

  // Calls `listener` now and after every chunk; returns its removal.
  watch(listener) {
    this.listeners.add(listener);
    listener();
    return () => this.listeners.delete(listener);
  }

  text() {
    const body = Buffer.concat(this.chunks).toString('utf8');
    return this.dropped ? `(${this.dropped} earlier bytes dropped)\n${body}` : body;
  }
}

function setReferenced(child, referenced) {
  const method = referenced ? 'ref' : 'unref';
  child[method]();
  for (const stream of [child.stdout, child.stderr]) stream?.[method]?.();
}

// Runs one server process until it is ready. `argsForPort(port)` gives its
// command line; `ready` matches the line it prints once it listens, and its
// first group, when present, is the port it reports.
async function launch({ kind, argsForPort, ready, port, env }) {
  const program = peerCommand(kind);
  const binary = program.file;
  const args = [...program.args, ...argsForPort(port)];
  const wrapper = parentDeathPrefix();
  const command = wrapper.length ? wrapper[0] : binary;
  const commandArgs = wrapper.length ? [...wrapper.slice(1), binary, ...args] : args;

  const child = spawn(command, commandArgs, {
    stdio: ['ignore', 'pipe', 'pipe'], cwd: os.tmpdir(), env: { ...process.env, ...env },
  });
  const output = new OutputLog();
  let stdoutText = '';
  child.stdout.on('data', (chunk) => {
    output.append(chunk);
    if (stdoutText.length < 64 * 1024) stdoutText += chunk.toString('utf8');
  });
  child.stderr.on('data', (chunk) => output.append(chunk));

  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  let exitInfo = null;
  exited.then((info) => {
    exitInfo = info;
  });
  const spawnError = new Promise((resolve) => child.once('error', resolve));

  const peer = { pid: child.pid, child, output, exited, args };
  if (child.pid !== undefined) {
    running.add(peer);
    exited.then(() => running.delete(peer));
  }

  const deadline = Date.now() + START_TIMEOUT_MS;
  const failure = (why) => ({ ok: false, why, output: output.text(), exitInfo });
  const notReady = async () => {
    await terminate(peer);
    return failure(`${program.name} was not ready on ${HOST}:${port} within ${START_TIMEOUT_MS} ms`);
  };
  const exitedEarly = () => {
    const how = exitInfo.signal ? `signal ${exitInfo.signal}` : `code ${exitInfo.code}`;
    return failure(`${program.name} exited with ${how} before it was ready`);
  };
  // The ready line, the end of the process or a failed start, whichever
  // comes first.
  const readyLine = new Promise((resolve) => {
    const check = () => {
      const match = ready.exec(stdoutText);
      if (!match) return;
      child.stdout.off('data', check);
      resolve({ match });
    };
    child.stdout.on('data', check);
  });
  let first;
  try {
    first = await settlesWithin(Promise.race([
      readyLine,
      exited.then(() => ({ exited: true })),
      spawnError.then((err) => ({ err })),
    ]), START_TIMEOUT_MS, 'the ready line');
  } catch {
    return notReady();
  }
  if (first.err) return failure(`could not start ${binary}: ${first.err.message}`);
  if (first.exited) return exitedEarly();
  const { match } = first;
  if (match[1] !== undefined && Number(match[1]) !== port) {
    await terminate(peer);
    return failure(`${program.name} reports port ${match[1]}, expected ${port}`);
  }
  // Some servers print the line just before they listen.
  let reachable;
  try {
    reachable = await waitUntil(async () => (exitInfo ? 'exited' : (await acceptsConnections(port)) && 'accepts'),
      Math.max(deadline - Date.now(), 0), 'accepting connections');
  } catch {
    return notReady();
  }
  return reachable === 'exited' ? exitedEarly() : { ok: true, peer };
}

async function terminate(peer) {
  const { child, exited } = peer;
  if (child.exitCode !== null || child.signalCode !== null) return exited;
  setReferenced(child, true);
  child.kill('SIGTERM');
  // The timer must not outlive a quick exit, or it holds this process up.
  const killer = setTimeout(() => child.kill('SIGKILL'), STOP_GRACE_MS);
  const info = await exited;
  clearTimeout(killer);
  return info;
}

async function startPeer({ kind, argsForPort, ready, t, onStop, env }) {
  installExitHook();
  let last;
  for (let attempt = 0; attempt < BIND_ATTEMPTS; attempt++) {
    const port = await freePort();
    const result = await launch({ kind, argsForPort, ready, port, env });
    if (result.ok) return makeHandle(result.peer, port, t, onStop);
    last = result;
    if (!PORT_TAKEN.test(result.output)) break;
  }
  if (onStop) await onStop();
  const error = new Error(`${last.why}\n--- server output ---\n${last.output}`);
  error.serverOutput = last.output;
  throw error;
}

function makeHandle(peer, port, t, onStop) {
  setReferenced(peer.child, false);
  let stopping;
  const handle = {
    host: HOST,
    port,
    address: `${HOST}:${port}`,
    pid: peer.pid,
    args: peer.args,
    // Everything the server printed so far, stdout and stderr interleaved.
    output: () => peer.output.text(),
    // Resolves with the first match of `pattern` in the output, waiting for
    // it to appear: a server writes its log line before it answers, but the
    // line reaches this process on its own schedule.
    waitForOutput(pattern, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        let done = false;
        let unwatch = null;
        let timer;
        const finish = () => {
          done = true;
          clearTimeout(timer);
          unwatch?.();
        };
        unwatch = peer.output.watch(() => {
          const match = done ? null : pattern.exec(peer.output.text());
          if (!match) return;
          finish();
          resolve(match);
        });
        if (done) {
          unwatch();
          return;
        }
        timer = setTimeout(() => {
          finish();
          reject(new Error(`${pattern} did not appear in the output of ${handle.args.join(' ')} within ${timeoutMs} ms`));
        }, timeoutMs);
      });
    },
    // Resolves with { code, signal } once the process has ended.
    exited: peer.exited,
    stop() {
      stopping ??= (async () => {
        const info = await terminate(peer);
        if (onStop) await onStop();
        return info;
      })();
      return stopping;
    },
  };
  if (t) t.after(() => handle.stop());
  return handle;
}

// Apache Arrow Go's SQLite example server, with its in-memory sample database
// (tables intTable and foreignTable). `env` adds to the environment it runs
// in (grpc-go reads some of its settings from there).
function startSqliteServer({ t, env } = {}) {
  return startPeer({
    kind: 'sqlite',
    argsForPort: (port) => ['-host', HOST, '-port', String(port)],
    ready: /^Starting SQLite Flight SQL Server on \S*:(\d+)\b/m,
    t,
    env,
  });
}

// The Arrow Flight integration-test server running one scenario. It binds
// every interface (it has no host flag); tests connect on 127.0.0.1 only.
function startIntegrationServer(scenario, { t } = {}) {
  if (typeof scenario !== 'string' || scenario === '') {
    throw new TypeError('startIntegrationServer needs a scenario name, e.g. "flight_sql" or "ordered"');
  }
  return startPeer({
    kind: 'integration',
    argsForPort: (port) => ['-port', String(port), '-scenario', scenario],
    ready: /^Server listening on localhost:(\d+)\b/m,
    t,
  });
}

// ADBC's Flight SQL test server with its fault-injecting query texts. With
// `tls` it serves a fresh self-signed certificate for 127.0.0.1 and localhost
// and writes it as PEM to `certFile` (a temporary file when not given), so a
// client can trust it; `trustEnv` names that file for gRPC C++ processes.
// With `tokenPrefix` every call needs "authorization: Bearer <prefix>..." or
// Basic credentials user:password.
async function startAdbcTestServer({ tls = false, tokenPrefix, certFile, t } = {}) {
  let ownCertDir;
  if (tls && !certFile) {
    ownCertDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-adbc-cert-'));
    certFile = path.join(ownCertDir, 'server.pem');
  }
  const removeOwnCertDir = ownCertDir
    ? () => fs.rmSync(ownCertDir, { recursive: true, force: true })
    : undefined;
  const handle = await startPeer({
    kind: 'adbc',
    argsForPort: (port) => {
      const args = ['-host', HOST, '-port', String(port)];
      if (tls) args.push('-tls');
      if (tls && certFile) args.push('-cert-file', certFile);
      if (tokenPrefix) args.push('-token-prefix', tokenPrefix);
      return args;
    },
    ready: /^Starting testing Flight SQL Server on \S*:(\d+)\b/m,
    t,
    onStop: removeOwnCertDir,
  });
  handle.tls = tls;
  handle.tokenPrefix = tokenPrefix;
  if (tls) {
    handle.certFile = certFile;
    handle.trustEnv = { GRPC_DEFAULT_SSL_ROOTS_FILE_PATH: certFile };
  }
  return handle;
}

// The pyarrow.flight benchmark peer (bench/peers/flight_server.py): SQL texts
// such as "bench:256MiB;endpoints=4" or "rows=1000;batch=100" describe the
// synthetic table it answers with.
function startBenchFlightServer({ t } = {}) {
  return startPeer({
    kind: 'bench',
    argsForPort: (port) => ['--host', HOST, '--port', String(port)],
    ready: /^(\d+)$/m,
    t,
  });
}

// Stops every server this process started and has not stopped yet.
async function stopAllPeers() {
  await Promise.all([...running].map((peer) => terminate(peer)));
}

module.exports = {
  HOST,
  BIN_DIR,
  VENV_DIR,
  INTEGRATION_SCENARIOS,
  peersInstalled,
  missingPeers,
  benchPeersInstalled,
  freePort,
  startSqliteServer,
  startIntegrationServer,
  startAdbcTestServer,
  startBenchFlightServer,
  stopAllPeers,
  // For the cluster helpers (test/support/cluster.js).
  startPeer,
  missingClusterBinaries,
};
