// The ES module entry of the package: the same module object that
// require('orvane') returns (index.js loads the addon once per process),
// with its functions and classes as named exports.
import { createRequire } from 'node:module';

const orvane = createRequire(import.meta.url)('./index.js');

export const {
  createOrvane, packageVersion, parameterRows, Orvane, FeedQuery, PreparedStatement, Transaction, SqlInfo, sqlInfo,
} = orvane;
export default orvane;
