// Browser tests of the dashboard against a built agent:
//   node tests/web/run.mjs path/to/vantiro
// Placeholder until the tests land; it only checks its argument.
import { existsSync } from 'node:fs';

const agent = process.argv[2];
if (!agent || !existsSync(agent)) {
  console.error(`usage: node tests/web/run.mjs path/to/vantiro (got ${agent ?? 'nothing'})`);
  process.exit(2);
}
console.log('web tests: none yet');
