// The worklet frame (TavrinProcessor) outside the browser: settings checks,
// "host" messages, the latency gate, meter messages, faults.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { workletScope, pageFunctions } from './support/worklet.mjs';

const RATE = 48000;
const BASE_CODE = 'const B = (' + pageFunctions().tavrinWorkletBase + ')();';

// A frame with a small processor of its own: a gain by setting, a latency and
// a run that can be told to misbehave.
function make({ latency = 0, report = null, rate = RATE, clock = true } = {}) {
  const w = workletScope(rate, BASE_CODE, { clock });
  const B = w.B;
  const calls = [];
  class Probe extends B.TavrinProcessor {
    constructor() {
      super({
        drive: { min: 0, max: 36, def: 12 },
        model: { options: ['tape', 'fold'], def: 'tape' },
        auto: { bool: true, def: true },
      });
      this.bad = null;
    }
    start() { calls.push('start'); }
    reset() { calls.push('reset'); }
    latencyFor() { return typeof latency === 'function' ? latency() : latency; }
    report() { return report; }
    run(L, R, n) {
      if (this.bad === 'throw') throw new Error('run broke');
      for (let i = 0; i < n; i++) {
        L[i] *= 2;
        R[i] *= 2;
      }
      if (this.bad === 'nan') L[10] = NaN;
    }
  }
  const p = new Probe();
  const node = {
    p, calls, posted: p.port.posted,
    send: (data) => p.port.onmessage({ data }),
    meters: () => p.port.posted.filter((m) => m.type === 'meter'),
    faults: () => p.port.posted.filter((m) => m.type === 'fault'),
  };
  return node;
}

// One block of n samples; returns the two output channels.
function block(node, n = 128, fill = (i) => 0.25 + 0.001 * i, { mono = false, outChannels = 2 } = {}) {
  const L = new Float32Array(n).map((_, i) => fill(i));
  const R = new Float32Array(n).map((_, i) => -fill(i));
  const outs = Array.from({ length: outChannels }, () => new Float32Array(n));
  assert.equal(node.p.process([mono ? [L] : [L, R]], [outs]), true);
  return outs;
}

test('a new frame is at rest: what it runs while being made leaves nothing behind, and calls only start', () => {
  const node = make({ latency: 85 });
  const p = node.p;
  assert.deepEqual(node.calls, ['start']);
  assert.deepEqual(node.posted, []);
  assert.ok(!p.dry[0].some(Boolean) && !p.dry[1].some(Boolean), 'the dry rings are empty');
  assert.deepEqual(
    [p.dpos, p.peak, p.count, p.mix, p.gain, p.byp, p.gate, p.lat, p.wait, p.started, p.busyMs, p.spanMs, p.load,
      p.ready],
    [0, [0, 0], 0, 1, 1, 0, 1, 0, 0, false, 0, 0, 0, false]);
  assert.deepEqual(p.p, { mix: 100, out: 0, bypass: false, drive: 12, model: 'tape', auto: true });
  assert.deepEqual(p.host, { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 });
});

test('settings: numbers limited, bad values kept, unknown choices ignored, switches on only for true', () => {
  const node = make();
  assert.deepEqual(node.p.p, { mix: 100, out: 0, bypass: false, drive: 12, model: 'tape', auto: true });
  for (const [state, want] of [
    [{ drive: 500, model: 'fold', auto: true, bypass: true }, { drive: 36, model: 'fold', auto: true, bypass: true }],
    [{ drive: 'abc', model: 'iron', auto: 1 }, { drive: 36, model: 'fold', auto: false, bypass: false }],
    [{ drive: -Infinity, model: 'tape', auto: true, mix: 150, out: -100 }, { drive: 0, model: 'tape', mix: 100, out: -48 }],
    [{ drive: NaN, out: 48.5 }, { drive: 0, out: 48, auto: false }],
  ]) {
    node.send({ type: 'state', state });
    for (const k in want) assert.equal(node.p.p[k], want[k], `${JSON.stringify(state)}: ${k}`);
  }
  // A state that is not an object changes nothing; nor does a message that is not one.
  const before = { ...node.p.p };
  node.send({ type: 'state', state: 'drive=3' });
  node.send('state');
  node.send(null);
  assert.deepEqual(node.p.p, before);
});

test('the first state snaps mix, output and bypass; later ones glide', () => {
  const node = make();
  node.send({ type: 'state', state: { mix: 50, out: -6, bypass: true } });
  assert.deepEqual([node.p.mix, node.p.gain, node.p.byp, node.p.ready], [0.5, Math.pow(10, -6 / 20), 1, true]);
  node.send({ type: 'state', state: { mix: 100, out: 0, bypass: false } });
  assert.deepEqual([node.p.mix, node.p.byp], [0.5, 1]);
  block(node);
  assert.ok(node.p.mix > 0.5 && node.p.mix < 1 && node.p.byp > 0 && node.p.byp < 1);
});

test('host messages change only what they carry, and only with usable values', () => {
  const node = make();
  const h = node.p.host;
  assert.deepEqual(h, { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 });
  for (const [msg, want] of [
    [{ bpm: 90, playing: true, ppq: 4 }, { bpm: 90, hasBpm: true, playing: true, hasPosition: true, ppq: 4 }],
    [{ bpm: 2500, playing: 'yes', ppq: Infinity }, { bpm: 90, hasBpm: true, playing: true, hasPosition: true, ppq: 4 }],
    [{ bpm: 1 }, { bpm: 90, hasBpm: true }],
    [{ bpm: null }, { bpm: 90, hasBpm: false }],
    [{ ppq: null }, { ppq: 4, hasPosition: false }],
    [{ playing: false, ppq: '8' }, { playing: false, ppq: 4, hasPosition: false }],
  ]) {
    node.send({ type: 'host', ...msg });
    for (const k in want) assert.equal(h[k], want[k], `${JSON.stringify(msg)}: ${k}`);
  }
  // While playing with a position the song moves on by each block.
  node.send({ type: 'host', bpm: 120, playing: true, ppq: 0 });
  block(node, 480);
  assert.equal(h.ppq, 480 / RATE * 120 / 60);
});

test('other message types go to the processor\'s message hook; an error there is a fault', () => {
  const node = make();
  const got = [];
  node.p.message = (d) => {
    got.push(d.type);
    if (d.type === 'boom') throw new Error('hook broke');
  };
  node.send({ type: 'custom' });
  node.send({ type: 'boom' });
  assert.deepEqual(got, ['custom', 'boom']);
  assert.deepEqual(node.faults(), [{ type: 'fault', message: 'hook broke' }]);
});

test('latency: rounded, 0 for what is not a number, limited to the ring', () => {
  for (const [asked, got] of [[85.4, 85], [85.5, 86], [NaN, 0], ['85', 0], [-5, 0], [200000, 126976]]) {
    const node = make({ latency: asked });
    node.send({ type: 'state', state: {} });
    block(node);
    assert.equal(node.p.lat, got, `latencyFor ${asked}`);
  }
});

test('the first block takes its latency at once; a later change fades out, waits and fades in', () => {
  let want = 85;
  const node = make({ latency: () => want });
  node.send({ type: 'state', state: {} });
  const first = block(node, 128, () => 0.5);
  // The gate stays open, the dry path starts from silence.
  assert.deepEqual([node.p.lat, node.p.gate, node.calls.filter((c) => c === 'reset').length], [85, 1, 1]);
  assert.equal(first[0][0], 1);
  want = 40;
  const gates = [];
  for (let k = 0; k < 6; k++) {
    block(node);
    gates.push(Math.round(node.p.gate * 1000) / 1000);
  }
  // 128 / 480 per block down, the switch on the block that starts at 0, then
  // 40 samples of wait before the fade-in.
  assert.deepEqual(gates, [0.733, 0.467, 0.2, 0, 0, 0.267]);
  assert.equal(node.p.lat, 40);
});

test('no meter message before the first state; then one every fourth block of 128, span 512', () => {
  const node = make();
  for (let k = 0; k < 8; k++) block(node);
  assert.deepEqual(node.meters(), []);
  assert.equal(node.p.count, 0);
  node.send({ type: 'state', state: {} });
  for (let k = 0; k < 8; k++) {
    block(node);
    assert.equal(node.meters().length, Math.floor((k + 1) / 4), `block ${k}`);
  }
  const m = node.meters()[0];
  assert.deepEqual(Object.keys(m), ['type', 'inPk', 'outPk', 'latency', 'load', 'overruns', 'span']);
  assert.equal(m.span, 512);
  assert.equal(m.inPk, Math.fround(0.25 + 0.001 * 127));
  assert.equal(m.outPk, 2 * Math.fround(0.25 + 0.001 * 127));
  // Blocks of 300 post once 512 or more have passed.
  const other = make();
  other.send({ type: 'state', state: {} });
  block(other, 300);
  block(other, 300);
  assert.equal(other.meters()[0].span, 600);
});

test('a report member replaces the frame\'s own', () => {
  const node = make({ report: { latency: 999, heat: 3 } });
  node.send({ type: 'state', state: {} });
  for (let k = 0; k < 4; k++) block(node);
  assert.deepEqual([node.meters()[0].latency, node.meters()[0].heat], [999, 3]);
});

test('an output that is not a number: silence on both sides there, a fault, a reset, emptied rings', () => {
  const node = make({ latency: 3 });
  node.send({ type: 'state', state: {} });
  block(node);
  node.p.bad = 'nan';
  const resets = node.calls.length;
  const [l, r] = block(node);
  assert.deepEqual([l[10], r[10]], [0, 0]);
  assert.ok(l[9] !== 0 && l[11] !== 0 && r[11] !== 0);
  assert.deepEqual(node.faults(), [{ type: 'fault', message: 'output was not a number' }]);
  assert.equal(node.calls.length, resets + 1);
  assert.equal(node.p.dry[0].some(Boolean) || node.p.dry[1].some(Boolean), false);
  // Only the first three faults are posted.
  for (let k = 0; k < 4; k++) block(node);
  assert.equal(node.p.faults, 5);
  assert.equal(node.faults().length, 3);
});

test('a run that throws passes the cleaned input through, unaligned, and posts the error', () => {
  const node = make({ latency: 50 });
  node.send({ type: 'state', state: {} });
  block(node);
  node.p.bad = 'throw';
  const fill = (i) => (i === 3 ? NaN : i === 4 ? 1e-30 : i === 5 ? 1000 : 0.1 * i);
  const [l, r] = block(node, 128, fill);
  assert.deepEqual([l[2], l[3], l[4], l[5], r[5]], [Math.fround(0.2), 0, 0, 64, -64]);
  assert.deepEqual(node.faults(), [{ type: 'fault', message: 'run broke' }]);
  // A fault restores smoothed values that are not finite.
  node.p.mix = NaN;
  node.p.fault('x');
  assert.equal(node.p.mix, 1);
});

test('one channel in: the right is a copy of the left; one channel out: the left result only', () => {
  const node = make();
  node.send({ type: 'state', state: {} });
  const [l, r] = block(node, 128, (i) => 0.01 * i, { mono: true });
  assert.deepEqual(Array.from(l), Array.from(r));
  const [only] = block(node, 128, (i) => 0.01 * i, { outChannels: 1 });
  assert.equal(only[5], 2 * Math.fround(0.05));
  // No output channel at all: nothing happens, and the node stays alive.
  assert.equal(node.p.process([[]], [[]]), true);
  // An input of the wrong length counts as silence.
  const out = [new Float32Array(128), new Float32Array(128)];
  node.p.process([[new Float32Array(64).fill(0.5), new Float32Array(64).fill(0.5)]], [out]);
  assert.equal(out[0].some(Boolean), false);
});

test('the load is measured when the scope has a clock and stays 0 without one', () => {
  const node = make({ clock: false });
  node.send({ type: 'state', state: {} });
  for (let k = 0; k < 400; k++) block(node);
  assert.deepEqual([node.p.load, node.p.spanMs], [0, 0]);
  const timed = make();
  for (let k = 0; k < 400; k++) block(timed);
  // Renewed once a second of audio has passed: the sums start again.
  assert.ok(timed.p.spanMs > 0 && timed.p.spanMs < 1000, `span ${timed.p.spanMs}`);
  assert.ok(timed.p.load >= 0 && Number.isFinite(timed.p.load));
});
