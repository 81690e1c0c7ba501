// The saturation engine once more, as browser script, for the preview's audio
// worklet: the five curves (tavrinSatMath) and the processor "tavrin-sat"
// (tavrinSatWorklet). It computes what the native engine computes, with the
// same constants, voices, crossfades and latency. Both functions are
// self-contained: the page joins their source texts into the worklet module.
// Inside the plug-in they are only defined.

function tavrinSatMath() {
  'use strict';

  const MODELS = {
    tape: { name: 'Tape', note: 'Soft and rounded; the highs give way first.' },
    tube: { name: 'Tube', note: 'One half of the wave bends more than the other: warm second harmonic.' },
    iron: { name: 'Iron', note: 'A transformer core: only the low end is driven.' },
    diode: { name: 'Diode', note: 'Clean until it clips, then firm and bright.' },
    fold: { name: 'Fold', note: 'Past the top the wave folds back on itself: metallic overtones.' },
  };

  // The bare curve: slope 1 at the centre, flattening (or folding) as v grows.
  function raw(model, v) {
    switch (model) {
      case 'tube': return v >= 0 ? 1 - Math.exp(-v) : -(1 - Math.exp(0.6 * v)) / 0.6;
      case 'iron': return v / Math.sqrt(1 + v * v);
      case 'diode': {
        const a2 = v * v;
        return v / Math.sqrt(Math.sqrt(1 + a2 * a2));
      }
      case 'fold': return Math.sin(v * Math.PI / 2) * 2 / Math.PI;
      default: return Math.tanh(v);
    }
  }

  const slope = (model, v) => (raw(model, v + 1e-4) - raw(model, v - 1e-4)) / 2e-4;

  // Drive k into the curve around the working point b, at unity small-signal gain.
  const shape = (model, x, k, b) => (raw(model, k * x + b) - raw(model, b)) / (k * slope(model, b));

  function harmonics(model, peak, k, b, n) {
    const N = 256;
    const y = new Float64Array(N);
    for (let i = 0; i < N; i++) y[i] = shape(model, peak * Math.sin(2 * Math.PI * i / N), k, b);
    const levels = [];
    for (let h = 1; h <= n; h++) {
      let re = 0, im = 0;
      for (let i = 0; i < N; i++) {
        const phi = 2 * Math.PI * i / N;
        re += y[i] * Math.cos(h * phi);
        im += y[i] * Math.sin(h * phi);
      }
      levels.push(20 * Math.log10(2 * Math.hypot(re, im) / N + 1e-9));
    }
    return levels;
  }

  const biasOf = (percent) => percent / 100 * 0.8;

  return { MODELS, raw, slope, shape, harmonics, biasOf };
}

function tavrinSatWorklet(B, M) {
  'use strict';

  const IDS = Object.keys(M.MODELS); // flavour order: the index is the native model number
  const TAPE = IDS.indexOf('tape');
  const IRON = IDS.indexOf('iron');

  const SCOPE = 256;
  const FADE = 0.010;
  const GLIDE = 0.02;
  // Drive thresholds (dB) for one and two doublings beyond 4x; iron never doubles.
  const STEPS = { tape: [14, 22], tube: [16, 28], diode: [14, 26], fold: [22, 30] };
  // Delay of the curve stage beyond the 4x oversampler, base-rate samples, by doublings.
  const OWN = [1, 3.5, 4.75];

  const diodeCurve = (v) => M.raw('diode', v);
  const CURVE = {
    tape: B.curves.tanh,
    tube: B.curves.tube,
    diode: { f: diodeCurve, F: B.antiderivative(diodeCurve) },
    fold: B.curves.fold,
  };

  const IDENTITY = [1, 0, 0, 0, 0];

  const zeroIfBad = (v) => (!Number.isFinite(v) || B.tiny(v) ? 0 : v);

  function newVoice() {
    const ad = {};
    for (const id in CURVE) ad[id] = new B.Adaa(CURVE[id].f, CURVE[id].F);
    return {
      os: new B.Oversampler(), more: new B.OversamplerMore(), more2: new B.OversamplerMore(),
      dl: new Float64Array(32), di: 0, ad, adNow: null, m: TAPE, model: 'tape', depth: 0, pad: 0,
      e0: 1, e1: 0, ea: 0, pre: 0, sat: 0, de: 0, core: 0,
    };
  }

  // The arrays one block of n samples works in: its ramp ((i + 1) / n for
  // sample i), the channels between the stages, the per-sample voice settings
  // and the voices' signal at every rate they run at.
  function newWork(n) {
    const f = (size) => new Float64Array(size);
    const ramp = f(n);
    for (let i = 0; i < n; i++) ramp[i] = (i + 1) / n;
    return {
      n, ramp, cut: [f(n), f(n)], shaped: [f(n), f(n)], other: f(n),
      drive: f(n), bias: f(n), curveA: f(n), slopeA: f(n), curveB: f(n), slopeB: f(n),
      twice: f(2 * n), r4: f(4 * n), r8: f(8 * n), r16: f(16 * n),
    };
  }

  const span = () => ({ from: 0, to: 0 });

  // A cut (low or high): faded in or out by its weight, its coefficients
  // interpolated only while the frequency glides. The coefficients are kept
  // with their frequency, so that a cut at rest designs nothing.
  const newCut = (type) => ({ type, on: false, moving: false, full: false, w0: 0, w1: 0, from: IDENTITY, to: IDENTITY,
    f: NaN });

  function restCut(cut) {
    cut.on = cut.moving = cut.full = false;
    cut.w0 = cut.w1 = 0;
    cut.from = cut.to = IDENTITY;
    cut.f = NaN;
  }

  function setCut(cut, f0, f1, w0, w1, fs) {
    cut.on = w0 > 0 || w1 > 0;
    cut.moving = cut.on && f0 !== f1;
    cut.full = w0 === 1 && w1 === 1;
    cut.w0 = w0;
    cut.w1 = w1;
    if (!cut.on) {
      cut.from = cut.to = IDENTITY;
      cut.f = NaN;
      return;
    }
    const last = cut.to, lastF = cut.f;
    if (f1 !== lastF) {
      cut.to = B.biquad(cut.type, f1, Math.SQRT1_2, fs);
      cut.f = f1;
    }
    if (!cut.moving) cut.from = cut.to;
    else cut.from = f0 === lastF ? last : B.biquad(cut.type, f0, Math.SQRT1_2, fs);
  }

  // A cut frequency glides in octaves.
  function octaves(c0, T, a) {
    let c1 = c0 * Math.pow(T / c0, a);
    if (Math.abs(T / c1 - 1) < 1e-5) c1 = T;
    return c1;
  }

  function runCut(cut, scratch, z, x, t) {
    let c = cut.to;
    if (cut.moving) {
      for (let j = 0; j < 5; j++) scratch[j] = cut.from[j] + (cut.to[j] - cut.from[j]) * t;
      c = scratch;
    }
    const y = B.filt(c, z, x);
    return cut.full ? y : x + (cut.w0 + (cut.w1 - cut.w0) * t) * (y - x);
  }

  // A channel's block through a cut, or a plain copy while it is off.
  function cutBlock(cut, scratch, z, src, dst, ramp, n) {
    if (!cut.on) {
      for (let i = 0; i < n; i++) dst[i] = src[i];
      return;
    }
    for (let i = 0; i < n; i++) dst[i] = runCut(cut, scratch, z, src[i], ramp[i]);
  }

  // The pad ring in front of the curve stage: every flavour and depth equally late.
  function padBlock(v, a, m) {
    const dl = v.dl, pad = v.pad;
    let di = v.di;
    for (let j = 0; j < m; j++) {
      const at = di;
      dl[at] = a[j];
      di = (at + 1) & 31;
      a[j] = dl[(at - pad) & 31];
    }
    v.di = di;
  }

  // The normalised curves at a voice's top rate, in place over m samples of
  // a. Sample j belongs to base sample j >> shift, whose drive and working
  // point it takes (w.drive, w.bias), with the curve's value and slope at
  // that point (curveAt, slopeAt). Tape lifts the highs going in and lowers
  // them coming out, so that they saturate first.
  function tapeCurve(v, a, m, shift, w, curveAt, slopeAt) {
    const e0 = v.e0, e1 = v.e1, ea = v.ea, drive = w.drive, bias = w.bias;
    let pre0 = v.pre;
    for (let j = 0; j < m; j++) {
      const i = j >> shift, x = a[j];
      const pre = e0 * x + pre0;
      pre0 = e1 * x - ea * pre;
      a[j] = drive[i] * pre + bias[i];
    }
    v.pre = pre0;
    v.adNow.flatBlock(a, m);
    let sat0 = v.sat, de = v.de;
    for (let j = 0; j < m; j++) {
      const i = j >> shift;
      const sat = (a[j] - curveAt[i]) / (drive[i] * slopeAt[i]);
      const y = (sat + ea * sat0 - e1 * de) / e0;
      sat0 = sat;
      de = y;
      a[j] = y;
    }
    v.sat = sat0;
    v.de = de;
  }

  // Iron: only the band below 140 Hz reaches the curve, 1.6 times harder.
  function ironCurve(v, a, m, shift, w, curveAt, slopeAt, coreA) {
    const drive = w.drive, bias = w.bias;
    let core = v.core;
    for (let j = 0; j < m; j++) {
      const i = j >> shift, k = drive[i], x = a[j];
      core += coreA * (x - core);
      a[j] = x - core + (M.raw('iron', k * 1.6 * core + bias[i]) - curveAt[i]) / (k * 1.6 * slopeAt[i]);
    }
    v.core = core;
  }

  // The other flavours step their curve sample by sample: the block step
  // stays Tape's alone, and a step that meets one curve only is compiled
  // with that curve inline.
  function plainCurve(v, a, m, shift, w, curveAt, slopeAt) {
    const ad = v.adNow, drive = w.drive, bias = w.bias;
    for (let j = 0; j < m; j++) {
      const i = j >> shift, k = drive[i];
      a[j] = (ad.flat(k * a[j] + bias[i]) - curveAt[i]) / (k * slopeAt[i]);
    }
  }

  // What the warm-up plays: blocks, and the settings that change before
  // them. The face's own flavour through every depth the rate reaches, with
  // crossfades between them, a moving tone, once the working point and the
  // cuts, and last a longer stretch at 4x, light work that lets the step
  // functions run often enough to be compiled.
  const WARM_LAST = 64;
  const WARM_STEPS = [
    [12, { drive: 10.5 }], [12, { drive: 18.5, tone: 40.5 }], [12, { drive: 30.5, tone: -40.5 }],
    [12, { drive: 35.5, tone: 0, bias: 20.5, lowcut: 100.5, highcut: 8000.5 }],
    [WARM_LAST, { drive: 10.5, bias: 0, lowcut: 20, highcut: 20000 }],
  ];

  // The warm-up's test tone, from sample t on. A loop of its own: in the
  // warm-up's body it would make the browser compile the warm-up itself, in
  // the background and done only once the audio runs, for nothing.
  function warmTone(L, R, dryL, dryR, t, n) {
    for (let i = 0; i < n; i++) {
      dryL[i] = L[i] = 0.7 * Math.sin((t + i) * 0.05);
      dryR[i] = R[i] = 0.6 * Math.sin((t + i) * 0.13);
    }
  }

  // The new voice blended into the active one's block y by the crossfade's
  // weight, which goes from w0 to w1 over the block.
  function blendBlock(y, other, w0, w1, ramp, n) {
    for (let i = 0; i < n; i++) y[i] += (w0 + (w1 - w0) * ramp[i]) * (other[i] - y[i]);
  }

  class TavrinSat extends B.TavrinProcessor {
    constructor() {
      super({
        model: { options: IDS, def: 'tape' },
        drive: { min: 0, max: 36, def: 12 },
        bias: { min: -100, max: 100, def: 0 },
        tone: { min: -100, max: 100, def: 0 },
        lowcut: { min: 20, max: 500, def: 20 },
        highcut: { min: 2000, max: 20000, def: 20000 },
        auto: { bool: true, def: true },
      });
    }

    start() {
      const fs = this.fs;
      this.less = fs < 70000 ? 0 : fs < 140000 ? 1 : 2;
      this.extra = Math.ceil(OWN[2 - this.less]);
      // Every flavour is padded to the deepest stage's delay: neither a change
      // of flavour nor of drive moves the latency.
      this.LAT = B.OS_LATENCY + this.extra;
      this.ch = [0, 1].map(() => ({ v: [newVoice(), newVoice()], hp: [0, 0], lp: [0, 0], tilt: 0, dcx: 0, dcy: 0 }));
      this.dcR = Math.exp(-2 * Math.PI * 5 / fs);
      this.tiltK = 1 - Math.exp(-2 * Math.PI * 1000 / fs);
      this.coreA = 1 - Math.exp(-2 * Math.PI * 140 / (4 * fs));
      this.c0 = new Float64Array(5);
      this.c1 = new Float64Array(5);
      this.work = newWork(128);
      this.targets = {
        model: 'tape', depth: 0, lowWanted: false, highWanted: false, drive: 1, bias: 0, tone: 0, lowCutHz: 20,
        highCutHz: 20000, auto: true,
      };
      this.glides = {
        drive: span(), bias: span(), tone: span(), lowCutHz: span(), highCutHz: span(), lowCutWeight: span(),
        highCutWeight: span(),
      };
      this.fade = span();
      this.lows = span();
      this.highs = span();
      this.wetSum = 0;
      this.cutLo = newCut('highpass');
      this.cutHi = newCut('lowpass');
      this.scopeIn = new Float32Array(SCOPE);
      this.scopeOut = new Float32Array(SCOPE);
      this.settle();
      this.warmUp();
      this.settle();
    }

    // The state a start leaves: at rest on the centre, Tape at 4x, nothing
    // gliding or fading, empty voices, filters and rings.
    settle() {
      this.k = 1;
      this.b = 0;
      this.tone = 0;
      this.lcf = 20;
      this.hcf = 20000;
      this.hpw = 0;
      this.lpw = 0;
      this.cur = 0;
      this.fading = false;
      this.fadeWait = 0;
      this.pos = 0;
      this.primed = false;
      this.ag = 1;
      this.msIn = 0;
      this.msWet = 0;
      this.heat = 0;
      restCut(this.cutLo);
      restCut(this.cutHi);
      for (const c of this.ch) {
        for (const v of c.v) this.tune(v, 'tape', 0, 0);
        c.hp[0] = c.hp[1] = 0;
        c.lp[0] = c.lp[1] = 0;
        c.tilt = c.dcx = c.dcy = 0;
      }
      this.scopeIn.fill(0);
      this.scopeOut.fill(0);
      this.spos = 0;
    }

    // A script engine runs slowly until the browser has compiled it for what
    // it meets, and a path it meets for the first time (a deeper stage, a
    // crossfade) throws the compiled code away. So the blocks are first run
    // here, on a test tone and before the audio starts, through every path
    // the preview takes; settle then clears what they left.
    warmUp() {
      const n = this.work.n;
      const L = new Float32Array(n), R = new Float32Array(n), dryL = new Float32Array(n), dryR = new Float32Array(n);
      // Settings laid out as the frame's own.
      const p = Object.assign({}, this.p);
      let t = 0;
      for (const [blocks, step] of WARM_STEPS) {
        Object.assign(p, step);
        for (let b = 0; b < blocks; b++, t += n) {
          warmTone(L, R, dryL, dryR, t, n);
          this.block(L, R, dryL, dryR, n, p);
        }
      }
      // The frame resets the engine on the first block.
      this.reset();
    }

    depthFor(model, drive) {
      const s = STEPS[model];
      if (!s) return 0;
      return Math.max(0, (drive > s[1] ? 2 : drive > s[0] ? 1 : 0) - this.less);
    }

    tune(v, model, depth, b) {
      v.model = model;
      v.m = IDS.indexOf(model);
      v.depth = depth;
      v.pad = Math.round((this.extra - (model === 'iron' ? 0 : OWN[depth])) * 4);
      // First-order shelf of +6 dB above about 3 kHz and its exact inverse.
      const K = Math.tan(Math.PI * 3000 / (this.fs * (4 << depth))), G = 2;
      v.e0 = (G + K) / (1 + K);
      v.e1 = (K - G) / (1 + K);
      v.ea = (K - 1) / (1 + K);
      v.adNow = v.ad[model] || null;
      this.clear(v, b);
    }

    // Silence after a clear gives no step: the antiderivative rests at b.
    clear(v, b) {
      v.os.reset();
      v.more.reset();
      v.more2.reset();
      v.dl.fill(0);
      v.di = 0;
      v.pre = v.sat = v.de = v.core = 0;
      if (v.adNow) {
        v.adNow.reset();
        v.adNow.x1 = b;
        v.adNow.changed();
      }
    }

    reset() {
      for (const c of this.ch) {
        for (const v of c.v) this.clear(v, this.b);
        c.hp[0] = c.hp[1] = 0;
        c.lp[0] = c.lp[1] = 0;
        c.tilt = c.dcx = c.dcy = 0;
      }
      this.msIn = 0;
      this.msWet = 0;
      this.ag = 1;
      this.fading = false;
      this.primed = false;
    }

    latencyFor() {
      return this.LAT;
    }

    report() {
      return {
        heat: this.heat, autoGain: this.ag, scopeIn: this.scopeIn.slice(), scopeOut: this.scopeOut.slice(),
        scopePos: this.spos,
      };
    }

    run(L, R, n) {
      this.block(L, R, this.dryL, this.dryR, n, this.p);
    }

    // One block in place, with the settings p and the untouched input dryL,
    // dryR aligned with it.
    block(L, R, dryL, dryR, n, p) {
      if (this.work.n !== n) this.work = newWork(n);
      const want = this.readTargets(p);
      if (!this.primed) this.snapTo(want);
      this.startCrossfadeIfWanted(want);
      this.advanceCrossfade(n);
      this.glideTowards(want, n);
      this.runChain(L, R, n);
      this.endCrossfadeIfDone();
      this.followPowers(dryL, dryR, n);
      this.applyAutoGain(L, R, n, want.auto);
      this.heat = this.powersValid() ? Math.max(0, 10 * Math.log10(this.msIn / this.msWet)) : 0;
      this.publishScope(dryL, L, n);
    }

    readTargets(p) {
      const t = this.targets;
      t.model = p.model;
      t.depth = this.depthFor(p.model, p.drive);
      t.lowWanted = p.lowcut > 20.5;
      t.highWanted = p.highcut < 19900;
      t.drive = Math.pow(10, p.drive / 20);
      t.bias = M.biasOf(p.bias);
      t.tone = p.tone;
      t.lowCutHz = p.lowcut;
      t.highCutHz = p.highcut;
      t.auto = p.auto === true;
      return t;
    }

    // The first block after a start or reset snaps to the targets.
    snapTo(t) {
      this.primed = true;
      this.fading = false;
      this.k = t.drive;
      this.b = t.bias;
      this.tone = t.tone;
      this.lcf = t.lowCutHz;
      this.hcf = t.highCutHz;
      this.hpw = t.lowWanted ? 1 : 0;
      this.lpw = t.highWanted ? 1 : 0;
      for (const c of this.ch) this.tune(c.v[this.cur], t.model, t.depth, this.b);
    }

    // A new flavour or depth starts a crossfade; one that comes during a
    // crossfade is taken up after the swap.
    startCrossfadeIfWanted(t) {
      if (this.fading) return;
      const now = this.ch[0].v[this.cur];
      if (t.model === now.model && t.depth === now.depth) return;
      this.fading = true;
      this.fadeWait = this.LAT + 16;
      this.pos = 0;
      for (const c of this.ch) this.tune(c.v[1 - this.cur], t.model, t.depth, this.b);
    }

    // The new voice runs unheard until its filters are full.
    advanceCrossfade(n) {
      const f = this.fade;
      f.from = f.to = 0;
      if (!this.fading) return;
      if (this.fadeWait > 0) {
        this.fadeWait -= n;
        return;
      }
      f.from = this.pos;
      f.to = Math.min(1, f.from + n / (this.fs * FADE));
      this.pos = f.to;
    }

    // Drive, bias, tone and the cut frequencies glide over about 20 ms; the
    // cuts fade in or out linearly over 20 ms.
    glideTowards(t, n) {
      const g = this.glides, fs = this.fs;
      const a = 1 - Math.exp(-n / (GLIDE * fs));
      const ramp = n / (GLIDE * fs);

      g.drive.from = this.k;
      g.drive.to = this.k = g.drive.from + (t.drive - g.drive.from) * a;

      const bias0 = this.b;
      let bias1 = bias0 + (t.bias - bias0) * a;
      if (Math.abs(t.bias - bias1) < 1e-7) bias1 = t.bias;
      g.bias.from = bias0;
      g.bias.to = this.b = bias1;

      const tone0 = this.tone;
      let tone1 = tone0 + (t.tone - tone0) * a;
      if (Math.abs(t.tone - tone1) < 1e-4) tone1 = t.tone;
      g.tone.from = tone0;
      g.tone.to = this.tone = tone1;

      g.lowCutHz.from = this.lcf;
      g.lowCutHz.to = this.lcf = octaves(this.lcf, t.lowCutHz, a);
      g.highCutHz.from = this.hcf;
      g.highCutHz.to = this.hcf = octaves(this.hcf, t.highCutHz, a);

      const lw0 = this.hpw, hw0 = this.lpw;
      g.lowCutWeight.from = lw0;
      g.lowCutWeight.to = this.hpw = t.lowWanted ? Math.min(1, lw0 + ramp) : Math.max(0, lw0 - ramp);
      g.highCutWeight.from = hw0;
      g.highCutWeight.to = this.lpw = t.highWanted ? Math.min(1, hw0 + ramp) : Math.max(0, hw0 - ramp);
    }

    // The chain in stages over the block, channel by channel within each,
    // every sample's arithmetic in the order of one sample at a time.
    runChain(L, R, n) {
      const g = this.glides, w = this.work, fs = this.fs;
      this.fillShapeParams(n);
      const low = this.cutLo, high = this.cutHi;
      setCut(low, g.lowCutHz.from, g.lowCutHz.to, g.lowCutWeight.from, g.lowCutWeight.to, fs);
      setCut(high, g.highCutHz.from, g.highCutHz.to, g.highCutWeight.from, g.highCutWeight.to, fs);
      cutBlock(low, this.c0, this.ch[0].hp, L, w.cut[0], w.ramp, n);
      cutBlock(low, this.c0, this.ch[1].hp, R, w.cut[1], w.ramp, n);
      this.shapeVoices(n);
      this.tiltFor();
      this.wetSum = this.finishChannel(this.ch[0], w.shaped[0], L, n, 0);
      this.wetSum = this.finishChannel(this.ch[1], w.shaped[1], R, n, this.wetSum);
      this.tidyMemories();
    }

    // Per-sample voice settings: the drive grows by its step before each
    // sample; the curve's value and slope at the working point for the active
    // voice (A) and, while fading, the other (B).
    fillShapeParams(n) {
      const g = this.glides, w = this.work, ramp = w.ramp;
      const bias0 = g.bias.from, bias1 = g.bias.to;
      const dStep = (g.drive.to - g.drive.from) / n;
      const mA = this.ch[0].v[this.cur].model;
      const rA0 = M.raw(mA, bias0), sA0 = M.slope(mA, bias0);
      const rA1 = bias1 === bias0 ? rA0 : M.raw(mA, bias1);
      const sA1 = bias1 === bias0 ? sA0 : M.slope(mA, bias1);
      let rB0 = 0, sB0 = 1, rB1 = 0, sB1 = 1;
      if (this.fading) {
        const mB = this.ch[0].v[1 - this.cur].model;
        rB0 = M.raw(mB, bias0);
        sB0 = M.slope(mB, bias0);
        rB1 = bias1 === bias0 ? rB0 : M.raw(mB, bias1);
        sB1 = bias1 === bias0 ? sB0 : M.slope(mB, bias1);
      }
      let k = g.drive.from;
      for (let i = 0; i < n; i++) {
        const t = ramp[i];
        k += dStep;
        w.drive[i] = k;
        w.bias[i] = bias0 + (bias1 - bias0) * t;
        w.curveA[i] = rA0 + (rA1 - rA0) * t;
        w.slopeA[i] = sA0 + (sA1 - sA0) * t;
        w.curveB[i] = rB0 + (rB1 - rB0) * t;
        w.slopeB[i] = sB0 + (sB1 - sB0) * t;
      }
    }

    // The active voices; during a crossfade the other ones too, blended in.
    shapeVoices(n) {
      const w = this.work, f = this.fade, ramp = w.ramp;
      for (let c = 0; c < 2; c++) this.shapeVoice(this.ch[c].v[this.cur], w.cut[c], w.shaped[c], n, w.curveA, w.slopeA);
      if (!this.fading) return;
      const other = w.other;
      for (let c = 0; c < 2; c++) {
        this.shapeVoice(this.ch[c].v[1 - this.cur], w.cut[c], other, n, w.curveB, w.slopeB);
        blendBlock(w.shaped[c], other, f.from, f.to, ramp, n);
      }
    }

    // One voice over the block: up to 4x, the pad, up to the voice's top
    // rate, the curve there, and back down.
    shapeVoice(v, src, dst, n, curveAt, slopeAt) {
      const w = this.work, n4 = 4 * n;
      v.os.up(src, n, w.twice, w.r4);
      padBlock(v, w.r4, n4);
      if (v.depth === 0) {
        this.curve(v, w.r4, n4, 2, curveAt, slopeAt);
      } else {
        v.more.up(w.r4, n4, w.r8);
        if (v.depth === 1) {
          this.curve(v, w.r8, 2 * n4, 3, curveAt, slopeAt);
        } else {
          v.more2.up(w.r8, 2 * n4, w.r16);
          this.curve(v, w.r16, 4 * n4, 4, curveAt, slopeAt);
          v.more2.down(w.r16, 2 * n4, w.r8);
        }
        v.more.down(w.r8, n4, w.r4);
      }
      v.os.down(w.r4, n, w.twice, dst);
    }

    curve(v, a, m, shift, curveAt, slopeAt) {
      if (v.m === TAPE) tapeCurve(v, a, m, shift, this.work, curveAt, slopeAt);
      else if (v.m === IRON) ironCurve(v, a, m, shift, this.work, curveAt, slopeAt, this.coreA);
      else plainCurve(v, a, m, shift, this.work, curveAt, slopeAt);
    }

    // The tilt's low and high gains over the block: at most +-6 dB at full tone.
    tiltFor() {
      const t0 = this.glides.tone.from, t1 = this.glides.tone.to, lows = this.lows, highs = this.highs;
      lows.from = Math.pow(10, -0.06 * t0 / 20);
      highs.from = Math.pow(10, 0.06 * t0 / 20);
      lows.to = t1 === t0 ? lows.from : Math.pow(10, -0.06 * t1 / 20);
      highs.to = t1 === t0 ? highs.from : Math.pow(10, 0.06 * t1 / 20);
    }

    // DC blocker and tone tilt around 1 kHz in place over the channel's
    // shaped block, the high cut there too, then into buf; returns wet with
    // the block's squares added. The cut runs in a loop of its own: inside
    // this one the browser boxed its result, one allocation per sample.
    finishChannel(chn, shaped, buf, n, wet) {
      const ramp = this.work.ramp, k = this.tiltK, dcR = this.dcR;
      const lows0 = this.lows.from, lows1 = this.lows.to, highs0 = this.highs.from, highs1 = this.highs.to;
      let dcx = chn.dcx, dcy = chn.dcy, tilt = chn.tilt;
      for (let i = 0; i < n; i++) {
        const t = ramp[i], y = shaped[i];
        // An off-centre working point leaves DC.
        const d = y - dcx + dcR * dcy;
        dcx = y;
        dcy = d;
        tilt += k * (d - tilt);
        shaped[i] = tilt * (lows0 + (lows1 - lows0) * t) + (d - tilt) * (highs0 + (highs1 - highs0) * t);
      }
      chn.dcx = dcx;
      chn.dcy = dcy;
      chn.tilt = tilt;
      if (this.cutHi.on) cutBlock(this.cutHi, this.c1, chn.lp, shaped, shaped, ramp, n);
      for (let i = 0; i < n; i++) {
        const out = shaped[i];
        buf[i] = out;
        wet += out * out;
      }
      return wet;
    }

    // Faults and denormal-sized tails do not outlive the block.
    tidyMemories() {
      const lowOn = this.cutLo.on, highOn = this.cutHi.on;
      for (const chn of this.ch) {
        if (lowOn) B.flush(chn.hp);
        else chn.hp[0] = chn.hp[1] = 0;
        if (highOn) B.flush(chn.lp);
        else chn.lp[0] = chn.lp[1] = 0;
        chn.tilt = zeroIfBad(chn.tilt);
        chn.dcx = zeroIfBad(chn.dcx);
        chn.dcy = zeroIfBad(chn.dcy);
        for (const v of chn.v) {
          v.core = zeroIfBad(v.core);
          v.pre = zeroIfBad(v.pre);
          v.sat = zeroIfBad(v.sat);
          v.de = zeroIfBad(v.de);
        }
      }
    }

    endCrossfadeIfDone() {
      if (this.fading && this.fade.to >= 1) {
        this.cur = 1 - this.cur;
        this.fading = false;
      }
    }

    // Powers of the untouched and the wet signal, about 400 ms.
    followPowers(dL, dR, n) {
      let drySum = 0;
      for (let i = 0; i < n; i++) drySum += dL[i] * dL[i] + dR[i] * dR[i];
      const pw = 1 - Math.exp(-n / (0.4 * this.fs));
      this.msIn += (drySum / (2 * n) - this.msIn) * pw;
      this.msWet += (this.wetSum / (2 * n) - this.msWet) * pw;
      if (B.tiny(this.msIn)) this.msIn = 0;
      if (B.tiny(this.msWet)) this.msWet = 0;
    }

    powersValid() {
      return this.msWet > 1e-9 && this.msIn > 1e-9;
    }

    // Auto gain follows slowly, so that it does not pump.
    applyAutoGain(L, R, n, auto) {
      const ramp = this.work.ramp;
      const target = auto && this.powersValid() ? Math.min(40, Math.max(0.05, Math.sqrt(this.msIn / this.msWet))) : 1;
      const g0 = this.ag;
      const g1 = g0 + (target - g0) * (1 - Math.exp(-n / (0.1 * this.fs)));
      this.ag = g1;
      for (let i = 0; i < n; i++) {
        const g = g0 + (g1 - g0) * ramp[i];
        L[i] *= g;
        R[i] *= g;
      }
    }

    // The scope, last: untouched left input and left output after auto gain.
    publishScope(dL, L, n) {
      let sp = this.spos;
      for (let i = 0; i < n; i++) {
        this.scopeIn[sp] = dL[i];
        this.scopeOut[sp] = L[i];
        sp = (sp + 1) % SCOPE;
      }
      this.spos = sp;
    }
  }

  registerProcessor('tavrin-sat', TavrinSat);
}
