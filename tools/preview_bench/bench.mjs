// Throughput of the browser preview's script engine ("tavrin-sat"), run in
// node on the same V8 engine that runs the browser's audio worklet.
//
// First table: the time one second of stereo audio takes, by flavour and
// drive, at one rate (48 kHz unless --rate), once the compiler is warm; the
// fastest of --passes passes of --seconds each. Above 1000 ms the preview
// cannot keep up in real time.
//
// Second table: the first sweep of a session. Per rate, a fresh engine (its
// own isolate, so nothing is compiled yet) is swept from 10 to 36 dB in 20
// steps of two 128-frame blocks each, and its blocks' times are given as
// shares of a block's real-time budget (128 / rate). Above 1 a block comes
// too late and the browser drops out. Over --fresh engines: the slowest block
// of all, the median of each engine's slowest, and the slowest block by its
// median over the engines (what a first use costs every time, where the
// machine's own noise seldom reaches).
//
// The machine's own pace moves these figures: on a shared virtual machine a
// plain 36-tap filter loop, compiled once, can run at one speed for seconds
// and then at one and a half times that, in one process or between two. So
// the table is framed by that loop's time (the fastest of --passes passes,
// before the table and after), to tell the engine's changes from the
// machine's.
//
//   node tools/preview_bench/bench.mjs [--rate 48000] [--seconds 1] [--passes 3] [--fresh 5]
//       [--trace RATE]    every block of one fresh sweep at RATE, in budgets
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import vm from 'node:vm';

const here = fileURLToPath(import.meta.url);
const root = join(dirname(here), '..', '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};

const BLOCK = 128;
const SWEEP = { from: 10, to: 36, steps: 20, blocksPerStep: 2 };
const SWEEP_RATES = [44100, 48000, 96000];

// The page functions, joined as the face joins them.
function moduleText() {
  const page = vm.createContext({});
  for (const f of ['Shared/web/tavrin-worklet.js', 'saturator/web/sat-dsp.js']) {
    vm.runInContext(readFileSync(join(root, f), 'utf8'), page);
  }
  return 'const B = (' + page.tavrinWorkletBase + ')();\nconst M = (' + page.tavrinSatMath + ')();\n(' +
    page.tavrinSatWorklet + ')(B, M);\n';
}

// The module run in a stand-in worklet scope: the processor class it registers.
function module(code, rate) {
  let Cls = null;
  class AudioWorkletProcessor {
    constructor() {
      this.port = { onmessage: null, postMessage() {} };
    }
  }
  new Function('AudioWorkletProcessor', 'registerProcessor', 'sampleRate', 'Date', code)(
    AudioWorkletProcessor, (name, c) => { Cls = c; }, rate, Date);
  return Cls;
}

const processor = (code, rate) => new (module(code, rate))();

const state = (p, s) => p.port.onmessage({ data: { type: 'state', state: { auto: true, ...s } } });

// A stereo test signal that goes on from block to block.
function source() {
  const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK);
  let t = 0;
  return {
    inputs: [[L, R]],
    outputs: [[new Float32Array(BLOCK), new Float32Array(BLOCK)]],
    next() {
      for (let i = 0; i < BLOCK; i++, t++) {
        L[i] = 0.5 * Math.sin(t * 0.031);
        R[i] = 0.5 * Math.sin(t * 0.037);
      }
    },
  };
}

// The reference: 2 million outputs of a 36-tap filter over a ring, ms.
function pace(passes) {
  const x = new Float64Array(128), c = new Float64Array(36).map((_, t) => 1 / (t + 3));
  const fir = (count) => {
    let sum = 0;
    for (let k = 0; k < count; k++) {
      x[k & 127] = Math.sin(k * 0.01);
      let a = 0;
      for (let t = 0; t < 36; t++) a += c[t] * (x[(k - 36 - t) & 127] + x[(k - 35 + t) & 127]);
      sum += a;
    }
    return sum;
  };
  fir(100000);
  let best = Infinity;
  for (let k = 0; k < passes; k++) {
    const t0 = process.hrtime.bigint();
    fir(2000000);
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return best;
}

// The fastest of a few passes: on a shared machine a pass is only ever slowed.
function steady(code, rate, seconds, passes, model, drive) {
  const p = processor(code, rate);
  state(p, { model, drive });
  const s = source();
  const run = (count) => {
    for (let b = 0; b < count; b++) {
      s.next();
      p.process(s.inputs, s.outputs);
    }
  };
  run(Math.round(rate / BLOCK / 2)); // warm up the compiler
  let best = Infinity;
  for (let k = 0; k < passes; k++) {
    const t0 = process.hrtime.bigint();
    run(Math.round(seconds * rate / BLOCK));
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6 / seconds);
  }
  return best;
}

// One fresh engine's first sweep: each block's time over its budget. The
// engine is made inside the measurement, as the browser makes it when the
// preview starts; its construction is timed on its own.
function sweep(code, rate) {
  const budget = BLOCK / rate * 1000;
  const ms = (from) => Number(process.hrtime.bigint() - from) / 1e6;
  const t0 = process.hrtime.bigint();
  const Cls = module(code, rate);
  const t1 = process.hrtime.bigint();
  const p = new Cls();
  const made = { module: ms(t0) - ms(t1), engine: ms(t1) };
  const s = source();
  const blocks = [];
  for (let step = 0; step < SWEEP.steps; step++) {
    const drive = SWEEP.from + (SWEEP.to - SWEEP.from) * step / (SWEEP.steps - 1);
    state(p, { model: 'tape', drive });
    for (let b = 0; b < SWEEP.blocksPerStep; b++) {
      s.next();
      const t2 = process.hrtime.bigint();
      p.process(s.inputs, s.outputs);
      blocks.push({ drive, share: ms(t2) / budget });
    }
  }
  return { made, blocks };
}

function freshSweep(code, rate) {
  return new Promise((resolve, reject) => {
    const w = new Worker(here, { workerData: { code, rate } });
    w.once('message', resolve);
    w.once('error', reject);
  });
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const code = moduleText();
  const rate = arg('--rate', 48000);
  const seconds = arg('--seconds', 1);
  const passes = arg('--passes', 3);
  const fresh = arg('--fresh', 5);
  const trace = arg('--trace', 0);

  if (trace) {
    const { made, blocks } = await freshSweep(code, trace);
    console.log(`tavrin-sat at ${trace} Hz, one fresh engine (module ${made.module.toFixed(1)} ms, engine ` +
      `${made.engine.toFixed(1)} ms), share of the budget per block`);
    blocks.forEach((b, i) => console.log(`block ${String(i).padStart(2)}  ${b.drive.toFixed(1).padStart(4)} dB  ${b.share.toFixed(3)}`));
    return;
  }

  console.log(`tavrin-sat at ${rate} Hz, stereo, blocks of ${BLOCK}: milliseconds per second of audio ` +
    `(the fastest of ${passes} passes of ${seconds} s)`);
  console.log(`machine's pace before: ${pace(passes).toFixed(0)} ms for the reference loop`);
  for (const [model, drive] of [
    ['tape', 10], ['tape', 18], ['tape', 30], ['tube', 20], ['tube', 30], ['iron', 30], ['diode', 20], ['diode', 30],
    ['fold', 25], ['fold', 33],
  ]) {
    const depth = processor(code, rate).depthFor(model, drive);
    const ms = steady(code, rate, seconds, passes, model, drive);
    console.log(`${model.padEnd(6)} ${String(drive).padStart(2)} dB  ${4 << depth}x  ${ms.toFixed(0).padStart(5)} ms`);
  }

  console.log(`machine's pace after: ${pace(passes).toFixed(0)} ms for the reference loop`);

  console.log(`\nfirst sweep of a fresh engine, tape ${SWEEP.from} -> ${SWEEP.to} dB in ${SWEEP.steps} steps of ` +
    `${SWEEP.blocksPerStep} blocks, ${fresh} engines per rate: block times over the block's budget`);
  console.log('  worst: the slowest block of all; median: of each engine\'s slowest; typical: the block whose median');
  console.log('  over the engines is highest, which a first use makes slow every time and the machine\'s noise seldom;');
  console.log('  made: the module run, then the engine built, before the first block (medians)');
  console.log('  rate   budget    worst  median  typical (block, drive)    made: module  engine');
  for (const r of SWEEP_RATES) {
    const runs = [];
    for (let i = 0; i < fresh; i++) runs.push(await freshSweep(code, r));
    const slowest = runs.map(({ blocks }) => Math.max(...blocks.map((b) => b.share)));
    let typical = { share: -1 };
    runs[0].blocks.forEach((b, j) => {
      const share = median(runs.map((x) => x.blocks[j].share));
      if (share > typical.share) typical = { share, j, drive: b.drive };
    });
    console.log(`${String(r).padStart(6)}  ${(BLOCK / r * 1000).toFixed(2)} ms  ${Math.max(...slowest).toFixed(2).padStart(6)}  ` +
      `${median(slowest).toFixed(2).padStart(6)}  ${typical.share.toFixed(2).padStart(6)} ` +
      `(${String(typical.j).padStart(2)}, ${typical.drive.toFixed(1).padStart(4)} dB)  ` +
      `${median(runs.map((x) => x.made.module)).toFixed(0).padStart(12)} ms ` +
      `${median(runs.map((x) => x.made.engine)).toFixed(0).padStart(4)} ms`);
  }
}

if (isMainThread) await main();
else parentPort.postMessage(sweep(workerData.code, workerData.rate));
