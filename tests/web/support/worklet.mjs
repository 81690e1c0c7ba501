// Runs the preview's worklet code in node: the page files that define it are
// loaded as the page loads them, their functions joined into one module text
// as the saturator face joins them, and that text run in a stand-in for the
// audio-worklet scope (AudioWorkletProcessor with a port, registerProcessor,
// sampleRate, Date).
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { root } from './server.mjs';

const files = [join(root, 'Shared', 'web', 'tavrin-worklet.js'), join(root, 'saturator', 'web', 'sat-dsp.js')];

// The page's globals tavrinWorkletBase, tavrinSatMath and tavrinSatWorklet.
export function pageFunctions() {
  const ctx = vm.createContext({});
  for (const f of files) vm.runInContext(readFileSync(f, 'utf8'), ctx, { filename: f });
  return ctx;
}

// The worklet module of the saturator face.
export function moduleText(g = pageFunctions()) {
  return 'const B = (' + g.tavrinWorkletBase + ')();\n' +
    'const M = (' + g.tavrinSatMath + ')();\n' +
    '(' + g.tavrinSatWorklet + ')(B, M);\n';
}

// A fresh worklet scope at a rate; code defaults to the saturator's module.
// Returns { scope, registered, make (name) }; a made node is
// { proc, posted, send (data), block (inL, inR, outs) }.
export function workletScope(rate, code = null, { clock = true } = {}) {
  const registered = {};
  class AudioWorkletProcessor {
    constructor() {
      const posted = [];
      this.port = { onmessage: null, posted, postMessage: (m) => posted.push(structuredClone(m)) };
    }
  }
  const scope = {
    AudioWorkletProcessor,
    registerProcessor: (name, cls) => { registered[name] = cls; },
    sampleRate: rate,
    Date: clock ? Date : undefined,
  };
  // A function in this realm rather than a vm context: globals such as Math
  // are slow to reach through a context's global object.
  const names = Object.keys(scope);
  const run = new Function(...names, '"use strict";\n' + (code === null ? moduleText() : code) +
    '\nreturn typeof B === "undefined" ? null : B;');
  const B = run(...names.map((k) => scope[k]));
  const make = (name, ...args) => {
    const proc = new registered[name](...args);
    return {
      proc,
      posted: proc.port.posted,
      send: (data) => proc.port.onmessage({ data }),
      // One render quantum: inputs and outputs as the browser hands them over.
      block: (inputs, outputs) => proc.process(inputs, outputs),
    };
  };
  return { scope, registered, make, B };
}

// The building blocks, for unit tests: what tavrinWorkletBase returns, made in
// a worklet scope at the rate given.
export function base(rate = 48000) {
  return workletScope(rate, 'const B = (' + pageFunctions().tavrinWorkletBase + ')();').B;
}
