// One headless chromium per test file, set up for a closed network, and the
// page helpers the tests share.
import { chromium } from 'playwright-core';
import { existsSync, mkdirSync } from 'node:fs';
import { join, delimiter } from 'node:path';
import { serve, root } from './server.mjs';

export { root };
export const artifacts = join(root, 'artifacts');

export function findChromium() {
  if (process.env.CHROMIUM && existsSync(process.env.CHROMIUM)) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  return '/usr/bin/chromium';
}

// Playwright gives the browser a fresh temporary profile; every page gets a
// context of its own, so stored choices never leak from one test to another.
// extraArgs: further chromium switches (the preview tests allow autoplay).
export async function startBrowser(extraArgs = []) {
  const server = await serve();
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--force-device-scale-factor=1', ...extraArgs,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  return {
    url: server.url,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// The framework's bridge as the page sees it, recording what the page sends.
// Installed before any page script runs.
export function fakeBridge() {
  const listeners = [];
  window.__sent = [];
  window.__JUCE__ = {
    backend: {
      emitEvent(id, payload) {
        window.__sent.push({ id, m: JSON.parse(JSON.stringify(payload)), at: performance.now() });
      },
      addEventListener(id, fn) {
        if (id === 'qvState') listeners.push(fn);
        return [id, listeners.length];
      },
      removeEventListener() {},
    },
  };
  // Delivers one state as the framework would: a fresh copy from JSON.
  window.__emit = (d) => { for (const fn of listeners) fn(JSON.parse(JSON.stringify(d))); };
}

// Records what the scene draws, per frame (a frame starts at setTransform).
export function canvasRecorder() {
  const P = CanvasRenderingContext2D.prototype;
  const rec = { frames: [], cur: null };
  window.__canvas = rec;
  const wrap = (name, f) => {
    const real = P[name];
    P[name] = function (...a) {
      if (this.canvas && this.canvas.id === 'scene') f(a);
      return real.apply(this, a);
    };
  };
  wrap('setTransform', () => {
    rec.cur = { paths: [], texts: [], clipped: false };
    rec.frames.push(rec.cur);
    if (rec.frames.length > 5) rec.frames.shift();
  });
  wrap('moveTo', (a) => { if (rec.cur && !rec.cur.clipped) rec.cur.paths.push(['M', a[0], a[1]]); });
  wrap('lineTo', (a) => { if (rec.cur && !rec.cur.clipped) rec.cur.paths.push(['L', a[0], a[1]]); });
  wrap('clip', () => { if (rec.cur) rec.cur.clipped = true; });
  wrap('fillText', (a) => { if (rec.cur) rec.cur.texts.push(a[0]); });
}

// A new page; console errors and page errors are collected in page.errors.
export async function openPage(b, { viewport = { width: 900, height: 560 }, hosted = false, record = false,
  storage = null, query = '', init = null } = {}) {
  const context = await b.browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.errors = [];
  // The browser's own probe for /favicon.ico is not the page's doing.
  page.on('console', (m) => {
    if (m.type() === 'error' && !/\/favicon\.ico$/.test(m.location().url || '')) page.errors.push(m.text());
  });
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('close', () => context.close().catch(() => {}));
  if (storage) {
    // Seeded once per context, so a reload sees what the page itself stored.
    await page.addInitScript((s) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      for (const k in s) localStorage.setItem(k, s[k]);
    }, storage);
  }
  if (hosted) await page.addInitScript(fakeBridge);
  if (record) await page.addInitScript(canvasRecorder);
  if (init) await page.addInitScript(init);
  await page.goto(b.url + query);
  await page.waitForFunction(() => document.querySelectorAll('.veskKnob').length > 0);
  return page;
}

export function ensureArtifacts() {
  mkdirSync(artifacts, { recursive: true });
  return artifacts;
}

// Messages the page sent through the fake bridge, in order.
export const sent = (page) => page.evaluate(() => window.__sent.map((s) => s.m));

// Waits for n animation frames in the page.
export const frames = (page, n = 2) => page.evaluate((k) => new Promise((ok) => {
  const step = () => (k-- <= 0 ? ok() : requestAnimationFrame(step));
  step();
}), n);

// A steady native state stream in the page, about thirty states a second like
// the editor's timer, the first one full. Later calls change what it sends.
export function startStream(page, opts = {}) {
  return page.evaluate((o) => {
    const S = window.__stream || (window.__stream = {
      p: { drive: 10, tone: 0, mix: 100, out: 0, bypass: false },
      live: true, heat: 6, amp: 0.8, ag: 0.7, inPk: 0.8, outPk: 0.7, clip: 1,
    });
    for (const k in o) {
      if (k === 'p') Object.assign(S.p, o.p);
      else S[k] = o[k];
    }
    const state = () => {
      const sIn = [], sOut = [];
      for (let i = 0; i < 256; i++) {
        const x = S.amp * Math.sin(2 * Math.PI * 3 * i / 256);
        sIn.push(x);
        sOut.push(Math.tanh(2 * x) * 0.8);
      }
      return {
        p: S.p,
        x: { type: 'meter', inPk: S.inPk, outPk: S.outPk, latency: 85, load: 0.1, overruns: 0, sr: 48000,
          live: S.live, span: 512, heat: S.heat, autoGain: S.ag, scopePos: 17, scopeIn: sIn, scopeOut: sOut },
        peak: S.outPk, rms: 0.3, clip: S.clip, bpm: 120, playing: false, ppq: 0, hasPos: false,
      };
    };
    if (!S.timer) {
      window.__emit(Object.assign(state(), { ui: '', sr: 48000, standalone: false }));
      S.timer = setInterval(() => window.__emit(state()), 33);
    }
  }, opts);
}

export const stopStream = (page) => page.evaluate(() => {
  clearInterval(window.__stream.timer);
  window.__stream.timer = 0;
});
