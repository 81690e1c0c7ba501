// The worklet frame of the browser preview and the signal-processing pieces
// its processors share. Defines one function, tavrinWorkletBase, whose source
// text the page joins into the audio-worklet module: it may use nothing but
// the script's standard objects and the worklet scope (AudioWorkletProcessor,
// sampleRate). The kernels, oversamplers and antiderivative step are the
// twins of the native ones and must compute the same, coefficient for
// coefficient.
function tavrinWorkletBase() {
  'use strict';

  // ---- value checks ------------------------------------------------------

  const tiny = (v) => v > -1e-20 && v < 1e-20;

  function clean(v) {
    if (typeof v !== 'number' || v !== v || tiny(v)) return 0;
    return v > 64 ? 64 : v < -64 ? -64 : v;
  }

  function num(v, lo, hi, fallback) {
    if (typeof v !== 'number' || v !== v) return fallback;
    return v < lo ? lo : v > hi ? hi : v;
  }

  // ---- second-order filters ----------------------------------------------

  // Audio-EQ-cookbook sections as [b0, b1, b2, a1, a2], divided by a0.
  function biquad(type, f, q, fs, gainDb) {
    const fc = Math.min(0.45 * fs, Math.max(f, 5));
    const w = 2 * Math.PI * fc / fs;
    const cs = Math.cos(w);
    const sn = Math.sin(w);
    const alpha = sn / (2 * Math.max(q, 0.05));
    const A = Math.pow(10, (typeof gainDb === 'number' ? gainDb : 0) / 40);
    const s2 = 2 * Math.sqrt(A) * alpha;
    let a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
    let b0, b1, b2;
    switch (type) {
      case 'lowpass': b0 = (1 - cs) / 2; b1 = 1 - cs; b2 = b0; break;
      case 'highpass': b0 = (1 + cs) / 2; b1 = -(1 + cs); b2 = b0; break;
      case 'bandpass': b0 = alpha; b1 = 0; b2 = -alpha; break;
      case 'notch': b0 = 1; b1 = -2 * cs; b2 = 1; break;
      case 'allpass': b0 = 1 - alpha; b1 = -2 * cs; b2 = 1 + alpha; break;
      case 'peak':
        b0 = 1 + alpha * A; b1 = -2 * cs; b2 = 1 - alpha * A;
        a0 = 1 + alpha / A; a2 = 1 - alpha / A;
        break;
      case 'lowshelf':
        b0 = A * ((A + 1) - (A - 1) * cs + s2);
        b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - s2);
        a0 = (A + 1) + (A - 1) * cs + s2;
        a1 = -2 * ((A - 1) + (A + 1) * cs);
        a2 = (A + 1) + (A - 1) * cs - s2;
        break;
      default: // high shelf
        b0 = A * ((A + 1) + (A - 1) * cs + s2);
        b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - s2);
        a0 = (A + 1) - (A - 1) * cs + s2;
        a1 = 2 * ((A - 1) - (A + 1) * cs);
        a2 = (A + 1) - (A - 1) * cs - s2;
    }
    return [b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0];
  }

  // One sample through a section in transposed direct form II.
  function filt(c, z, x) {
    const y = c[0] * x + z[0];
    z[0] = c[1] * x - c[3] * y + z[1];
    z[1] = c[2] * x - c[4] * y;
    return y;
  }

  function flush(z) {
    for (let i = 0; i < z.length; i++) if (!Number.isFinite(z[i]) || tiny(z[i])) z[i] = 0;
  }

  // ---- half-band kernels -------------------------------------------------

  // I0 by a fixed 40-term series, without a convergence test, as natively.
  function besselI0(z) {
    let term = 1, sum = 1;
    for (let k = 1; k <= 39; k++) {
      const h = z / (2 * k);
      term *= h * h;
      sum += term;
    }
    return sum;
  }

  // Kaiser-windowed half-band design: the odd taps c[t] at ±(2t + 1), summing
  // to 0.25; the window's end lies at M + 1, so the outermost tap keeps weight.
  function halfband(M, beta) {
    const D = (M + 1) / 2;
    const c = new Float64Array(D);
    const norm = besselI0(beta);
    for (let t = 0; t < D; t++) {
      const d = 2 * t + 1;
      const r = d / (M + 1);
      c[t] = Math.sin(Math.PI * d / 2) / (Math.PI * d) * besselI0(beta * Math.sqrt(1 - r * r)) / norm;
    }
    let sum = 0;
    for (let t = 0; t < D; t++) sum += c[t];
    const scale = 0.25 / sum;
    for (let t = 0; t < D; t++) c[t] *= scale;
    return c;
  }

  const HB_M = 71, HB2_M = 15, HB3_M = 11;
  const HB = halfband(HB_M, 10.5);
  const HB2 = halfband(HB2_M, 13);
  const HB3 = halfband(HB3_M, 12);
  const HB_D = (HB_M + 1) / 2, HB2_D = (HB2_M + 1) / 2, HB3_D = (HB3_M + 1) / 2;
  const OS_LATENCY = HB_M + 1 + HB2_D;
  const OS_MORE_LATENCY = (HB3_M + 1) / 4;
  const ADAA_LATENCY = 1;

  // Each 2x stage raises its input through the kernel (the first sample of the
  // pair a copy, the odd taps on summed pairs), hands the pair to fn, and
  // brings the results back down around the centre tap's 0.5. x is the input
  // ring, w the result ring, i the input counter; the counters wrap at 65536,
  // which every ring length divides.

  // The same two halves over a block, for a processor that runs its stages
  // block by block rather than through fn: raise takes n inputs of src from
  // counter i through the input ring x (index mask xm) to 2n values in out;
  // lower takes those 2n values, once processed, through the result ring w
  // (mask wm) from the same counter i back to n values in dst. Each value
  // comes out of the same arithmetic in the same order as from step; two
  // neighbours are summed side by side, which a processor runs in parallel.
  // Writing the second one's input first is safe: the first one's sum does
  // not reach that far back in the ring.
  function raise(c, D, x, xm, i, src, out, n) {
    let k = 0;
    for (; k + 1 < n; k += 2, i += 2) {
      x[i & xm] = src[k];
      x[(i + 1) & xm] = src[k + 1];
      let a = 0, b = 0;
      for (let t = 0; t < D; t++) {
        const ct = c[t];
        a += ct * (x[(i - D - t) & xm] + x[(i - D + 1 + t) & xm]);
        b += ct * (x[(i + 1 - D - t) & xm] + x[(i + 2 - D + t) & xm]);
      }
      out[2 * k] = x[(i - D) & xm];
      out[2 * k + 1] = 2 * a;
      out[2 * k + 2] = x[(i + 1 - D) & xm];
      out[2 * k + 3] = 2 * b;
    }
    for (; k < n; k++, i++) {
      x[i & xm] = src[k];
      let up = 0;
      for (let t = 0; t < D; t++) up += c[t] * (x[(i - D - t) & xm] + x[(i - D + 1 + t) & xm]);
      out[2 * k] = x[(i - D) & xm];
      out[2 * k + 1] = 2 * up;
    }
  }

  function lower(c, D, w, wm, i, inp, dst, n) {
    let k = 0;
    for (; k + 1 < n; k += 2, i += 2) {
      w[(2 * i) & wm] = inp[2 * k];
      w[(2 * i + 1) & wm] = inp[2 * k + 1];
      w[(2 * i + 2) & wm] = inp[2 * k + 2];
      w[(2 * i + 3) & wm] = inp[2 * k + 3];
      const s = 2 * (i - D);
      let a = 0, b = 0;
      for (let t = 0; t < D; t++) {
        const ct = c[t];
        a += ct * (w[(s - 2 * t - 1) & wm] + w[(s + 2 * t + 1) & wm]);
        b += ct * (w[(s - 2 * t + 1) & wm] + w[(s + 2 * t + 3) & wm]);
      }
      dst[k] = 0.5 * w[s & wm] + a;
      dst[k + 1] = 0.5 * w[(s + 2) & wm] + b;
    }
    for (; k < n; k++, i++) {
      w[(2 * i) & wm] = inp[2 * k];
      w[(2 * i + 1) & wm] = inp[2 * k + 1];
      const s = 2 * (i - D);
      let down = 0;
      for (let t = 0; t < D; t++) down += c[t] * (w[(s - 2 * t - 1) & wm] + w[(s + 2 * t + 1) & wm]);
      dst[k] = 0.5 * w[s & wm] + down;
    }
  }

  // 4x through the 143-tap and the 31-tap stage; 80 base-rate samples late.
  class Oversampler {
    constructor() {
      this.x = new Float64Array(128);
      this.w = new Float64Array(256);
      this.bx = new Float64Array(64);
      this.bw = new Float64Array(128);
      this.i = 0;
      this.j = 0;
    }

    // The inner stage: one twice-rate sample in, fn on phases ph and ph + 1.
    twice(v, fn, ph) {
      const x = this.bx, w = this.bw, i = this.j;
      x[i & 63] = v;
      const e = x[(i - HB2_D) & 63];
      let up = 0;
      for (let t = 0; t < HB2_D; t++) up += HB2[t] * (x[(i - HB2_D - t) & 63] + x[(i - HB2_D + 1 + t) & 63]);
      w[(2 * i) & 127] = fn(e, ph);
      w[(2 * i + 1) & 127] = fn(2 * up, ph + 1);
      const s = 2 * (i - HB2_D);
      let down = 0;
      for (let t = 0; t < HB2_D; t++) down += HB2[t] * (w[(s - 2 * t - 1) & 127] + w[(s + 2 * t + 1) & 127]);
      this.j = (i + 1) & 0xffff;
      return 0.5 * w[s & 127] + down;
    }

    step(v, fn) {
      const x = this.x, w = this.w, i = this.i;
      x[i & 127] = v;
      const e = x[(i - HB_D) & 127];
      let up = 0;
      for (let t = 0; t < HB_D; t++) up += HB[t] * (x[(i - HB_D - t) & 127] + x[(i - HB_D + 1 + t) & 127]);
      w[(2 * i) & 255] = this.twice(e, fn, 0);
      w[(2 * i + 1) & 255] = this.twice(2 * up, fn, 2);
      const s = 2 * (i - HB_D);
      let down = 0;
      for (let t = 0; t < HB_D; t++) down += HB[t] * (w[(s - 2 * t - 1) & 255] + w[(s + 2 * t + 1) & 255]);
      this.i = (i + 1) & 0xffff;
      return 0.5 * w[s & 255] + down;
    }

    // Block form of step: up takes n samples of src to 4n at the 4x rate in
    // out, down brings 4n processed values of inp back to n in dst, as n
    // steps whose fn returned inp's values would. mid is scratch for 2n
    // values at twice the rate. Every up is followed by the down of the same
    // n, which moves the counters.
    up(src, n, mid, out) {
      raise(HB, HB_D, this.x, 127, this.i, src, mid, n);
      raise(HB2, HB2_D, this.bx, 63, this.j, mid, out, 2 * n);
    }

    down(inp, n, mid, dst) {
      lower(HB2, HB2_D, this.bw, 127, this.j, inp, mid, 2 * n);
      lower(HB, HB_D, this.w, 255, this.i, mid, dst, n);
      this.i = (this.i + n) & 0xffff;
      this.j = (this.j + 2 * n) & 0xffff;
    }

    reset() {
      this.x.fill(0);
      this.w.fill(0);
      this.bx.fill(0);
      this.bw.fill(0);
      this.i = 0;
      this.j = 0;
    }
  }

  // One more doubling through the 23-tap stage; 12 samples of its input late.
  class OversamplerMore {
    constructor() {
      this.x = new Float64Array(32);
      this.w = new Float64Array(64);
      this.i = 0;
    }

    step(v, fn) {
      const x = this.x, w = this.w, i = this.i;
      x[i & 31] = v;
      const e = x[(i - HB3_D) & 31];
      let up = 0;
      for (let t = 0; t < HB3_D; t++) up += HB3[t] * (x[(i - HB3_D - t) & 31] + x[(i - HB3_D + 1 + t) & 31]);
      w[(2 * i) & 63] = fn(e, 0);
      w[(2 * i + 1) & 63] = fn(2 * up, 1);
      const s = 2 * (i - HB3_D);
      let down = 0;
      for (let t = 0; t < HB3_D; t++) down += HB3[t] * (w[(s - 2 * t - 1) & 63] + w[(s + 2 * t + 1) & 63]);
      this.i = (i + 1) & 0xffff;
      return 0.5 * w[s & 63] + down;
    }

    // Block form of step, as Oversampler's: n samples of src to 2n in out,
    // then 2n processed values of inp back to n in dst.
    up(src, n, out) {
      raise(HB3, HB3_D, this.x, 31, this.i, src, out, n);
    }

    down(inp, n, dst) {
      lower(HB3, HB3_D, this.w, 63, this.i, inp, dst, n);
      this.i = (this.i + n) & 0xffff;
    }

    reset() {
      this.x.fill(0);
      this.w.fill(0);
      this.i = 0;
    }
  }

  // ---- antiderivative step -------------------------------------------------

  const ADAA_TAPS = [0.7368669226425726, -0.30801216332569653, 0.08130957840902053, -0.010165467411389073];
  const ADAA_SUM = 2 * (ADAA_TAPS[0] + ADAA_TAPS[1] + ADAA_TAPS[2] + ADAA_TAPS[3]);
  const ADAA_FIR = ADAA_TAPS.map((t) => t / ADAA_SUM);
  const [T0, T1, T2, T3] = ADAA_FIR;

  // First-order antiderivative anti-aliasing of a memoryless curve f with its
  // antiderivative F; flat adds the 8-tap correction (4 samples late).
  class Adaa {
    constructor(f, F) {
      this.f = f;
      this.F = F;
      this.x1 = 0;
      this.F1 = F(0);
      this.z = new Float64Array(8);
      this.zi = 0;
    }

    step(x) {
      const d = x - this.x1;
      const Fx = this.F(x);
      // Close inputs would divide by next to nothing: the curve at the midpoint.
      const y = d > 1e-5 || d < -1e-5 ? (Fx - this.F1) / d : this.f(0.5 * (x + this.x1));
      this.x1 = x;
      this.F1 = Fx;
      return y;
    }

    flat(x) {
      const z = this.z, n = this.zi;
      z[n] = this.step(x);
      const y = T0 * (z[(n - 3) & 7] + z[(n - 4) & 7]) + T1 * (z[(n - 2) & 7] + z[(n - 5) & 7])
        + T2 * (z[(n - 1) & 7] + z[(n - 6) & 7]) + T3 * (z[n] + z[(n - 7) & 7]);
      this.zi = (n + 1) & 7;
      return y;
    }

    // flat over m values of a, in place, with the same arithmetic in the same
    // order as m calls.
    flatBlock(a, m) {
      const f = this.f, F = this.F, z = this.z;
      let x1 = this.x1, F1 = this.F1, n = this.zi;
      for (let j = 0; j < m; j++) {
        const x = a[j];
        const d = x - x1;
        const Fx = F(x);
        z[n] = d > 1e-5 || d < -1e-5 ? (Fx - F1) / d : f(0.5 * (x + x1));
        x1 = x;
        F1 = Fx;
        a[j] = T0 * (z[(n - 3) & 7] + z[(n - 4) & 7]) + T1 * (z[(n - 2) & 7] + z[(n - 5) & 7])
          + T2 * (z[(n - 1) & 7] + z[(n - 6) & 7]) + T3 * (z[n] + z[(n - 7) & 7]);
        n = (n + 1) & 7;
      }
      this.x1 = x1;
      this.F1 = F1;
      this.zi = n;
    }

    reset() {
      this.x1 = 0;
      this.F1 = this.F(0);
      this.z.fill(0);
      this.zi = 0;
    }

    changed() {
      this.F1 = this.F(this.x1);
    }
  }

  // ---- curves --------------------------------------------------------------

  const PI2 = 9.869604401089358;
  const curves = {
    tanh: {
      f: (x) => Math.tanh(x),
      F: (x) => {
        const a = Math.abs(x);
        return a + Math.log(1 + Math.exp(-2 * a)) - Math.LN2;
      },
    },
    clip: {
      f: (x) => (x > 1 ? 1 : x < -1 ? -1 : x),
      F: (x) => (x > 1 ? x - 0.5 : x < -1 ? -x - 0.5 : 0.5 * x * x),
    },
    soft: {
      f: (x) => x / Math.sqrt(1 + x * x),
      F: (x) => Math.sqrt(1 + x * x),
    },
    fold: {
      f: (x) => Math.sin(x * Math.PI / 2) * 2 / Math.PI,
      F: (x) => -Math.cos(x * Math.PI / 2) * 4 / PI2,
    },
    tube: {
      f: (x) => (x >= 0 ? 1 - Math.exp(-x) : (Math.exp(0.6 * x) - 1) / 0.6),
      F: (x) => (x >= 0 ? x + Math.exp(-x) : (Math.exp(0.6 * x) / 0.6 - x) / 0.6 + 1 - 1 / 0.36),
    },
  };

  // The antiderivative of a curve without a formula: Boole's rule per cell,
  // read back by a cubic Hermite with the curve as its slopes, 0 at 0.
  function antiderivative(f, lo, hi, n) {
    if (lo === undefined) lo = -64;
    if (hi === undefined) hi = 64;
    if (n === undefined) n = 16384;
    const h = (hi - lo) / n;
    const S = new Float64Array(n + 1);
    const T = new Float64Array(n + 1);
    for (let i = 0; i <= n; i++) S[i] = f(lo + i * h);
    for (let i = 0; i < n; i++) {
      const a = lo + i * h;
      T[i + 1] = T[i] + h / 90 * (7 * S[i] + 32 * f(a + h / 4) + 12 * f(a + h / 2) + 32 * f(a + 3 * h / 4)
        + 7 * S[i + 1]);
    }
    const at = (x) => {
      if (x <= lo) return T[0] + S[0] * (x - lo);
      if (x >= hi) return T[n] + S[n] * (x - hi);
      const u = (x - lo) / h;
      let c = Math.floor(u);
      if (!(c >= 0)) c = 0;
      if (c > n - 1) c = n - 1;
      const t = u - c, t2 = t * t, t3 = t * t2;
      return (2 * t3 - 3 * t2 + 1) * T[c] + (t3 - 2 * t2 + t) * h * S[c]
        + (3 * t2 - 2 * t3) * T[c + 1] + (t3 - t2) * h * S[c + 1];
    };
    const zero = lo < 0 && 0 < hi ? at(0) : 0;
    return (x) => at(x) - zero;
  }

  // ---- song-locked phase -------------------------------------------------

  const nearest = (x) => Math.floor(x + 0.5);

  class SongPhase {
    constructor() {
      this.ph = 0;
      this.inc = 0;
      this.locked = false;
    }

    block(host, beats, hz, n, fs) {
      const lock = !!host && host.playing === true && host.hasPosition === true && beats > 0 && host.bpm > 0;
      this.inc = (lock ? host.bpm / 60 / beats : hz) / fs;
      if (lock) {
        const q = host.ppq / beats;
        let d = (q - Math.floor(q)) - this.ph;
        d -= nearest(d);
        // A jump of the song is followed within 15 ms, never stepped.
        if (!this.locked || Math.abs(d) < 1e-7) this.ph += d;
        else this.ph += d * (1 - Math.exp(-n / (fs * 0.015)));
      }
      this.locked = lock;
      let p0 = this.ph - Math.floor(this.ph);
      if (!(p0 >= 0 && p0 < 1)) p0 = 0;
      let p1 = p0 + this.inc * n;
      p1 -= Math.floor(p1);
      this.ph = p1 >= 0 && p1 < 1 ? p1 : 0;
      return p0;
    }

    reset() {
      this.ph = 0;
      this.locked = false;
    }
  }

  // ---- Fourier transform and short-time frame ----------------------------

  const fftTables = new Map();

  function fftTable(n) {
    let t = fftTables.get(n);
    if (t) return t;
    const bits = Math.round(Math.log2(n));
    const rev = new Uint32Array(n);
    for (let i = 0; i < n; i++) {
      let r = 0;
      for (let b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
      rev[i] = r;
    }
    const cos = new Float64Array(n / 2), sin = new Float64Array(n / 2);
    for (let i = 0; i < n / 2; i++) {
      cos[i] = Math.cos(2 * Math.PI * i / n);
      sin[i] = Math.sin(2 * Math.PI * i / n);
    }
    t = { rev, cos, sin };
    fftTables.set(n, t);
    return t;
  }

  // In place, for a power-of-two length; the inverse divides by n.
  function fft(re, im, inverse) {
    const n = re.length;
    const { rev, cos, sin } = fftTable(n);
    for (let i = 0; i < n; i++) {
      const j = rev[i];
      if (j > i) {
        let t = re[i]; re[i] = re[j]; re[j] = t;
        t = im[i]; im[i] = im[j]; im[j] = t;
      }
    }
    const sign = inverse ? 1 : -1;
    for (let len = 2; len <= n; len *= 2) {
      const half = len / 2, stride = n / len;
      for (let g = 0; g < n; g += len) {
        for (let j = 0; j < half; j++) {
          const k = j * stride;
          const wr = cos[k], wi = sign * sin[k];
          const a = g + j, b = a + half;
          const tr = wr * re[b] - wi * im[b];
          const ti = wr * im[b] + wi * re[b];
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
    if (inverse) {
      for (let i = 0; i < n; i++) {
        re[i] /= n;
        im[i] /= n;
      }
    }
  }

  // Overlapping sine windows of size samples, a hop of size / 4; work may
  // change each spectrum. Exactly size samples late.
  class Spectral {
    constructor(size) {
      this.size = size;
      this.hop = size / 4;
      this.win = new Float64Array(size);
      for (let i = 0; i < size; i++) this.win[i] = Math.sin(Math.PI * (i + 0.5) / size);
      this.inp = new Float64Array(size);
      this.out = new Float64Array(2 * size);
      this.re = new Float64Array(size);
      this.im = new Float64Array(size);
      this.pos = 0;
      this.fill = 0;
      this.opos = 0;
    }

    step(x, work, channel) {
      const size = this.size, size2 = 2 * size;
      this.inp[this.pos] = x;
      this.pos = (this.pos + 1) % size;
      const y = this.out[this.opos];
      this.out[this.opos] = 0;
      this.opos = (this.opos + 1) % size2;
      if (++this.fill >= this.hop) {
        this.fill = 0;
        const { re, im, win } = this;
        for (let i = 0; i < size; i++) {
          re[i] = this.inp[(this.pos + i) % size] * win[i];
          im[i] = 0;
        }
        fft(re, im, false);
        work(re, im, channel);
        fft(re, im, true);
        // Four overlapping sine-squared windows sum to 2.
        for (let i = 0; i < size; i++) this.out[(this.opos + i) % size2] += re[i] * win[i] * 0.5;
      }
      return y;
    }

    reset() {
      this.inp.fill(0);
      this.out.fill(0);
      this.pos = 0;
      this.fill = 0;
      this.opos = 0;
    }
  }

  // ---- the frame -------------------------------------------------------------

  const DLEN = 131072;
  const DMASK = DLEN - 1;
  const LATENCY_MAX = DLEN - 4096;
  const FADE_S = 0.010;
  const SMOOTH_S = 0.02;
  const SNAP = 1e-5;
  const WARM_BLOCKS = 64;

  // The warm-up's test tone, from sample t on. A loop of its own: in the
  // warm-up's body it would make the browser compile the warm-up itself, in
  // the background and done only once the audio runs, for nothing.
  function warmTone(io, t, n) {
    const L = io[0], R = io[1];
    for (let i = 0; i < n; i++) {
      L[i] = 0.5 * Math.sin((t + i) * 0.05);
      R[i] = 0.5 * Math.sin((t + i) * 0.07);
    }
  }

  // Gives o[k] a value of another kind and then its own back. The browser
  // compiles code for the kinds of value a member has held (whole numbers,
  // fractions, one value only) and throws that code away when the member
  // first holds another; done before anything is compiled, that first time
  // does not fall in the audio.
  function loosen(o, k) {
    const v = o[k];
    if (typeof v === 'number') o[k] = v + 0.5;
    else if (typeof v === 'boolean' || typeof v === 'string') o[k] = null;
    else return;
    o[k] = v;
  }
  const BOUND = 1e9;
  const METER_EVERY = 512;
  const FAULTS_POSTED = 3;

  const isObject = (v) => v !== null && typeof v === 'object';

  function glide(x, T, k) {
    const y = x + (T - x) * k;
    return Math.abs(T - y) < SNAP ? T : y;
  }

  const textOf = (err) => (isObject(err) && 'message' in err ? String(err.message) : String(err));

  // The twin of the native processing frame: settings checked by name, the
  // input cleaned, the dry path aligned with the processor's latency, a change
  // of latency hidden behind a 10 ms fade, mix, output and bypass smoothed
  // over 20 ms, runaway output silenced, levels reported to the page. Besides
  // its members, the frame's own steps (warmFrame, apply, song, render,
  // newBlock, takeInput, moveLatency, wantedLatency, alignDry, mixOut, meter,
  // fault, through) are names a processor leaves alone.
  class TavrinProcessor extends AudioWorkletProcessor {
    constructor(settings) {
      super();
      this.fs = sampleRate;
      this.settings = Object.assign({
        mix: { min: 0, max: 100, def: 100 },
        out: { min: -48, max: 48, def: 0 },
        bypass: { bool: true, def: false },
      }, settings || {});
      this.p = {};
      for (const k in this.settings) this.p[k] = this.settings[k].def;
      this.ready = false;
      this.faults = 0;
      this.n = 0;
      this.mix = 1;
      this.gain = 1;
      this.byp = 0;
      this.gate = 1;
      this.gateFrom = 1; // the gate at the start of the block being rendered
      this.lat = 0;
      this.wait = 0;
      this.started = false;
      this.dry = [new Float32Array(DLEN), new Float32Array(DLEN)];
      this.dpos = 0;
      this.peak = [0, 0];
      this.count = 0;
      this.busyMs = 0;
      this.spanMs = 0;
      this.load = 0;
      this.overruns = 0;
      this.host = { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 };
      this.L = this.R = this.dryL = this.dryR = this.sideL = this.sideR = new Float32Array(0);
      this.hasSide = false;
      for (const o of [this, this.p, this.host]) for (const k of Object.keys(o)) loosen(o, k);
      this.start();
      this.warmFrame();
      this.port.onmessage = (e) => {
        const d = e && e.data;
        if (!isObject(d)) return;
        try {
          if (d.type === 'state') this.apply(d.state);
          else if (d.type === 'host') this.song(d);
          else if (typeof this.message === 'function') this.message(d);
        } catch (err) {
          this.fault(err);
        }
      };
    }

    // A script runs slowly until the browser has compiled it, and the first
    // touch of the dry rings costs a page fault per page: both are paid here,
    // before the audio starts, by running the frame's own block steps over a
    // test tone; then what they left is cleared. The processor warms its own
    // steps in start.
    warmFrame() {
      const n = 128;
      const inputs = [[new Float32Array(n), new Float32Array(n)]];
      const out = [new Float32Array(n), new Float32Array(n)];
      for (let b = 0; b < WARM_BLOCKS; b++) {
        warmTone(inputs[0], b * n, n);
        this.newBlock(n);
        this.takeInput(inputs, n);
        this.alignDry(n);
        this.mixOut(out, n);
        this.meter(n);
      }
      // The latency step at the latency it will take, so that it does not
      // switch and reset the processor; process with no output returns at once.
      this.lat = this.wantedLatency();
      for (let b = 0; b < WARM_BLOCKS; b++) this.moveLatency(n);
      this.process(null, []);
      this.lat = 0;
      this.wait = 0;
      this.gate = 1;
      this.gateFrom = 1;
      this.started = false;
      this.dry[0].fill(0);
      this.dry[1].fill(0);
      this.dpos = 0;
      this.peak[0] = 0;
      this.peak[1] = 0;
      this.count = 0;
      this.mix = 1;
      this.gain = 1;
      this.byp = 0;
    }

    // Hooks a processor may supply.
    start() {}
    reset() {}
    latencyFor() { return 0; }
    report() { return null; }

    apply(s) {
      if (!isObject(s)) return;
      const p = this.p;
      for (const k in this.settings) {
        const def = this.settings[k], v = s[k];
        if (def.bool) p[k] = v === true;
        else if (def.options) { if (def.options.includes(v)) p[k] = v; }
        else p[k] = num(v, def.min, def.max, p[k]);
      }
      if (!this.ready) {
        // The start does not glide.
        this.mix = p.mix / 100;
        this.gain = Math.pow(10, p.out / 20);
        this.byp = p.bypass ? 1 : 0;
        this.ready = true;
      }
      if (typeof this.changed === 'function') this.changed(p);
    }

    song(d) {
      const h = this.host;
      if (typeof d.bpm === 'number' && d.bpm > 1 && d.bpm < 2000) {
        h.bpm = d.bpm;
        h.hasBpm = true;
      } else if (d.bpm === null) {
        h.hasBpm = false;
      }
      if (typeof d.playing === 'boolean') h.playing = d.playing;
      if (typeof d.ppq === 'number' && Number.isFinite(d.ppq)) {
        h.ppq = d.ppq;
        h.hasPosition = true;
      } else if (d.ppq === null) {
        h.hasPosition = false;
      }
    }

    process(inputs, outputs) {
      const o = outputs && outputs[0];
      if (!o || !o[0]) return true;
      const clock = typeof Date === 'function';
      const t0 = clock ? Date.now() : 0;
      try {
        this.render(inputs, o);
      } catch (err) {
        this.through(inputs, o);
        this.fault(err);
      }
      if (clock) {
        // Whole-millisecond readings: coarse one by one, fair over a second.
        const ms = Date.now() - t0;
        const budget = o[0].length / this.fs * 1000;
        this.busyMs += ms;
        this.spanMs += budget;
        if (ms >= Math.ceil(budget) + 1) this.overruns += 1;
        if (this.spanMs >= 1000) {
          this.load = this.busyMs / this.spanMs;
          this.busyMs = 0;
          this.spanMs = 0;
        }
      }
      return true;
    }

    // The cleaned input, unaligned, for a block whose rendering threw.
    through(inputs, o) {
      const inp = inputs && inputs[0];
      for (let c = 0; c < o.length; c++) {
        const out = o[c];
        const src = inp ? (c === 0 ? inp[0] : inp[1] || inp[0]) : null;
        for (let i = 0; i < out.length; i++) out[i] = src && i < src.length ? clean(src[i]) : 0;
      }
    }

    render(inputs, o) {
      const n = o[0].length;
      this.newBlock(n);
      this.takeInput(inputs, n);
      this.moveLatency(n);
      this.alignDry(n);
      this.run(this.L, this.R, n);
      const h = this.host;
      if (h.playing && h.hasPosition) h.ppq += n / this.fs * h.bpm / 60;
      if (this.mixOut(o, n)) this.fault('output was not a number');
      this.meter(n);
    }

    newBlock(n) {
      if (n === this.n) return;
      this.n = n;
      this.L = new Float32Array(n);
      this.R = new Float32Array(n);
      this.dryL = new Float32Array(n);
      this.dryR = new Float32Array(n);
      this.sideL = new Float32Array(n);
      this.sideR = new Float32Array(n);
    }

    takeInput(inputs, n) {
      const side = inputs && inputs[1];
      const sL = side && side[0], sR = side && (side[1] || side[0]);
      this.hasSide = !!sL && sL.length === n && sR.length === n;
      if (this.hasSide) {
        for (let i = 0; i < n; i++) {
          this.sideL[i] = clean(sL[i]);
          this.sideR[i] = clean(sR[i]);
        }
      } else {
        this.sideL.fill(0);
        this.sideR.fill(0);
      }
      const inp = inputs && inputs[0];
      const iL = inp && inp[0], iR = inp && (inp[1] || inp[0]);
      const L = this.L, R = this.R;
      if (iL && iR && iL.length === n && iR.length === n) {
        let pk = this.peak[0];
        for (let i = 0; i < n; i++) {
          L[i] = clean(iL[i]);
          R[i] = clean(iR[i]);
          pk = Math.max(pk, Math.abs(L[i]), Math.abs(R[i]));
        }
        this.peak[0] = pk;
      } else {
        L.fill(0);
        R.fill(0);
      }
    }

    // A latency change fades out, switches while silent, waits until the
    // emptied rings hold the new latency's worth of input, then fades in; the
    // first block takes its latency at once with the gate open.
    moveLatency(n) {
      const want = this.wantedLatency();
      const step = n / (this.fs * FADE_S);
      if (this.wait > 0) this.wait -= n;
      const gate0 = this.gate;
      let gate1 = want !== this.lat || this.wait > 0 ? Math.max(0, gate0 - step) : Math.min(1, gate0 + step);
      if (want !== this.lat && (gate0 === 0 || !this.started)) {
        this.lat = want;
        this.wait = this.started ? want : 0;
        this.reset();
        // Before the first block the rings are empty already.
        if (this.started) {
          this.dry[0].fill(0);
          this.dry[1].fill(0);
        }
        gate1 = this.started ? 0 : 1;
      }
      this.gateFrom = gate0;
      this.gate = gate1;
      this.started = true;
    }

    // The processor's latency for the current settings, limited to the ring.
    wantedLatency() {
      // Only a number counts: a text would be joined, not rounded.
      const asked = this.latencyFor(this.p);
      const want = typeof asked === 'number' ? nearest(asked) : 0;
      return want === want ? Math.min(LATENCY_MAX, Math.max(0, want)) : 0;
    }

    // Write first, so that with latency 0 the dry sample is the input itself.
    alignDry(n) {
      const ringL = this.dry[0], ringR = this.dry[1];
      const L = this.L, R = this.R, dL = this.dryL, dR = this.dryR;
      const pos = this.dpos, lat = this.lat;
      for (let i = 0; i < n; i++) {
        const w = (pos + i) & DMASK;
        ringL[w] = L[i];
        ringR[w] = R[i];
        const r = (pos + i - lat) & DMASK;
        dL[i] = ringL[r];
        dR[i] = ringR[r];
      }
      this.dpos = (pos + n) & DMASK;
    }

    // Mix, output gain, bypass and the gate, ramped over the block; returns
    // whether the output guard fired.
    mixOut(o, n) {
      const p = this.p;
      const k = 1 - Math.exp(-n / (this.fs * SMOOTH_S));
      const m0 = this.mix, g0 = this.gain, b0 = this.byp;
      const m1 = glide(m0, p.mix / 100, k);
      const g1 = glide(g0, Math.pow(10, p.out / 20), k);
      const b1 = glide(b0, p.bypass ? 1 : 0, k);
      this.mix = m1;
      this.gain = g1;
      this.byp = b1;
      const gate0 = this.gateFrom, gate1 = this.gate;
      const L = this.L, R = this.R, dL = this.dryL, dR = this.dryR;
      const outL = o[0], outR = o.length > 1 ? o[1] : null;
      let pk = this.peak[1];
      let broken = false;
      for (let i = 0; i < n; i++) {
        const t = (i + 1) / n;
        const b = b0 + (b1 - b0) * t;
        const wet = (m0 + (m1 - m0) * t) * (1 - b);
        const G = g0 + (g1 - g0) * t;
        const g = G + b * (1 - G);
        const s = gate0 + (gate1 - gate0) * t;
        const f = s * s * (3 - 2 * s);
        let l = (dL[i] + wet * (L[i] - dL[i])) * g * f;
        let r = (dR[i] + wet * (R[i] - dR[i])) * g * f;
        // NaN fails both comparisons.
        if (!(l > -BOUND && l < BOUND) || !(r > -BOUND && r < BOUND)) {
          l = 0;
          r = 0;
          broken = true;
        }
        outL[i] = l;
        if (outR) outR[i] = r;
        pk = Math.max(pk, Math.abs(l), Math.abs(r));
      }
      this.peak[1] = pk;
      return broken;
    }

    meter(n) {
      this.count += n;
      if (this.count < METER_EVERY) return;
      if (this.ready) {
        const m = {
          type: 'meter', inPk: this.peak[0], outPk: this.peak[1], latency: this.lat, load: this.load,
          overruns: this.overruns, span: this.count,
        };
        const extra = this.report();
        if (isObject(extra)) Object.assign(m, extra);
        this.port.postMessage(m);
      }
      this.peak[0] = 0;
      this.peak[1] = 0;
      this.count = 0;
    }

    // Resets the processor and starts the dry path clean; the first three
    // faults are posted.
    fault(err) {
      this.faults += 1;
      try {
        this.reset();
      } catch (e) {
        // swallowed, so that it cannot hide the first error
      }
      this.dry[0].fill(0);
      this.dry[1].fill(0);
      if (!Number.isFinite(this.mix)) this.mix = 1;
      if (!Number.isFinite(this.gain)) this.gain = 1;
      if (!Number.isFinite(this.byp)) this.byp = 0;
      if (this.faults <= FAULTS_POSTED) this.port.postMessage({ type: 'fault', message: textOf(err) });
    }
  }

  return {
    TavrinProcessor, tiny, clean, num, DLEN, biquad, filt, flush, Oversampler, OS_LATENCY, OversamplerMore,
    OS_MORE_LATENCY, Adaa, ADAA_LATENCY, curves, antiderivative, SongPhase, fft, Spectral,
  };
}
