'use strict';

// The exported surface and the bridge's synchronous rules, none of which
// need a server.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const orvane = require('..');
const { createOrvane, packageVersion, Orvane, FeedQuery, PreparedStatement, Transaction } = orvane;

const ORVANE_METHODS = ['beginTransaction', 'close', 'closeSession', 'executeUpdate', 'feedQuery', 'getCatalogs',
  'getCrossReference', 'getDbSchemas', 'getExportedKeys', 'getImportedKeys', 'getPrimaryKeys', 'getSessionOptions',
  'getSqlInfo', 'getTableTypes', 'getTables', 'getXdbcTypeInfo', 'prepare', 'preparedFeedQuery', 'preparedQuery', 'query',
  'setSessionOptions'];
const NATIVE_EXPORTS = ['FeedQuery', 'Orvane', 'PreparedStatement', 'Transaction', 'createOrvane', 'packageVersion',
  'parameterRows'];
const EXPORTS = [...NATIVE_EXPORTS, 'SqlInfo', 'sqlInfo'].sort();

describe('exports', () => {
  test('are the native module\'s three functions and four classes, and the SqlInfo table and its reader', () => {
    assert.deepEqual(Object.keys(orvane).sort(), EXPORTS);
    const native = require(path.join(__dirname, '..', 'build', 'Release', 'orvane.node'));
    assert.deepEqual(Object.keys(native).sort(), NATIVE_EXPORTS);
    assert.equal(typeof orvane.SqlInfo, 'object');
    assert.ok(Object.isFrozen(orvane.SqlInfo));
    const { SqlInfo, ...functions } = orvane;
    for (const [name, value] of Object.entries(functions)) {
      assert.equal(typeof value, 'function');
      assert.equal(value.name, name);
    }
  });

  test('packageVersion answers at once and ignores its arguments', () => {
    assert.equal(packageVersion(), '0.1.0');
    assert.equal(packageVersion(1, 2), '0.1.0');
  });

  test('the shared object exports only the registration entry', () => {
    const addon = path.join(__dirname, '..', 'build', 'Release', 'orvane.node');
    const out = execFileSync('nm', ['-D', '--defined-only', addon], { encoding: 'utf8' });
    const symbols = out.trim().split('\n').map((line) => line.trim().split(/\s+/).pop());
    assert.deepEqual(symbols, ['napi_register_module_v1']);
  });
});

describe('classes', () => {
  for (const Class of [Orvane, FeedQuery, PreparedStatement, Transaction]) {
    test(`new ${Class.name}() is refused with a plain Error`, () => {
      assert.throws(() => new Class(), (error) => {
        assert.equal(error.constructor, Error);
        assert.equal(error.message, 'Class contains no `constructor`, can not new it!');
        assert.equal('code' in error, false);
        return true;
      });
    });
  }

  test('methods live on the prototype as writable, enumerable, configurable functions', () => {
    const getters = { PreparedStatement: ['datasetSchema', 'parameterSchema'], Transaction: ['transactionId'] };
    for (const [Class, names] of [[Orvane, ORVANE_METHODS], [FeedQuery, ['close', 'next']],
      [PreparedStatement, ['close', 'executeUpdate', 'feedQuery', 'query']],
      [Transaction, ['commit', 'executeUpdate', 'feedQuery', 'prepare', 'query', 'rollback']]]) {
      if (getters[Class.name]) {
        assert.deepEqual(Object.keys(Class.prototype).sort(), [...names, ...getters[Class.name]].sort());
        for (const name of getters[Class.name]) {
          const d = Object.getOwnPropertyDescriptor(Class.prototype, name);
          assert.equal(typeof d.get, 'function', name);
          assert.deepEqual([d.set, d.enumerable, d.configurable], [undefined, true, true], name);
        }
      } else {
        assert.deepEqual(Object.keys(Class.prototype).sort(), names);
      }
      for (const name of names) {
        const d = Object.getOwnPropertyDescriptor(Class.prototype, name);
        assert.equal(typeof d.value, 'function', name);
        assert.equal(d.value.name, name);
        assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
      }
      assert.deepEqual(Object.keys(Class), [], 'no static properties');
      // `await using` support: a method keyed by the symbol, not enumerable.
      const dispose = Object.getOwnPropertyDescriptor(Class.prototype, Symbol.asyncDispose);
      assert.equal(typeof dispose.value, 'function', `${Class.name}[Symbol.asyncDispose]`);
      assert.deepEqual([dispose.writable, dispose.enumerable, dispose.configurable], [true, false, true]);
    }
  });
});

describe('receivers', () => {
  const cases = [
    ['Orvane.query on a plain object', () => Orvane.prototype.query.call({}, 'select 1'), 'Orvane'],
    ['Orvane.getCatalogs on a plain object', () => Orvane.prototype.getCatalogs.call({}), 'Orvane'],
    ['Orvane.query on an object made from its prototype',
      () => Orvane.prototype.query.call(Object.create(Orvane.prototype), 'x'), 'Orvane'],
    ['FeedQuery.next on a plain object', () => FeedQuery.prototype.next.call({}), 'FeedQuery'],
    ['FeedQuery.next on a function', () => FeedQuery.prototype.next.call(() => {}), 'FeedQuery'],
  ];
  for (const [name, call, className] of cases) {
    test(`${name} throws the unwrap error`, () => {
      assert.throws(call, {
        message: `Failed to unwrap exclusive reference of \`${className}\` type from napi value`,
        code: 'InvalidArg',
      });
    });
  }

  test('primitive and missing receivers are refused by the same unwrap check', () => {
    for (const receiver of [undefined, null, 7, 'text', Symbol('s'), 10n]) {
      assert.throws(() => Orvane.prototype.query.call(receiver, 'x'), {
        message: 'Failed to unwrap exclusive reference of `Orvane` type from napi value',
        code: 'InvalidArg',
      }, String(receiver?.toString?.() ?? receiver));
    }
  });
});

describe('argument conversion', () => {
  test('a throwing getter propagates its own exception unchanged', () => {
    const boom = new RangeError('from the getter');
    const options = { get headers() { throw boom; } };
    assert.throws(() => createOrvane(options), (error) => error === boom);
    const tables = { tls: false, get catalog() { throw boom; } };
    assert.throws(() => Orvane.prototype.getTables.call({}, tables), { code: 'InvalidArg' },
      'the receiver is checked before the options are read');
  });

  test('a bridged call with bad arguments returns no Promise', () => {
    let result;
    assert.throws(() => { result = createOrvane(42); }, { message: 'Missing field `headers`' });
    assert.equal(result, undefined);
  });
});

describe('worker threads', () => {
  test('a Worker loads the module while the main thread has it, and ending it leaves the main thread working', async () => {
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      const orvane = require(${JSON.stringify(path.join(__dirname, '..'))});
      const rejection = orvane.createOrvane({ headers: [], tls: false, host: 'bad host' })
        .then(() => 'resolved', (e) => e.code);
      rejection.then((code) => parentPort.postMessage({
        keys: Object.keys(orvane).sort(),
        version: orvane.packageVersion(),
        code,
      }));
    `, { eval: true });
    const message = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    assert.deepEqual(message.keys, EXPORTS);
    assert.equal(message.version, '0.1.0');
    assert.equal(message.code, 'GenericFailure', 'the worker reached the shared runtime');
    await worker.terminate();

    // The runtime outlived the worker's clean-up: routines still settle here.
    await assert.rejects(createOrvane({ headers: [], tls: false, host: 'bad host' }), { code: 'GenericFailure' });
  });
});
