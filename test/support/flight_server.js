'use strict';

// node:test glue for the Flight SQL test server: each test gets its own
// server on a free port, stopped when the test ends, pass or fail.

const { startTestServer } = require('../server');

// Usage: const server = await withTestServer(t, { tls });
// A script that threw or gave an answer that does not encode turns into an
// INTERNAL status, which a client test could mistake for the failure it
// expects; so the test fails afterwards unless `expectScriptErrors` is set.
async function withTestServer(t, { expectScriptErrors = false, ...options } = {}) {
  const server = await startTestServer(options);
  t.after(async () => {
    await server.stop();
    if (!expectScriptErrors && server.errors.length > 0) {
      const messages = server.errors.map((e) => (e && e.message) || String(e)).join('; ');
      throw new Error(`test server script errors: ${messages}`);
    }
  });
  return server;
}

// A promise with its resolve function, for `{ waitFor }` steps.
function gate() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
}

// Makes the script entry `name` (say 'query') wait for the returned gate
// before it answers as it did.
function holdAnswers(server, name) {
  const held = gate();
  const answer = server.script[name];
  server.script[name] = async (record, call) => {
    await held.promise;
    return typeof answer === 'function' ? answer(record, call) : answer;
  };
  return held;
}

module.exports = { withTestServer, gate, holdAnswers, startTestServer };
