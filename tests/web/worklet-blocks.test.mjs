// The worklet's building blocks (tavrinWorkletBase), outside the browser:
// value checks, filters, the half-band kernels and oversamplers with their
// delays, the antiderivative step, curves and tables, the song phase, the
// Fourier transform and the short-time frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { base } from './support/worklet.mjs';

const B = base(48000);
const close = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} against ${b}`);

test('tavrinWorkletBase returns the frame and every building block', () => {
  assert.deepEqual(Object.keys(B).sort(), [
    'ADAA_LATENCY', 'Adaa', 'DLEN', 'OS_LATENCY', 'OS_MORE_LATENCY', 'Oversampler', 'OversamplerMore', 'SongPhase',
    'Spectral', 'TavrinProcessor', 'antiderivative', 'biquad', 'clean', 'curves', 'fft', 'filt', 'flush', 'num',
    'tiny',
  ]);
  assert.deepEqual([B.DLEN, B.OS_LATENCY, B.OS_MORE_LATENCY, B.ADAA_LATENCY], [131072, 80, 3, 1]);
});

test('clean, num and tiny', () => {
  for (const [v, want] of [['5', 0], [NaN, 0], [1e-21, 0], [-1e-21, 0], [Infinity, 64], [-Infinity, -64], [-100, -64],
    [undefined, 0], [null, 0], [0.5, 0.5], [1e-20, 1e-20]]) {
    assert.equal(B.clean(v), want, `clean(${v})`);
  }
  assert.equal(B.num('5', 0, 10, 3), 3);
  assert.equal(B.num(12, 0, 10, 3), 10);
  assert.equal(B.num(-1, 0, 10, 3), 0);
  assert.equal(B.num(NaN, 0, 10, 3), 3);
  assert.equal(B.num(7, 0, 10, 3), 7);
  assert.equal(B.tiny(1e-21), true);
  assert.equal(B.tiny(1e-20), false);
});

test('biquad: the native low-pass, its clamps, the high shelf for any other type, a flat peak at 0 dB', () => {
  const lp = B.biquad('lowpass', 1000, 0.7071067811865476, 48000);
  // qv::fx::biquad (Lowpass, 1000, 1/sqrt 2, 48000, 0)
  const native = [0.003916126660547383, 0.007832253321094766, 0.003916126660547383, -1.815341082704568,
    0.8310055893467576];
  lp.forEach((c, i) => close(c, native[i], 1e-15, `b[${i}]`));
  assert.deepEqual(B.biquad('highpass', 1, 0.7, 48000), B.biquad('highpass', 5, 0.7, 48000));
  assert.deepEqual(B.biquad('lowpass', 30000, 0.7, 48000), B.biquad('lowpass', 21600, 0.7, 48000));
  assert.deepEqual(B.biquad('lowpass', 800, 0.01, 48000), B.biquad('lowpass', 800, 0.05, 48000));
  assert.deepEqual(B.biquad('whatever', 3000, 0.7, 48000, 6), B.biquad('highshelf', 3000, 0.7, 48000, 6));
  const peak = B.biquad('peak', 2000, 1, 48000, 0);
  close(peak[0], 1, 1e-15, 'peak b0');
  close(peak[1], peak[3], 1e-15, 'peak b1 = a1');
  close(peak[2], peak[4], 1e-15, 'peak b2 = a2');
  // The shelf at 0 dB is flat too.
  const shelf = B.biquad('highshelf', 3000, 0.7, 48000, 0);
  close(shelf[0], 1, 1e-12, 'shelf b0');
  // Every type gives five finite numbers.
  for (const type of ['lowpass', 'highpass', 'bandpass', 'notch', 'allpass', 'peak', 'lowshelf', 'highshelf']) {
    const c = B.biquad(type, 1000, 0.7, 44100, 3);
    assert.equal(c.length, 5);
    assert.ok(c.every(Number.isFinite), type);
  }
});

test('filt runs transposed direct form II; flush clears bad and tiny memories', () => {
  const c = [0.5, 0.25, 0.125, -0.5, 0.25];
  const z = [0, 0];
  const y = [1, 0, 0, 0].map((x) => B.filt(c, z, x));
  // h0 = b0, h1 = b1 - a1 h0, h2 = b2 - a1 h1 - a2 h0, h3 = -a1 h2 - a2 h1
  const h0 = 0.5, h1 = 0.25 + 0.5 * h0, h2 = 0.125 + 0.5 * h1 - 0.25 * h0, h3 = 0.5 * h2 - 0.25 * h1;
  assert.deepEqual(y, [h0, h1, h2, h3]);
  const m = [NaN, 1e-25, 0.5, Infinity, -1e-21, -2];
  B.flush(m);
  assert.deepEqual(m, [0, 0, 0.5, 0, 0, -2]);
});

// The odd-phase outputs of a 2x stage fed one impulse are twice its kernel:
// c[D - 1] ... c[0], then c[0] ... c[D - 1].
function kernelOf(stageStep, D) {
  const odd = [];
  for (let i = 0; i < 2 * D; i++) stageStep(i === 0 ? 1 : 0, (v, ph) => {
    if (ph % 2 === 1) odd.push(v / 2);
    return v;
  });
  return odd.slice(D);
}

test('the three half-band kernels have the native values', () => {
  const os = new B.Oversampler();
  const inner = new B.Oversampler();
  const more = new B.OversamplerMore();
  const cases = [
    // the 143-tap kernel, read through the 4x chain's third call: the outer stage's odd samples
    ['143-tap', 36, 0.318003943, -1.89891233e-6, (() => {
      const v = [];
      for (let i = 0; i < 4 + 72; i++) os.step(i === 0 ? 1 : 0, (x, ph) => {
        if (ph === 2) v.push(x / 2);
        return x;
      });
      return v.slice(4 + 36);
    })()],
    // the 31-tap kernel, through the chain's inner stage on its own
    ['31-tap', 8, 0.310631695, -7.66156094e-6, kernelOf((v, fn) => inner.twice(v, fn, 0), 8)],
    ['23-tap', 6, 0.305841469, -3.46799336e-5, kernelOf((v, fn) => more.step(v, fn), 6)],
  ];
  for (const [name, D, first, last, c] of cases) {
    assert.equal(c.length, D, name);
    close(c[0], first, 5e-10, `${name} c[0]`);
    close(c[D - 1] / last, 1, 1e-8, `${name} c[D - 1]`);
    close(c.reduce((a, b) => a + b, 0), 0.25, 1e-15, `${name} sum`);
    for (let t = 0; t < D; t++) assert.equal(Math.sign(c[t]), t % 2 ? -1 : 1, `${name} sign of c[${t}]`);
  }
});

test('an impulse comes out 80 samples later through the 4x chain, 83 with one more doubling', () => {
  for (const [name, fn, delay] of [
    ['4x', (v) => v, 80],
    ['8x', ((m) => (v) => m.step(v, (u) => u))(new B.OversamplerMore()), 83],
  ]) {
    const os = new B.Oversampler();
    const out = [];
    for (let i = 0; i < 200; i++) out.push(os.step(i === 0 ? 1 : 0, fn));
    const at = out.reduce((best, v, i) => (Math.abs(v) > Math.abs(out[best]) ? i : best), 0);
    assert.equal(at, delay, name);
    close(out.reduce((a, b) => a + b, 0), 1, 1e-9, `${name} gain at DC`);
  }
  // The phases of the calls within one input sample.
  const os = new B.Oversampler();
  const phases = [];
  os.step(0, (v, ph) => (phases.push(ph), v));
  assert.deepEqual(phases, [0, 1, 2, 3]);
  // reset empties the rings and the counters.
  for (let i = 0; i < 10; i++) os.step(1, (v) => v);
  os.reset();
  assert.deepEqual([os.i, os.j, os.x.some(Boolean), os.w.some(Boolean), os.bx.some(Boolean), os.bw.some(Boolean)],
    [0, 0, false, false, false, false]);
});

// A seeded signal, with runs of equal values so that the antiderivative
// step takes its near-equal rule too.
function signal(n, seed = 9) {
  let s = seed;
  const x = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    x[i] = i % 17 < 3 && i > 0 ? x[i - 1] : 2.5 * Math.sin(i * 0.21) + (s / 4294967296 - 0.5);
  }
  return x;
}

// A curve with a memory, applied in order: sample by sample through fn or
// over an array, it must meet the same values in the same order.
const curve = () => {
  let m = 0;
  return (v) => (m = Math.tanh(1.7 * v) + 0.3 * m);
};

test('the block forms compute what the per-sample steps compute, bit for bit', () => {
  // Odd lengths reach the single-output tails; the counters start just short
  // of their wrap at 65536.
  const lengths = [128, 1, 7, 64, 3, 128];
  const total = lengths.reduce((a, b) => a + b, 0);
  const x = signal(total);
  const chains = [
    ['4x', 0], ['8x', 1], ['16x', 2],
  ];
  for (const [name, depth] of chains) {
    const make = () => {
      const c = { os: new B.Oversampler(), more: [new B.OversamplerMore(), new B.OversamplerMore()], f: curve() };
      c.os.i = 65530;
      c.os.j = 65533;
      c.more[0].i = 65531;
      c.more[1].i = 65529;
      return c;
    };
    const a = make(), b = make();
    const fnAt = (d) => (d === depth ? a.f : (v) => a.more[d].step(v, fnAt(d + 1)));
    const stepped = [], blocked = [];
    let at = 0;
    for (const n of lengths) {
      for (let k = 0; k < n; k++) stepped.push(a.os.step(x[at + k], fnAt(0)));
      const src = x.subarray(at, at + n), mid = new Float64Array(2 * n), out = new Float64Array(n);
      const rates = [new Float64Array(4 * n), new Float64Array(8 * n), new Float64Array(16 * n)];
      b.os.up(src, n, mid, rates[0]);
      for (let d = 0; d < depth; d++) b.more[d].up(rates[d], 4 * n << d, rates[d + 1]);
      const top = rates[depth];
      for (let j = 0; j < top.length; j++) top[j] = b.f(top[j]);
      for (let d = depth - 1; d >= 0; d--) b.more[d].down(rates[d + 1], 4 * n << d, rates[d]);
      b.os.down(rates[0], n, mid, out);
      blocked.push(...out);
      at += n;
    }
    assert.deepEqual(blocked, stepped, name);
    for (const k of ['i', 'j', 'x', 'w', 'bx', 'bw']) assert.deepEqual(b.os[k], a.os[k], `${name}: os.${k}`);
    for (let d = 0; d < 2; d++) for (const k of ['i', 'x', 'w']) assert.deepEqual(b.more[d][k], a.more[d][k], `${name}: more ${d} ${k}`);
  }

  // The antiderivative step with its correction.
  for (const name of ['tanh', 'tube', 'fold']) {
    const a = new B.Adaa(B.curves[name].f, B.curves[name].F), b = new B.Adaa(B.curves[name].f, B.curves[name].F);
    const y = signal(300, 4);
    const want = Array.from(y, (v) => a.flat(v));
    b.flatBlock(y.subarray(0, 5), 5);
    b.flatBlock(y.subarray(5), 295);
    assert.deepEqual(Array.from(y), want, `flatBlock ${name}`);
    assert.deepEqual([b.x1, b.F1, b.zi, b.z], [a.x1, a.F1, a.zi, a.z], `flatBlock ${name}: its memory`);
  }
});

test('the antiderivative step: the near-equal rule, a constant, the first output after a clear', () => {
  const mid = [], quo = [];
  const f = (x) => (mid.push(x), Math.tanh(x));
  const F = (x) => (quo.push(x), B.curves.tanh.F(x));
  const a = new B.Adaa(f, F);
  a.step(0);
  mid.length = 0;
  a.step(0.00001); // |d| <= 1e-5: the curve at the midpoint
  assert.deepEqual(mid, [0.000005]);
  a.reset();
  a.step(0);
  mid.length = 0;
  const y = a.step(0.0000101); // beyond: the quotient
  assert.deepEqual(mid, []);
  close(y, (B.curves.tanh.F(0.0000101) - B.curves.tanh.F(0)) / 0.0000101, 1e-15, 'quotient');

  // Eight equal quotients in: the corrected step returns the curve there.
  const c = new B.Adaa(B.curves.tube.f, B.curves.tube.F);
  let out = 0;
  for (let i = 0; i < 12; i++) out = c.flat(0.7);
  close(out, B.curves.tube.f(0.7), 1e-12, 'flat of a constant');
  // The first output after a clear is the last tap times the first quotient.
  c.reset();
  const q = (B.curves.tube.F(0.3) - B.curves.tube.F(0)) / 0.3;
  const taps = [0.7368669226425726, -0.30801216332569653, 0.08130957840902053, -0.010165467411389073];
  const g = 1 / (2 * taps.reduce((s, t) => s + t, 0));
  close(c.flat(0.3), taps[3] * g * q, 1e-16, 'first output');
  // changed seeds the stored antiderivative at the current point.
  c.x1 = 0.5;
  c.changed();
  assert.equal(c.F1, B.curves.tube.F(0.5));
});

test('curves: slope 1 at 0; the native antiderivative values', () => {
  for (const [name, { f, F }] of Object.entries(B.curves)) {
    close((f(1e-6) - f(-1e-6)) / 2e-6, 1, 1e-6, `${name} slope`);
    // F is an antiderivative of f.
    for (const x of [-2.5, -0.4, 0.3, 1.7]) close((F(x + 1e-5) - F(x - 1e-5)) / 2e-5, f(x), 1e-6, `${name} F' at ${x}`);
  }
  const { tube, fold, tanh } = B.curves;
  assert.equal(tube.F(0), 1);
  close(tube.F(-1e-300), 1, 1e-15, 'tube F(0) from below');
  close(tube.F(-1), 1.4133656558, 1e-10, 'tube F(-1)');
  close(tube.F(1), 1.3678794412, 1e-10, 'tube F(1)');
  close(fold.F(0), -0.4052847346, 1e-10, 'fold F(0)');
  assert.ok(Number.isFinite(tanh.F(1e6)) && Number.isFinite(tanh.F(-1e6)));
});

test('antiderivative of the Diode curve over the default grid matches the native table', () => {
  const diode = (x) => x / Math.sqrt(Math.sqrt(1 + x * x * x * x));
  const F = B.antiderivative(diode);
  close(F(1), 0.4687448754, 1e-9, 'F(1)');
  close(F(-1), 0.4687448754, 1e-9, 'F(-1)');
  close(F(100), 99.4009296641, 1e-9, 'F(100), beyond the table');
  close(F(0), 0, 1e-15, 'F(0)');
  // A grid that does not hold 0 subtracts nothing.
  const G = B.antiderivative((x) => x, 1, 3, 8);
  close(G(1), 0, 1e-15, 'G(lo)');
  close(G(3), 4, 1e-12, 'G(hi)');
});

test('SongPhase locks to the song, runs free otherwise', () => {
  const s = new B.SongPhase();
  const host = { bpm: 120, playing: true, hasPosition: true, ppq: 6 };
  assert.equal(s.block(host, 4, 1, 128, 48000), 0.5);
  close(s.inc, 120 / 60 / 4 / 48000, 1e-18, 'inc while locked');
  // A jump is followed with a 15 ms time constant, not stepped.
  const p = s.block({ ...host, ppq: 7 }, 4, 1, 128, 48000);
  assert.ok(p > 0.5 && p < 0.75, `after a jump ${p}`);
  s.reset();
  assert.equal(s.block(null, 4, 2, 480, 48000), 0);
  close(s.block(null, 4, 2, 480, 48000), 0.02, 1e-12, 'free running at 2 Hz');
});

test('fft: the discrete transform, and back', () => {
  const n = 16;
  const re = new Float64Array(n), im = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    re[i] = Math.sin(i * 1.3) + 0.2 * i;
    im[i] = Math.cos(i * 0.7);
  }
  const r0 = re.slice(), i0 = im.slice();
  B.fft(re, im, false);
  for (const k of [0, 1, 5, 15]) {
    let sr = 0, si = 0;
    for (let t = 0; t < n; t++) {
      const a = -2 * Math.PI * k * t / n;
      sr += r0[t] * Math.cos(a) - i0[t] * Math.sin(a);
      si += r0[t] * Math.sin(a) + i0[t] * Math.cos(a);
    }
    close(re[k], sr, 1e-12, `re[${k}]`);
    close(im[k], si, 1e-12, `im[${k}]`);
  }
  B.fft(re, im, true);
  for (let i = 0; i < n; i++) {
    close(re[i], r0[i], 1e-13, `re ${i}`);
    close(im[i], i0[i], 1e-13, `im ${i}`);
  }
});

test('Spectral with a work that changes nothing returns its input size samples late', () => {
  const sp = new B.Spectral(8);
  const x = [], y = [];
  for (let i = 0; i < 64; i++) {
    x.push(Math.sin(i * 0.9) + 0.1);
    y.push(sp.step(x[i], () => {}, 0));
  }
  for (let i = 16; i < 64; i++) close(y[i], x[i - 8], 1e-12, `sample ${i}`);
  sp.reset();
  assert.equal(sp.step(1, () => {}, 0), 0);
});
