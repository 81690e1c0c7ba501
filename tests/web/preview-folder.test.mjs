// The preview as a user opens it: scripts/preview lays the page out flat and
// serves it; the laid-out folder plays the drum loop from the file system and
// over the served address in Chromium (no extra switches) and in Firefox ESR
// (into a PulseAudio null sink of the test's own), and in WebKitGTK through a
// small python3-gi driver. A browser that keeps the sound suspended is named
// in the status text, and a later Play tries again. The size menu holds its
// longest entry in all three; header shots go to artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { findChromium, ensureArtifacts, root } from './support/browser.mjs';
import { fonts } from './support/server.mjs';
import { findFirefox, launchFirefox } from './support/firefox.mjs';
import { startNullSink } from './support/pulse.mjs';

const script = join(root, 'scripts', 'preview');
const firefox = findFirefox();
const noFirefox = firefox ? false : 'firefox-esr is not installed (scripts/bootstrap installs it)';
const HELD = /^Audio could not start yet: the browser keeps it suspended/;
// The preview waits 1.5 s for the context; the status must follow soon after.
const HELD_AFTER_MS = 3000;
const HELD_WITHIN_MS = 4000;
const PLAY_WITHIN_MS = 20000;
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const NO_WEBKIT = 3;

let folder, served, pulse, chrome, fox;
const browsers = {};

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Runs each script (an async function's body) in WebKitGTK on a display of
// its own; resolves to their results, or null when python3-gi or WebKit's
// bindings are missing.
function webkit(url, steps, { shot = '', clip = '', size = '900x560' } = {}) {
  const args = [join(root, 'scripts', 'with-xvfb'), python, join(root, 'tests', 'web', 'support', 'webkit.py'), url,
    '--size', size];
  if (shot) args.push('--shot', shot, '--clip', clip);
  for (const step of steps) args.push(...(step.click ? ['--click', step.click] : ['--run', step]));
  return new Promise((ok, fail) => {
    const proc = spawn(args[0], args.slice(1), {
      env: { ...process.env, ...(pulse ? pulse.env : {}) }, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
    });
    let out = '', err = '';
    proc.stdout.on('data', (d) => { out += d; });
    proc.stderr.on('data', (d) => { err += d; });
    proc.on('exit', (code) => {
      try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* all gone */ }
      if (code === NO_WEBKIT) ok(null);
      else if (code !== 0) fail(new Error(`webkit driver exited ${code}:\n${err}`));
      else ok(out.trim().split('\n').map((l) => JSON.parse(l)));
    });
  });
}

async function startServing() {
  const port = await freePort();
  const proc = spawn(script, ['--port', String(port)], { cwd: root, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const url = `http://127.0.0.1:${port}/`;
  for (let i = 0; i < 1200 && proc.exitCode === null; i++) {
    try {
      if ((await fetch(url)).ok) return { url, proc, out: () => out };
    } catch { /* not yet */ }
    await new Promise((ok) => setTimeout(ok, 250));
  }
  try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ }
  throw new Error(`scripts/preview did not serve ${url}:\n${out}`);
}

before(async () => {
  const r = spawnSync(script, ['--layout-only'], { cwd: root, encoding: 'utf8', timeout: 30 * 60 * 1000 });
  assert.equal(r.status, 0, `scripts/preview --layout-only failed:\n${r.stdout}\n${r.stderr}`);
  folder = r.stdout.trim().split('\n').at(-1);
  served = await startServing();
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--force-device-scale-factor=1'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  chrome = (extra = []) => chromium.launch({ executablePath: findChromium(), headless: true, args: [...args, ...extra] });
  browsers.chromium = await chrome();
  pulse = await startNullSink();
  if (firefox) browsers.firefox = await launchFirefox({ env: pulse.env });
});

after(async () => {
  for (const b of Object.values(browsers)) await b?.close().catch(() => {});
  await fox?.close().catch(() => {});
  await pulse?.close();
  if (served) {
    try { process.kill(-served.proc.pid, 'SIGTERM'); } catch { /* gone */ }
  }
});

// Records the worklet's meter messages, the time of every resume of an audio
// context and every status text, the last two in the page's own clock.
function spy() {
  window.__meters = [];
  window.__resumes = [];
  window.__statuses = [];
  document.addEventListener('DOMContentLoaded', () => {
    const foot = document.querySelector('.veskFoot');
    if (!foot) return;
    const status = () => document.getElementById('veskStatus');
    new MutationObserver(() => {
      const text = status() ? status().textContent : '';
      if (text !== (window.__statuses.at(-1) || [])[1]) window.__statuses.push([performance.now(), text]);
    }).observe(foot, { subtree: true, childList: true, characterData: true });
  });
  if (!window.AudioContext) return;
  const resume = AudioContext.prototype.resume;
  AudioContext.prototype.resume = function (...a) {
    window.__resumes.push(performance.now());
    return resume.apply(this, a);
  };
  const Real = window.AudioWorkletNode;
  if (!Real) return;
  window.AudioWorkletNode = class extends Real {
    constructor(...a) {
      super(...a);
      window.__node = this;
      this.port.addEventListener('message', (e) => { if (e.data && e.data.type === 'meter') window.__meters.push(e.data); });
    }
  };
}

// One page in either browser, with the same few calls for both drivers.
// look: check the face from here once it loads (see heldSoon for why not).
async function open(kind, url, browser = browsers[kind], { look = true } = {}) {
  let page, context;
  if (kind === 'chromium') {
    context = await browser.newContext({ viewport: { width: 900, height: 560 }, deviceScaleFactor: 1 });
    page = await context.newPage();
    await page.addInitScript(spy);
  } else {
    page = await browser.newPage();
    await page.setViewport({ width: 900, height: 560 });
    await page.evaluateOnNewDocument(spy);
  }
  const errors = [];
  // The browser's own probe for /favicon.ico is not the page's doing.
  page.on('console', (m) => {
    if (m.type() === 'error' && !/\/favicon\.ico$/.test(m.location()?.url || '')) errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  const p = {
    page, errors,
    eval: (fn, arg) => page.evaluate(fn, arg),
    click: (sel) => page.click(sel),
    status: () => page.evaluate(() => document.getElementById('veskStatus').textContent),
    // Polls fn in the page until it gives something truthy.
    async until(fn, arg, ms, what) {
      const end = Date.now() + ms;
      for (;;) {
        const v = await page.evaluate(fn, arg);
        if (v) return v;
        if (Date.now() > end) throw new Error(`${what} did not happen within ${ms} ms; status "${await p.status()}"`);
        await new Promise((ok) => setTimeout(ok, 50));
      }
    },
    close: () => (context ? context.close() : page.close()),
  };
  if (look) await p.until(() => document.querySelectorAll('.veskKnob').length === 4, null, 10000, 'the face');
  return p;
}

// Waits, keeping its hands off the page, then asserts that the held-back
// status came within a second or two of the resume that the start asked
// for. A script evaluated from here can count as a user gesture in Chromium,
// which would let the context start.
async function heldSoon(p, what) {
  await new Promise((ok) => setTimeout(ok, HELD_WITHIN_MS));
  const { statuses, resumes } = await p.eval(() => ({ statuses: window.__statuses, resumes: window.__resumes }));
  const held = statuses.find(([, text]) => HELD.test(text));
  assert.ok(held, `${what}: the status texts were ${JSON.stringify(statuses)}`);
  const asked = resumes.filter((at) => at <= held[0]).at(-1);
  assert.ok(held[0] - asked <= HELD_AFTER_MS, `${what}: held-back status ${held[0] - asked} ms after the resume`);
}

const fileUrl = (query = '') => pathToFileURL(join(folder, 'index.html')).href + query;
const origins = { 'the file system': fileUrl, 'the served address': (query = '') => served.url + query };

async function playsTheLoop(p) {
  await p.until(() => /^Drum loop · \d+\.\d kHz$/.test(document.getElementById('veskStatus').textContent), null,
    PLAY_WITHIN_MS, 'the drum loop');
  await p.until(() => window.__meters.filter((m) => m.outPk > 0 && m.inPk > 0).length >= 5, null, PLAY_WITHIN_MS,
    'meters from the worklet');
  return p.eval(() => ({
    state: window.__node.context.state,
    play: document.getElementById('play').textContent,
    heat: window.__meters.at(-1).heat,
  }));
}

test('scripts/preview lays out every page file flat, with the bytes of its source; --help and a bad port', () => {
  const sources = [join(root, 'saturator', 'web'), join(root, 'Shared', 'web')];
  const want = new Map(Object.entries(fonts));
  for (const dir of sources) {
    for (const name of readdirSync(dir)) {
      if (!name.startsWith('.') && name !== 'CMakeLists.txt') want.set(name, join(dir, name));
    }
  }
  const have = readdirSync(folder, { withFileTypes: true });
  assert.deepEqual(have.filter((e) => !e.isFile()).map((e) => e.name), [], 'the folder is flat');
  assert.deepEqual(have.map((e) => e.name).sort(), [...want.keys()].sort());
  for (const [name, source] of want) {
    assert.ok(readFileSync(join(folder, name)).equals(readFileSync(source)), `${name} differs from ${source}`);
  }

  const help = spawnSync(script, ['--help'], { encoding: 'utf8' });
  assert.equal(help.status, 0);
  assert.match(help.stdout, /--port N/);
  assert.match(help.stdout, /--layout-only/);
  for (const bad of [['--port', '0'], ['--port', 'x'], ['--port'], ['--what']]) {
    const r = spawnSync(script, bad, { encoding: 'utf8' });
    assert.equal(r.status, 2, `scripts/preview ${bad.join(' ')}`);
  }
  assert.match(served.out(), new RegExp(`open ${served.url.replace(/[.]/g, '\\.')}`));
});

for (const kind of ['chromium', 'firefox']) {
  for (const [where, url] of Object.entries(origins)) {
    test(`${kind} plays the drum loop from ${where}, with the page's fonts`, { skip: kind === 'firefox' && noFirefox },
      async () => {
        const p = await open(kind, url());
        await p.click('#play');
        const r = await playsTheLoop(p);
        assert.deepEqual([r.state, r.play], ['running', 'Stop']);
        assert.ok(r.heat > 0, `heat ${r.heat}`);
        const faces = await p.eval(() => document.fonts.ready.then(() =>
          [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')).sort().join()));
        assert.equal(faces, 'Italiana,Montserrat,Montserrat,Montserrat');
        assert.deepEqual(p.errors, []);
        await p.close();
      });
  }
}

// In the page, after Play: the drum loop's status and the worklet's meters.
async function playInPage(ms) {
  const end = performance.now() + ms;
  const status = () => document.getElementById('veskStatus').textContent;
  while (performance.now() < end
    && !(/^Drum loop · \d+\.\d kHz$/.test(status()) && window.__meters.filter((m) => m.outPk > 0).length >= 5)) {
    await new Promise((ok) => setTimeout(ok, 50));
  }
  await document.fonts.ready;
  return {
    status: status(), meters: window.__meters.length, state: window.__node && window.__node.context.state,
    faces: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')).sort().join(),
  };
}

test('webkitgtk plays the drum loop from the file system and from the served address', async (t) => {
  for (const [where, url] of Object.entries(origins)) {
    // Clicked with the X pointer, at 100 % (see webkit.py).
    const r = await webkit(url(), [`(${spy})();`, { click: '#play' }, `return await (${playInPage})(${PLAY_WITHIN_MS});`],
      { size: '916x576' });
    if (!r) return t.skip('python3-gi or its WebKit2 4.1 bindings are missing (scripts/bootstrap installs them)');
    const got = r.at(-1);
    assert.match(got.status, /^Drum loop · \d+\.\d kHz$/, where);
    assert.ok(got.meters >= 5, `${where}: ${got.meters} meter messages`);
    assert.equal(got.state, 'running', where);
    assert.equal(got.faces, 'Italiana,Montserrat,Montserrat,Montserrat', where);
  }
});

test('?autoplay under a refusing autoplay policy says so within seconds; Play then starts, or the browser later', async (t) => {
  const cases = [['chromium', () => chrome(['--autoplay-policy=document-user-activation-required'])]];
  // Firefox refuses by default.
  if (firefox) cases.push(['firefox', async () => browsers.firefox]);
  else t.diagnostic(noFirefox);
  for (const [kind, launch] of cases) {
    const browser = await launch();
    try {
      let p = await open(kind, served.url + '?autoplay', browser, { look: false });
      await heldSoon(p, kind);
      assert.equal(await p.eval(() => document.getElementById('play').textContent), 'Play');
      await p.click('#play');
      let r = await playsTheLoop(p);
      assert.equal(r.state, 'running', kind);
      assert.deepEqual(p.errors, [], kind);
      await p.close();
      if (kind !== 'chromium') continue;

      // The waiting start goes on by itself once the context runs, here
      // resumed by a click elsewhere on the page.
      p = await open(kind, served.url + '?autoplay', browser, { look: false });
      await heldSoon(p, `${kind}, again`);
      await p.eval(() => document.getElementById('scene').addEventListener('pointerdown',
        () => window.__node.context.resume()));
      await p.click('#scene');
      r = await playsTheLoop(p);
      assert.deepEqual([r.state, r.play], ['running', 'Stop']);
      assert.deepEqual(p.errors, []);
      await p.close();
    } finally {
      if (browser !== browsers[kind]) await browser.close();
    }
  }
});

test('firefox without an audio device says so after Play, and every Play tries again', { skip: noFirefox }, async () => {
  // A sound server that is not there.
  const empty = mkdtempSync(join(tmpdir(), 'qv-nosound-'));
  fox = await launchFirefox({ env: { PULSE_SERVER: `unix:${join(empty, 'none')}`, XDG_RUNTIME_DIR: empty } });
  try {
    const p = await open('firefox', fileUrl(), fox);
    for (let round = 1; round <= 2; round++) {
      await p.eval(() => {
        window.__statuses = [];
        window.__resumes = [];
      });
      await p.click('#play');
      await heldSoon(p, `round ${round}`);
      const r = await p.eval(() => ({
        play: document.getElementById('play').textContent, resumes: window.__resumes.length,
        state: window.__node.context.state,
      }));
      assert.equal(r.play, 'Play');
      assert.equal(r.state, 'suspended');
      assert.ok(r.resumes >= 1, `round ${round}: Play asked for no resume`);
    }
    assert.deepEqual(p.errors, []);
    await p.close();
  } finally {
    await fox.close();
    fox = null;
    rmSync(empty, { recursive: true, force: true });
  }
});

// The size menu's width and its longest entry drawn in the menu's own type,
// outside the scaled face, with the padding and border around the text.
function measureMenu() {
  return document.fonts.ready.then(() => {
    const menu = document.getElementById('winSize');
    const cs = getComputedStyle(menu);
    const span = document.createElement('span');
    for (const k of ['fontFamily', 'fontSize', 'fontWeight', 'letterSpacing', 'textTransform']) span.style[k] = cs[k];
    span.style.whiteSpace = 'pre';
    document.body.appendChild(span);
    const text = Math.max(...[...menu.options].map((o) => {
      span.textContent = o.textContent;
      return span.getBoundingClientRect().width;
    }));
    span.remove();
    const px = (v) => parseFloat(v);
    return {
      width: menu.offsetWidth, text, letterSpacing: px(cs.letterSpacing),
      room: px(cs.paddingLeft) + px(cs.paddingRight) + px(cs.borderLeftWidth) + px(cs.borderRightWidth),
    };
  });
}

test('the size menu holds its longest entry in chromium, firefox and webkitgtk; header shots in artifacts/', async (t) => {
  const dir = ensureArtifacts();
  const header = { clip: '0,0,900,60', box: { x: 0, y: 0, width: 900, height: 60 } };
  const menus = {};
  for (const kind of ['chromium', 'firefox']) {
    if (kind === 'firefox' && noFirefox) {
      t.diagnostic(noFirefox);
      continue;
    }
    const p = await open(kind, served.url);
    menus[kind] = await p.eval(measureMenu);
    await p.page.screenshot({ path: join(dir, `header-${kind}.png`), clip: header.box });
    assert.deepEqual(p.errors, [], kind);
    await p.close();
  }
  const wk = await webkit(served.url, [`return await (${measureMenu})();`],
    { shot: join(dir, 'header-webkitgtk.png'), clip: header.clip });
  if (wk) menus.webkitgtk = wk[0];
  else t.diagnostic('python3-gi or its WebKit2 4.1 bindings are missing: no WebKitGTK shot');

  for (const [kind, m] of Object.entries(menus)) {
    assert.ok(m.letterSpacing > 0, `${kind}: the menu is letter-spaced`);
    assert.ok(m.width >= m.text + m.room - 0.5, `${kind}: ${JSON.stringify(m)}`);
  }
  const widths = Object.values(menus).map((m) => m.width);
  assert.ok(Math.max(...widths) - Math.min(...widths) <= 1, JSON.stringify(menus));
  t.diagnostic(`size menu widths: ${JSON.stringify(Object.fromEntries(Object.entries(menus).map(([k, m]) => [k, m.width])))}`);
});
