// Throughput of the browser preview's script engine ("tavrin-sat"), run in
// node on the same V8 engine that runs the browser's audio worklet: the time
// one second of stereo audio takes, by flavour and drive, at 48 kHz. Above
// 1000 ms the preview cannot keep up in real time.
//
//   node tools/preview_bench/bench.mjs [--rate 48000] [--seconds 3]
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const rate = arg('--rate', 48000);
const seconds = arg('--seconds', 3);

// The page functions, joined as the face joins them.
const page = vm.createContext({});
for (const f of ['Shared/web/tavrin-worklet.js', 'saturator/web/sat-dsp.js']) {
  vm.runInContext(readFileSync(join(root, f), 'utf8'), page);
}
const code = 'const B = (' + page.tavrinWorkletBase + ')();\nconst M = (' + page.tavrinSatMath + ')();\n(' +
  page.tavrinSatWorklet + ')(B, M);\n';

function processor() {
  let Cls = null;
  class AudioWorkletProcessor {
    constructor() {
      this.port = { onmessage: null, postMessage() {} };
    }
  }
  new Function('AudioWorkletProcessor', 'registerProcessor', 'sampleRate', code)(
    AudioWorkletProcessor, (name, c) => { Cls = c; }, rate);
  return new Cls();
}

function time(model, drive) {
  const p = processor();
  p.port.onmessage({ data: { type: 'state', state: { model, drive, auto: true } } });
  const L = new Float32Array(128), R = new Float32Array(128);
  const outs = [[new Float32Array(128), new Float32Array(128)]];
  const blocks = Math.round(seconds * rate / 128);
  let t = 0;
  const run = (count) => {
    for (let b = 0; b < count; b++) {
      for (let i = 0; i < 128; i++, t++) {
        L[i] = 0.5 * Math.sin(t * 0.031);
        R[i] = 0.5 * Math.sin(t * 0.037);
      }
      p.process([[L, R]], outs);
    }
  };
  run(Math.round(rate / 128 / 2)); // warm up the compiler
  const t0 = process.hrtime.bigint();
  run(blocks);
  return Number(process.hrtime.bigint() - t0) / 1e6 / seconds;
}

console.log(`tavrin-sat at ${rate} Hz, stereo, blocks of 128: milliseconds per second of audio`);
for (const [model, drive] of [
  ['tape', 10], ['tape', 18], ['tape', 30], ['tube', 20], ['tube', 30], ['iron', 30], ['diode', 20], ['diode', 30],
  ['fold', 25], ['fold', 33],
]) {
  const p = processor();
  const depth = p.depthFor(model, drive);
  console.log(`${model.padEnd(6)} ${String(drive).padStart(2)} dB  ${4 << depth}x  ${time(model, drive).toFixed(0).padStart(5)} ms`);
}
