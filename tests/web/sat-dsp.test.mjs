// The script saturation engine outside the browser: its curves and helpers
// (tavrinSatMath) and the processor "tavrin-sat" on the worklet frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageFunctions, workletScope } from './support/worklet.mjs';

const M = pageFunctions().tavrinSatMath();
const IDS = ['tape', 'tube', 'iron', 'diode', 'fold'];
const close = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} against ${b}`);

const sat = (rate) => workletScope(rate).make('tavrin-sat');

test('tavrinSatMath: the flavours in order, the bare curves, slopes, shape and bias', () => {
  assert.deepEqual(Object.keys(M).sort(), ['MODELS', 'biasOf', 'harmonics', 'raw', 'shape', 'slope']);
  assert.deepEqual(Object.keys(M.MODELS), IDS);
  assert.deepEqual(Object.values(M.MODELS).map((m) => m.name), ['Tape', 'Tube', 'Iron', 'Diode', 'Fold']);
  assert.equal(M.raw('tube', -1), -(1 - Math.exp(-0.6)) / 0.6);
  assert.equal(M.raw('nonsense', 0.5), Math.tanh(0.5));
  for (const id of IDS) {
    close(M.slope(id, 0), 1, 1e-4, `${id} slope at 0`); // the central difference's own accuracy
    close(M.shape(id, 1e-4, 8, 0.3), 1e-4, 1e-7, `${id} shape of a small signal`);
    assert.equal(M.raw(id, 0), 0);
  }
  assert.equal(M.biasOf(100), 0.8);
  assert.equal(M.biasOf(-50), -0.4);
  // A clean curve has no harmonics above the first; Tube's unevenness gives a second.
  const h = M.harmonics('tube', 0.9, 4, 0, 3);
  assert.equal(h.length, 3);
  assert.ok(h[1] > -60, `tube's second harmonic ${h[1]} dB`);
  assert.ok(M.harmonics('tape', 0.001, 1, 0, 2)[1] < -100);
});

test('latency and depth by rate, whatever the settings', () => {
  for (const [rate, lat] of [[44100, 85], [48000, 85], [69999, 85], [70000, 84], [96000, 84], [192000, 81]]) {
    const n = sat(rate);
    assert.equal(n.proc.latencyFor(n.proc.p), lat, `${rate} Hz`);
    n.send({ type: 'state', state: { model: 'fold', drive: 36 } });
    assert.equal(n.proc.latencyFor(n.proc.p), lat, `${rate} Hz, fold at 36 dB`);
  }
  const at48 = sat(48000).proc, at96 = sat(96000).proc, at44 = sat(44100).proc, at192 = sat(192000).proc;
  for (const [p, model, drive, depth] of [
    [at48, 'tape', 14, 0], [at48, 'tape', 14.5, 1], [at96, 'tape', 14.5, 0], [at48, 'tape', 22.5, 2],
    [at96, 'tape', 22.5, 1], [at192, 'tape', 36, 0], [at48, 'iron', 36, 0], [at44, 'fold', 31, 2],
  ]) assert.equal(p.depthFor(model, drive), depth, `${model} at ${drive} dB, ${p.fs} Hz`);
  // Pads make every flavour and depth equally late.
  for (const [p, pads] of [[at48, [16, 6, 1, 20]], [at96, [12, 2, null, 16]], [at192, [0, null, null, 4]]]) {
    const v = p.ch[0].v[1];
    [0, 1, 2].forEach((d) => {
      if (pads[d] === null) return;
      p.tune(v, 'tape', d, 0);
      assert.equal(v.pad, pads[d], `${p.fs} Hz depth ${d}`);
    });
    p.tune(v, 'iron', 0, 0);
    assert.equal(v.pad, pads[3], `${p.fs} Hz iron`);
  }
});

test('a new engine is at rest: what it runs while being made leaves nothing behind', () => {
  for (const rate of [44100, 96000]) {
    const n = sat(rate);
    const p = n.proc;
    const zero = (a) => !Array.from(a).some((v) => v !== 0);
    assert.deepEqual(
      [p.k, p.b, p.tone, p.lcf, p.hcf, p.hpw, p.lpw, p.cur, p.fading, p.fadeWait, p.pos, p.primed, p.ag, p.msIn,
        p.msWet, p.heat, p.spos, p.cutLo.on, p.cutHi.on],
      [1, 0, 0, 20, 20000, 0, 0, 0, false, 0, 0, false, 1, 0, 0, 0, 0, false, false], `${rate} Hz: the engine`);
    assert.ok(zero(p.scopeIn) && zero(p.scopeOut), `${rate} Hz: the scope`);
    for (const c of p.ch) {
      assert.deepEqual([...c.hp, ...c.lp, c.tilt, c.dcx, c.dcy], [0, 0, 0, 0, 0, 0, 0], `${rate} Hz: a channel`);
      for (const v of c.v) {
        assert.deepEqual([v.model, v.depth, v.di, v.pre, v.sat, v.de, v.core, v.os.i, v.os.j, v.more.i, v.more2.i],
          ['tape', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], `${rate} Hz: a voice`);
        for (const a of [v.dl, v.os.x, v.os.w, v.os.bx, v.os.bw, v.more.x, v.more.w, v.more2.x, v.more2.w, v.adNow.z]) {
          assert.ok(zero(a), `${rate} Hz: a voice's ring`);
        }
        assert.equal(v.adNow, v.ad.tape);
        assert.deepEqual([v.adNow.x1, v.adNow.F1, v.adNow.zi], [0, 0, 0]);
      }
    }
    // The frame's own: empty dry rings, no level, no message.
    assert.ok(zero(p.dry[0]) && zero(p.dry[1]) && p.dpos === 0);
    assert.deepEqual([p.peak, p.count, p.mix, p.gain, p.byp, p.gate, p.busyMs, p.spanMs, p.started],
      [[0, 0], 0, 1, 1, 0, 1, 0, 0, false]);
    assert.deepEqual(p.p, { mix: 100, out: 0, bypass: false, model: 'tape', drive: 12, bias: 0, tone: 0, lowcut: 20,
      highcut: 20000, auto: true });
    assert.deepEqual(n.posted, []);
  }
});

function run(n, blocks, fill = (i) => 0.5 * Math.sin(i * 0.07)) {
  let t = 0;
  for (let k = 0; k < blocks; k++) {
    const L = new Float32Array(128), R = new Float32Array(128);
    for (let i = 0; i < 128; i++) L[i] = R[i] = fill(t++);
    n.block([[L, R]], [[new Float32Array(128), new Float32Array(128)]]);
  }
}

test('the report copies the rings: two calls without a block between them agree', () => {
  const n = sat(48000);
  n.send({ type: 'state', state: { drive: 20, auto: true } });
  run(n, 10);
  const a = n.proc.report(), b = n.proc.report();
  assert.deepEqual(a, b);
  assert.equal(a.scopeIn.length, 256);
  assert.equal(a.scopePos, (10 * 128) % 256);
  assert.notEqual(a.scopeIn, n.proc.scopeIn);
  assert.ok(a.heat > 0 && a.autoGain > 1);
  // The meter messages carry it.
  const m = n.posted.filter((x) => x.type === 'meter').at(-1);
  assert.deepEqual(Object.keys(m), ['type', 'inPk', 'outPk', 'latency', 'load', 'overruns', 'span', 'heat',
    'autoGain', 'scopeIn', 'scopeOut', 'scopePos']);
  assert.equal(m.latency, 85);
});

test('a flavour change during a crossfade waits for the swap, then starts a second one', () => {
  const n = sat(48000);
  const p = n.proc;
  n.send({ type: 'state', state: { model: 'tape', drive: 10 } });
  run(n, 2);
  n.send({ type: 'state', state: { model: 'tube', drive: 10 } });
  run(n, 1);
  assert.deepEqual([p.fading, p.fadeWait, p.ch[0].v[1 - p.cur].model], [true, 85 + 16 - 128, 'tube']);
  n.send({ type: 'state', state: { model: 'fold', drive: 10 } });
  const seen = [];
  for (let k = 0; k < 6; k++) {
    run(n, 1);
    seen.push([p.ch[0].v[p.cur].model, p.fading, Math.round(p.pos * 1000) / 1000]);
  }
  // 10 ms at 48 kHz is 480 samples: four blocks of fade and the swap; the
  // block after it starts the fade to fold, whose wait ends within that block.
  assert.deepEqual(seen, [
    ['tape', true, 0.267], ['tape', true, 0.533], ['tape', true, 0.8], ['tube', false, 1],
    ['tube', true, 0], ['tube', true, 0.267],
  ]);
  assert.equal(p.ch[0].v[1 - p.cur].model, 'fold');
  assert.equal(p.ch[1].v[1 - p.cur].model, 'fold');
});

test('reset empties the voices at the working point and drops a crossfade', () => {
  const n = sat(48000);
  const p = n.proc;
  n.send({ type: 'state', state: { model: 'diode', drive: 20, bias: 50 } });
  run(n, 3);
  n.send({ type: 'state', state: { model: 'fold', drive: 20, bias: 50 } });
  run(n, 1);
  p.reset();
  assert.deepEqual([p.fading, p.primed, p.ag, p.msIn, p.msWet], [false, false, 1, 0, 0]);
  const v = p.ch[0].v[p.cur];
  assert.deepEqual([v.os.i, v.di, v.pre, v.core, v.adNow.x1], [0, 0, 0, 0, 0.4]);
  assert.equal(v.adNow.F1, v.adNow.F(0.4));
  // The next block takes the wanted flavour at once, without a fade.
  run(n, 1);
  assert.deepEqual([p.ch[0].v[p.cur].model, p.fading], ['fold', false]);
});
