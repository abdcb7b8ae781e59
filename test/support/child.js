'use strict';

// Runs Node.js in a process of its own, for what one test process cannot
// show: the module's log lines on standard output, a first load of the
// module, objects collected or threads ended while work is open, a process
// that exits. The outcome is the child's exit and output; a child that
// outlives `timeoutMs` is killed and reported as hung. The child inherits
// the environment (so under scripts/sanitize it runs the sanitized module
// too), changed by `env`, where a value of undefined removes the variable.
//
//   const run = await runScript(`require(${JSON.stringify(ROOT)}); ...`, {
//     env: { PORT: server.port },
//     onLine: (line, reply) => { if (line === 'waiting') reply('go'); },
//   });
//   assert.equal(run.code, 0, run.stderr);
//
// `onLine` sees each line the child prints, as it arrives; `reply(text)`
// writes a line to the child's standard input (see READ_LINE).

const { spawn } = require('node:child_process');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');

function environment(changes) {
  const env = { ...process.env };
  for (const [name, value] of Object.entries(changes)) {
    if (value === undefined) delete env[name];
    else env[name] = String(value);
  }
  return env;
}

// The environment of a child that is neither Node nor loads the module (a
// shell script, Python): without the runtime scripts/sanitize preloads into
// the suites, under which bash does not start (TSan's) and a forking Python
// dies.
function foreignEnvironment(changes = {}) {
  return environment({ ...changes, LD_PRELOAD: undefined });
}

function runNode(args, { env = {}, cwd, timeoutMs = 30_000, onLine } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { env: environment(env), cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    let pending = '';
    let hung = false;
    const timer = setTimeout(() => {
      hung = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    const reply = (text) => { if (child.stdin.writable) child.stdin.write(`${text}\n`); };
    child.stdin.on('error', () => {});
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      if (onLine) for (const line of lines) onLine(line, reply);
    });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, hung, stdout, stderr, lines: stdout.split('\n').filter(Boolean) });
    });
  });
}

// `node [args] -e script`.
function runScript(script, { args = [], ...options } = {}) {
  return runNode([...args, '-e', script], options);
}

// Source text for a child script: `const readLine = ...;` whose calls
// resolve with the lines its parent sends with `reply`, one each.
const READ_LINE = `
  const readLine = (() => {
    const lines = [];
    const waiting = [];
    let rest = '';
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (chunk) => {
      const parts = (rest + chunk).split('\\n');
      rest = parts.pop();
      for (const line of parts) (waiting.length ? waiting.shift()(line) : lines.push(line));
    });
    process.stdin.unref();
    return () => {
      process.stdin.ref();
      return new Promise((resolve) => {
        const done = (line) => { if (!waiting.length) process.stdin.unref(); resolve(line); };
        if (lines.length) done(lines.shift()); else waiting.push(done);
      });
    };
  })();`;

module.exports = { runNode, runScript, foreignEnvironment, READ_LINE, ROOT };
