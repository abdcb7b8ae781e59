'use strict';

const os = require('node:os');
const path = require('node:path');

// The compiled module. gRPC, OpenSSL and c-ares are linked into it with
// every symbol hidden, so Node's exported copies of OpenSSL and c-ares never
// stand in for them. protobuf, re2 and abseil come as shared copies in
// build/Release/lib, which look their symbols up at load time, and Node
// exports zlib, which protobuf calls: with RTLD_DEEPBIND the module and
// everything it loads search their own libraries first, so those calls
// reach the bundled zlib, not Node's (ARCHITECTURE.md, "Loading next to
// Node's own libraries").
const file = path.join(__dirname, 'build', 'Release', 'orvane.node');
const loaded = { exports: {} };
const { RTLD_NOW, RTLD_DEEPBIND } = os.constants.dlopen;
process.dlopen(loaded, file, RTLD_NOW | (RTLD_DEEPBIND ?? 0));

const {
  createOrvane, packageVersion, parameterRows, Orvane, FeedQuery, PreparedStatement, Transaction,
} = loaded.exports;

// Methods keyed by symbols are defined here, not natively; they are not
// enumerable, so the prototypes' enumerable keys stay the native methods.
function defineHidden(prototype, key, value) {
  Object.defineProperty(prototype, key, { value, writable: true, enumerable: false, configurable: true });
}

// `for await (const batch of cursor)` reads the cursor batch by batch with
// `next()` and ends where `next()` resolves with null. Leaving the loop
// early (break, return, a throw in its body) closes the cursor, so its
// streams end at once. A failed next() ends the loop with its error but
// leaves the cursor as next() left it: a new loop goes on with the streams
// that are still open.
defineHidden(FeedQuery.prototype, Symbol.asyncIterator, async function* batches() {
  let failed = false;
  try {
    for (;;) {
      let batch;
      try {
        batch = await this.next();
      } catch (error) {
        failed = true;
        throw error;
      }
      if (batch === null) return;
      yield batch;
    }
  } finally {
    if (!failed) await this.close();
  }
});

// `await using` closes what it holds when the block ends.
for (const Class of [Orvane, FeedQuery, PreparedStatement]) {
  defineHidden(Class.prototype, Symbol.asyncDispose, function asyncDispose() { return this.close(); });
}

// Transaction's [Symbol.asyncDispose] is native: it rolls back a
// transaction still open.

const { SqlInfo, sqlInfo } = require('./sql_info');

module.exports = {
  createOrvane, packageVersion, parameterRows, Orvane, FeedQuery, PreparedStatement, Transaction, SqlInfo, sqlInfo,
};
