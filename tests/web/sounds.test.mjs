// The preview's built-in sounds (Tavrin.sounds) outside the browser, on a
// stand-in audio context whose buffers hold 32-bit channels like the real ones.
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
  for (const f of ['Shared/web/tavrin.js', 'Shared/web/tavrin-audio.js']) {
    vm.runInContext(readFileSync(join(root, f), 'utf8'), win, { filename: f });
  }
  return win;
}

const context = (sampleRate) => ({
  sampleRate,
  createBuffer(channels, length, rate) {
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { numberOfChannels: channels, length, sampleRate: rate, getChannelData: (c) => data[c] };
  },
});

const rms = (d) => Math.sqrt(d.reduce((s, v) => s + v * v, 0) / d.length);
const peak = (buf) => Math.max(...[0, 1].map((c) => buf.getChannelData(c).reduce((m, v) => Math.max(m, Math.abs(v)), 0)));

test('tavrin-audio.js adds preview and sounds to Tavrin and defines nothing else', () => {
  const win = load();
  assert.deepEqual(Object.keys(win).filter((k) => k !== 'window'), ['Tavrin']);
  assert.equal(typeof win.Tavrin.preview, 'function');
  assert.deepEqual(Object.keys(win.Tavrin.sounds), ['pinkNoise', 'drumLoop']);
});

test('pinkNoise: 8 s of two separate channels, each at -18 dB RMS', () => {
  const { pinkNoise } = load().Tavrin.sounds;
  for (const rate of [44100, 48000]) {
    const buf = pinkNoise(context(rate));
    assert.deepEqual([buf.numberOfChannels, buf.length, buf.sampleRate], [2, 8 * rate, rate]);
    for (const c of [0, 1]) {
      const r = rms(buf.getChannelData(c));
      assert.ok(Math.abs(r / Math.pow(10, -18 / 20) - 1) < 1e-6, `channel ${c}: ${20 * Math.log10(r)} dB`);
    }
    assert.notEqual(buf.getChannelData(0)[1000], buf.getChannelData(1)[1000]);
  }
  // Pink, not white: the level below 200 Hz against that below 800 Hz is about
  // 0.85 for equal energy per octave (from the loop's lowest few hertz), 0.5 for white.
  const d = pinkNoise(context(48000)).getChannelData(0);
  const lowpass = (x, a) => { let y = 0; return Array.from(x, (v) => (y += a * (v - y))); };
  const band = (fc) => rms(lowpass(d, 1 - Math.exp(-2 * Math.PI * fc / 48000)));
  const ratio = band(200) / band(800);
  assert.ok(ratio > 0.75 && ratio < 0.95, `level ratio ${ratio}`);
});

test('drumLoop: deterministic, two bars at 104 bpm, peak exactly 0.7', () => {
  const { drumLoop } = load().Tavrin.sounds;
  for (const [rate, length] of [[44100, 203538], [48000, 221538]]) {
    const a = drumLoop(context(rate)), b = drumLoop(context(rate));
    assert.equal(a.length, length, `${rate} Hz`);
    assert.equal(a.length, Math.floor(8 * 60 / 104 * rate + 0.5));
    for (const c of [0, 1]) assert.deepEqual(a.getChannelData(c), b.getChannelData(c), `${rate} Hz, channel ${c}`);
    assert.equal(peak(a), Math.fround(0.7));
    // Panned parts make the sides differ.
    assert.notDeepEqual(a.getChannelData(0), a.getChannelData(1));
  }
  // A loop from a fresh page is the same loop.
  assert.deepEqual(load().Tavrin.sounds.drumLoop(context(48000)).getChannelData(0),
    drumLoop(context(48000)).getChannelData(0));
});
