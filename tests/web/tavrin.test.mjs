// The shared helpers of "tavrin.js" that need no browser: formatters and the
// number parser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { root } from './support/server.mjs';

function load() {
  const win = {};
  win.window = win;
  vm.createContext(win);
  vm.runInContext(readFileSync(join(root, 'Shared/web/tavrin.js'), 'utf8'), win);
  return win;
}

test('tavrin.js defines Tavrin and nothing else', () => {
  const win = load();
  assert.deepEqual(Object.keys(win).filter((k) => k !== 'window'), ['Tavrin']);
  assert.deepEqual(Object.keys(win.Tavrin).sort(), ['clamp', 'el', 'fmtDb', 'fmtHz', 'knob', 'parseNum', 'seg']);
});

test('fmtHz', () => {
  const { fmtHz } = load().Tavrin;
  for (const [f, s] of [
    [250, '250 Hz'], [2400, '2.40 kHz'], [12000, '12.0 kHz'], [50, '50.0 Hz'],
    [999.9, '1000 Hz'], [1000, '1.00 kHz'], [9999, '10.00 kHz'], [10000, '10.0 kHz'], [99.94, '99.9 Hz'],
  ]) assert.equal(fmtHz(f), s, `fmtHz(${f})`);
});

test('fmtDb', () => {
  const { fmtDb } = load().Tavrin;
  for (const [args, s] of [
    [[0], '+0.0 dB'], [[-3], '-3.0 dB'], [[1.25, 2], '+1.25 dB'], [[-0.5, 0], '-1 dB'], [[6, 1], '+6.0 dB'],
  ]) assert.equal(fmtDb(...args), s, `fmtDb(${args})`);
});

test('parseNum', () => {
  const { parseNum } = load().Tavrin;
  for (const [t, n] of [
    ['2.4k', 2400], ['250 hz', 250], ['-3.5 dB', -3.5], ['.5k', 500], ['  12 K ', 12000], ['+7', 7],
    ['1.', 1], ['5kHz', 5000],
  ]) assert.equal(parseNum(t), n, `parseNum(${JSON.stringify(t)})`);
  for (const t of ['k', '', 'abc', '-', 'dB 3', '.k']) assert.ok(Number.isNaN(parseNum(t)), `parseNum(${JSON.stringify(t)})`);
});

test('clamp', () => {
  const { clamp } = load().Tavrin;
  assert.equal(clamp(5, 0, 1), 1);
  assert.equal(clamp(-5, 0, 1), 0);
  assert.equal(clamp(0.5, 0, 1), 0.5);
});
