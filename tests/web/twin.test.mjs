// Twin fidelity: the preview's script engine ("tavrin-sat" on the worklet
// frame) against the native sat::Engine, sample for sample.
//
// The same input (a sine sweep with noise, stereo, float32) goes through both:
// the native engine through tools/twin (sat_twin, built into build/ci by
// scripts/test), the script engine in node through a stand-in worklet scope.
// What is set up so that the comparison is fair:
// - the native frame cuts blocks into chunks of 128 and the script frame takes
//   each render quantum whole: both get blocks of exactly 128 samples;
// - settings change only at block starts: the script gets its "state"
//   message between blocks, the native engine new values with the next block;
// - the first "state" goes in before the first block, so the script frame is
//   ready (and snaps mix, output and bypass) on the block where the native
//   frame takes its first values;
// - the output level stays inside the native range of -24..24 dB (the script
//   frame's own setting spans -48..48);
// - both outputs are 32-bit floats; the script also keeps its wet signal in
//   32-bit block arrays before the mix, which the tolerance of 1e-6 covers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { root } from './support/server.mjs';
import { workletScope } from './support/worklet.mjs';

const TOOL = join(root, 'build', 'ci', 'tools', 'twin', 'sat_twin');
const BLOCK = 128;
const SECONDS = 3;
const TOLERANCE = 1e-6;
const RATES = [44100, 48000, 96000];

// The face's fixed values, as the preview sends them.
const BASE = {
  model: 'tape', drive: 10, bias: 0, tone: 0, lowcut: 20, highcut: 20000, auto: true, mix: 100, out: 0,
  bypass: false,
};

// Each setting: the values from the start, and changes at a time in seconds
// (rounded to a block start). Every number is exact in 32 bits, as the native
// engine holds its values.
const SETTINGS = [
  { name: 'tape, drive 0 dB', s: { drive: 0 } },
  { name: 'tape, drive 14.5 dB (one doubling below 70 kHz)', s: { drive: 14.5 } },
  { name: 'tape, drive 22.5 dB (two doublings below 70 kHz)', s: { drive: 22.5 } },
  { name: 'tape, drive 36 dB', s: { drive: 36 } },
  { name: 'tube, drive 22.5 dB, bias 40 % then -60 %', s: { model: 'tube', drive: 22.5, bias: 40 }, at: [[1, { bias: -60 }]] },
  { name: 'iron, drive 30 dB', s: { model: 'iron', drive: 30 } },
  { name: 'diode, drive 27 dB', s: { model: 'diode', drive: 27 } },
  { name: 'fold, drive 31 dB', s: { model: 'fold', drive: 31 } },
  { name: 'tone +60 % then -100 %', s: { drive: 18, tone: 60 }, at: [[1, { tone: -100 }]] },
  {
    name: 'cuts: low 150 Hz and high 6 kHz, then low 300 Hz and high off',
    s: { drive: 16, lowcut: 150, highcut: 6000 }, at: [[1, { lowcut: 300, highcut: 20000 }]],
  },
  { name: 'mix 40 %, output -6 dB, bypass from 1.5 s', s: { drive: 20, mix: 40, out: -6 }, at: [[1.5, { bypass: true }]] },
  { name: 'auto gain off, drive 18 dB', s: { drive: 18, auto: false } },
  { name: 'flavour change tape to fold mid-signal', s: { drive: 24 }, at: [[1, { model: 'fold' }]] },
  { name: 'drive change 10 dB to 24 dB mid-signal', s: { drive: 10 }, at: [[1, { drive: 24 }]] },
];

// A seeded source, so that every run feeds the same noise.
function noise(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2147483648 - 1;
  };
}

// Interleaved stereo: an exponential sweep from 20 Hz up with noise, the right
// side a sweep a little behind and noise of its own.
function input(rate) {
  const n = Math.round(SECONDS * rate);
  const x = new Float32Array(2 * n);
  const rl = noise(7), rr = noise(11);
  const f0 = 20, f1 = Math.min(20000, 0.45 * rate), k = Math.log(f1 / f0);
  const sweep = (t) => Math.sin(2 * Math.PI * f0 * SECONDS / k * (Math.exp(t / SECONDS * k) - 1));
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    x[2 * i] = 0.6 * sweep(t) + 0.15 * rl();
    x[2 * i + 1] = 0.5 * sweep(Math.max(0, t - 0.1)) + 0.2 * rr();
  }
  return x;
}

const atBlock = (seconds, rate) => Math.round(seconds * rate / BLOCK) * BLOCK;

function nativeArgs(values) {
  return Object.entries(values).map(([k, v]) => `${k}=${typeof v === 'boolean' ? (v ? 1 : 0) : v}`);
}

function renderNative(dir, rate, inFrames, setting) {
  const inPath = join(dir, `in-${rate}.f32`);
  const outPath = join(dir, 'out.f32');
  if (!existsSync(inPath)) writeFileSync(inPath, Buffer.from(inFrames.buffer));
  const args = ['--rate', String(rate), '--block', String(BLOCK), '--in', inPath, '--out', outPath,
    ...nativeArgs({ ...BASE, ...setting.s })];
  for (const [t, change] of setting.at || []) args.push('--at', String(atBlock(t, rate)), ...nativeArgs(change));
  const r = spawnSync(TOOL, args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `sat_twin failed: ${r.stderr}`);
  const b = readFileSync(outPath);
  return new Float32Array(b.buffer, b.byteOffset, b.length / 4);
}

function renderScript(rate, inFrames, setting) {
  const node = workletScope(rate).make('tavrin-sat');
  let state = { ...BASE, ...setting.s };
  node.send({ type: 'state', state });
  const changes = (setting.at || []).map(([t, c]) => [atBlock(t, rate), c]);
  const n = inFrames.length / 2;
  const out = new Float32Array(2 * n);
  const iL = new Float32Array(BLOCK), iR = new Float32Array(BLOCK);
  const oL = new Float32Array(BLOCK), oR = new Float32Array(BLOCK);
  for (let start = 0; start + BLOCK <= n; start += BLOCK) {
    for (const [at, c] of changes) {
      if (at === start) {
        state = { ...state, ...c };
        node.send({ type: 'state', state });
      }
    }
    for (let i = 0; i < BLOCK; i++) {
      iL[i] = inFrames[2 * (start + i)];
      iR[i] = inFrames[2 * (start + i) + 1];
    }
    node.block([[iL, iR]], [[oL, oR]]);
    for (let i = 0; i < BLOCK; i++) {
      out[2 * (start + i)] = oL[i];
      out[2 * (start + i) + 1] = oR[i];
    }
  }
  const faults = node.posted.filter((m) => m.type === 'fault');
  assert.deepEqual(faults, [], 'the script engine posted faults');
  return { out, frames: Math.floor(n / BLOCK) * BLOCK };
}

test('the script engine computes what the native engine computes, within 1e-6', { timeout: 600000 }, (t) => {
  assert.ok(existsSync(TOOL), `the native render tool is missing: build it first (scripts/test builds ${TOOL})`);
  const dir = mkdtempSync(join(tmpdir(), 'twin-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const report = [];
  let worst = 0;
  for (const rate of RATES) {
    const x = input(rate);
    for (const setting of SETTINGS) {
      const native = renderNative(dir, rate, x, setting);
      const { out, frames } = renderScript(rate, x, setting);
      let diff = 0, at = 0, peak = 0;
      for (let i = 0; i < 2 * frames; i++) {
        const d = Math.abs(native[i] - out[i]);
        if (!(d <= diff)) {
          diff = d;
          at = i;
        }
        peak = Math.max(peak, Math.abs(native[i]));
      }
      // A silent engine would agree with anything: the output must carry signal.
      assert.ok(peak > 0.05, `${setting.name} at ${rate} Hz: native output is nearly silent (${peak})`);
      worst = Math.max(worst, diff);
      report.push({ rate, name: setting.name, diff, frame: at >> 1, channel: at & 1 });
    }
  }
  for (const r of report) {
    console.log(`twin ${String(r.rate).padStart(6)} Hz  ${r.diff.toExponential(2)}  ${r.name}`);
  }
  console.log(`twin largest difference overall: ${worst.toExponential(2)}`);
  for (const r of report) {
    assert.ok(r.diff <= TOLERANCE,
      `${r.name} at ${r.rate} Hz: difference ${r.diff} at frame ${r.frame}, channel ${r.channel}`);
  }
});
