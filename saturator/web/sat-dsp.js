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

  // A cut (low or high): faded in or out by its weight, its coefficients
  // interpolated only while the frequency glides. The coefficients are kept
  // with their frequency, so that a cut at rest designs nothing.
  const newCut = (type) => ({ type, on: false, moving: false, full: false, w0: 0, w1: 0, from: IDENTITY, to: IDENTITY,
    f: NaN });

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
      this.dcR = Math.exp(-2 * Math.PI * 5 / fs);
      this.coreA = 1 - Math.exp(-2 * Math.PI * 140 / (4 * fs));
      this.c0 = new Float64Array(5);
      this.c1 = new Float64Array(5);
      this.cutLo = newCut('highpass');
      this.cutHi = newCut('lowpass');
      this.cs = this.ch[0].v[0];
      this.kNow = 1;
      this.bNow = 0;
      this.rb = 0;
      this.sb = 1;

      // The normalised curve at the voice's top rate, for the voice cs.
      this.inner = (v) => {
        const st = this.cs, k = this.kNow, b = this.bNow;
        if (st.m === TAPE) {
          // The highs are lifted going in and lowered coming out: they saturate first.
          const pre = st.e0 * v + st.pre;
          st.pre = st.e1 * v - st.ea * pre;
          const sat = (st.adNow.flat(k * pre + b) - this.rb) / (k * this.sb);
          const y = (sat + st.ea * st.sat - st.e1 * st.de) / st.e0;
          st.sat = sat;
          st.de = y;
          return y;
        }
        if (st.m === IRON) {
          // Only the band below 140 Hz reaches the curve, 1.6 times harder.
          st.core += this.coreA * (v - st.core);
          return v - st.core + (M.raw('iron', k * 1.6 * st.core + b) - this.rb) / (k * 1.6 * this.sb);
        }
        return (st.adNow.flat(k * v + b) - this.rb) / (k * this.sb);
      };
      this.mid = (v) => this.cs.more2.step(v, this.inner);
      this.stage = (v) => {
        const st = this.cs;
        const at = st.di;
        st.dl[at] = v;
        st.di = (at + 1) & 31;
        const u = st.dl[(at - st.pad) & 31];
        if (st.depth === 2) return st.more.step(u, this.mid);
        if (st.depth === 1) return st.more.step(u, this.inner);
        return this.inner(u);
      };

      for (const c of this.ch) for (const v of c.v) this.tune(v, 'tape', 0, 0);
      this.scopeIn = new Float32Array(SCOPE);
      this.scopeOut = new Float32Array(SCOPE);
      this.spos = 0;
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
      const p = this.p, fs = this.fs;
      const a = 1 - Math.exp(-n / (GLIDE * fs));
      const ramp = n / (GLIDE * fs);

      // Targets
      const model = p.model;
      const need = this.depthFor(model, p.drive);
      const lowWanted = p.lowcut > 20.5;
      const highWanted = p.highcut < 19900;
      const kT = Math.pow(10, p.drive / 20);
      const bT = M.biasOf(p.bias);

      // The first block after a start or reset snaps to the targets.
      if (!this.primed) {
        this.primed = true;
        this.fading = false;
        this.k = kT;
        this.b = bT;
        this.tone = p.tone;
        this.lcf = p.lowcut;
        this.hcf = p.highcut;
        this.hpw = lowWanted ? 1 : 0;
        this.lpw = highWanted ? 1 : 0;
        for (const c of this.ch) this.tune(c.v[this.cur], model, need, this.b);
      }

      // A new flavour or depth starts a crossfade; one that comes during a
      // crossfade is taken up after the swap.
      if (!this.fading) {
        const now = this.ch[0].v[this.cur];
        if (model !== now.model || need !== now.depth) {
          this.fading = true;
          this.fadeWait = this.LAT + 16;
          this.pos = 0;
          for (const c of this.ch) this.tune(c.v[1 - this.cur], model, need, this.b);
        }
      }

      // The new voice runs unheard until its filters are full.
      let w0 = 0, w1 = 0;
      if (this.fading) {
        if (this.fadeWait > 0) {
          this.fadeWait -= n;
        } else {
          w0 = this.pos;
          w1 = Math.min(1, w0 + n / (fs * FADE));
          this.pos = w1;
        }
      }

      // Glides
      const d0 = this.k;
      const d1 = d0 + (kT - d0) * a;
      this.k = d1;
      const dStep = (d1 - d0) / n;

      const bias0 = this.b;
      let bias1 = bias0 + (bT - bias0) * a;
      if (Math.abs(bT - bias1) < 1e-7) bias1 = bT;
      this.b = bias1;

      const t0 = this.tone;
      let t1 = t0 + (p.tone - t0) * a;
      if (Math.abs(p.tone - t1) < 1e-4) t1 = p.tone;
      this.tone = t1;

      const lc0 = this.lcf, lc1 = octaves(lc0, p.lowcut, a);
      const hc0 = this.hcf, hc1 = octaves(hc0, p.highcut, a);
      this.lcf = lc1;
      this.hcf = hc1;
      const lw0 = this.hpw, lw1 = lowWanted ? Math.min(1, lw0 + ramp) : Math.max(0, lw0 - ramp);
      const hw0 = this.lpw, hw1 = highWanted ? Math.min(1, hw0 + ramp) : Math.max(0, hw0 - ramp);
      this.hpw = lw1;
      this.lpw = hw1;

      // Per-block set-up
      const kt = 1 - Math.exp(-2 * Math.PI * 1000 / fs);
      const lows0 = Math.pow(10, -0.06 * t0 / 20), highs0 = Math.pow(10, 0.06 * t0 / 20);
      const lows1 = t1 === t0 ? lows0 : Math.pow(10, -0.06 * t1 / 20);
      const highs1 = t1 === t0 ? highs0 : Math.pow(10, 0.06 * t1 / 20);
      const low = this.cutLo, high = this.cutHi;
      setCut(low, lc0, lc1, lw0, lw1, fs);
      setCut(high, hc0, hc1, hw0, hw1, fs);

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

      // The chain, channel by channel.
      let wetSum = 0;
      for (let c = 0; c < 2; c++) {
        const chn = this.ch[c];
        const buf = c === 0 ? L : R;
        const va = chn.v[this.cur], vb = chn.v[1 - this.cur];
        let k = d0;
        for (let i = 0; i < n; i++) {
          const t = (i + 1) / n;
          k += dStep;
          let x = buf[i];
          if (low.on) x = runCut(low, this.c0, chn.hp, x, t);

          this.kNow = k;
          this.bNow = bias0 + (bias1 - bias0) * t;
          this.cs = va;
          this.rb = rA0 + (rA1 - rA0) * t;
          this.sb = sA0 + (sA1 - sA0) * t;
          let y = va.os.step(x, this.stage);
          if (this.fading) {
            this.cs = vb;
            this.rb = rB0 + (rB1 - rB0) * t;
            this.sb = sB0 + (sB1 - sB0) * t;
            const y2 = vb.os.step(x, this.stage);
            y += (w0 + (w1 - w0) * t) * (y2 - y);
          }

          // DC blocker: an off-centre working point leaves DC.
          const d = y - chn.dcx + this.dcR * chn.dcy;
          chn.dcx = y;
          chn.dcy = d;

          chn.tilt += kt * (d - chn.tilt);
          let out = chn.tilt * (lows0 + (lows1 - lows0) * t) + (d - chn.tilt) * (highs0 + (highs1 - highs0) * t);
          if (high.on) out = runCut(high, this.c1, chn.lp, out, t);

          buf[i] = out;
          wetSum += out * out;
        }

        // Faults and denormal-sized tails do not outlive the block.
        if (low.on) B.flush(chn.hp);
        else chn.hp[0] = chn.hp[1] = 0;
        if (high.on) B.flush(chn.lp);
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

      if (this.fading && w1 >= 1) {
        this.cur = 1 - this.cur;
        this.fading = false;
      }

      // Powers of the untouched and the wet signal, about 400 ms.
      const dL = this.dryL, dR = this.dryR;
      let drySum = 0;
      for (let i = 0; i < n; i++) drySum += dL[i] * dL[i] + dR[i] * dR[i];
      const pw = 1 - Math.exp(-n / (0.4 * fs));
      this.msIn += (drySum / (2 * n) - this.msIn) * pw;
      this.msWet += (wetSum / (2 * n) - this.msWet) * pw;
      if (B.tiny(this.msIn)) this.msIn = 0;
      if (B.tiny(this.msWet)) this.msWet = 0;
      const valid = this.msWet > 1e-9 && this.msIn > 1e-9;

      // Auto gain follows slowly, so that it does not pump.
      const target = p.auto === true && valid ? Math.min(40, Math.max(0.05, Math.sqrt(this.msIn / this.msWet))) : 1;
      const g0 = this.ag;
      const g1 = g0 + (target - g0) * (1 - Math.exp(-n / (0.1 * fs)));
      this.ag = g1;
      for (let i = 0; i < n; i++) {
        const g = g0 + (g1 - g0) * ((i + 1) / n);
        L[i] *= g;
        R[i] *= g;
      }

      this.heat = valid ? Math.max(0, 10 * Math.log10(this.msIn / this.msWet)) : 0;

      // The scope, last: untouched left input and left output after auto gain.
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
