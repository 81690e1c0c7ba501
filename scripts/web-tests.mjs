// Runs the page tests (node's test runner; the Playwright ones drive Debian's
// chromium headless) and prints one "WEB-TESTS:" line for the summary.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dir = join(root, 'tests', 'web');
const files = existsSync(dir)
  ? readdirSync(dir).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join(dir, f))
  : [];
if (files.length === 0) {
  console.log('WEB-TESTS: 0 passed of 0');
  process.exit(0);
}
const r = spawnSync(process.execPath, ['--test', '--test-concurrency=1', '--test-reporter=tap', ...files],
  { cwd: root, encoding: 'utf8', maxBuffer: 64 << 20 });
process.stdout.write(r.stdout);
process.stderr.write(r.stderr);
const num = (k) => Number((r.stdout.match(new RegExp(`^# ${k} (\\d+)$`, 'm')) || [0, 0])[1]);
console.log(`WEB-TESTS: ${num('pass')} passed of ${num('tests')}`);
process.exit(r.status === 0 ? 0 : 1);
