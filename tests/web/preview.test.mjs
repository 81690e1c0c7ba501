// The browser preview in a real browser: the face plays its sounds through the
// script engine in an audio worklet, and the meters and the scene follow it.
// Chromium runs headless with autoplay allowed and a fake capture device.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, sent } from './support/browser.mjs';
import { knob } from './support/face.mjs';

let b;
before(async () => {
  b = await startBrowser([
    '--autoplay-policy=no-user-gesture-required', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  ]);
});
after(() => b.close());

// Records what the page and the worklet node say to each other.
function spyWorklet() {
  window.__toNode = [];
  window.__fromNode = [];
  window.__gains = [];
  if (window.BaseAudioContext) {
    const createGain = BaseAudioContext.prototype.createGain;
    BaseAudioContext.prototype.createGain = function (...a) {
      const g = createGain.apply(this, a);
      window.__gains.push(g);
      return g;
    };
  }
  const Real = window.AudioWorkletNode;
  if (!Real) return;
  window.AudioWorkletNode = class extends Real {
    constructor(...a) {
      super(...a);
      window.__node = this;
      const post = this.port.postMessage.bind(this.port);
      this.port.postMessage = (m, t) => {
        window.__toNode.push(JSON.parse(JSON.stringify(m)));
        return post(m, t);
      };
      this.port.addEventListener('message', (e) => window.__fromNode.push(e.data));
    }
  };
}

const open = (opts = {}) => openPage(b, { record: true, init: spyWorklet, ...opts });
const status = (page) => page.textContent('#veskStatus');
const playText = (page) => page.textContent('#play');
const words = (page) => page.evaluate(() => window.__canvas.frames.at(-1).texts);
const meters = (page) => page.evaluate(() => window.__fromNode.filter((m) => m.type === 'meter').length);
const statesSent = (page) => page.evaluate(() => window.__toNode.filter((m) => m.type === 'state'));

// A 16-bit PCM WAV file of a sine.
function wav(rate = 44100, seconds = 1, freq = 440) {
  const n = Math.round(rate * seconds);
  const buf = Buffer.alloc(44 + 2 * n);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + 2 * n, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(2 * rate, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(16000 * Math.sin(2 * Math.PI * freq * i / rate)), 44 + 2 * i);
  return buf;
}

test('the preview box sits first in the footer, with the status text after its controls', async () => {
  const page = await open();
  const box = await page.evaluate(() => {
    const prev = document.querySelector('.veskFoot > .veskPrev');
    return {
      first: document.querySelector('.veskFoot').firstElementChild === prev,
      kids: [...prev.children].map((e) => e.id || e.className),
      options: [...document.querySelectorAll('#source option')].map((o) => [o.value, o.textContent]),
      labels: [document.getElementById('source').getAttribute('aria-label'),
        document.getElementById('monitor').getAttribute('aria-label')],
      monitor: ['min', 'max', 'step', 'value'].map((k) => document.getElementById('monitor')[k]),
      file: [document.getElementById('audioFile').accept, document.getElementById('audioFile').hidden],
    };
  });
  assert.equal(box.first, true);
  assert.deepEqual(box.kids, ['source', 'play', 'mon', 'audioFile', 'veskStatus']);
  assert.deepEqual(box.options, [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file\u2026'],
    ['input', 'Live input']]);
  assert.deepEqual(box.labels, ['Sound to play', 'Monitor level']);
  assert.deepEqual(box.monitor, ['-60', '0', '1', '-10']);
  assert.deepEqual(box.file, ['audio/*', true]);
  // Before the first Play there is no engine, and nothing is posted.
  await page.focus(knob('Drive'));
  await page.keyboard.press('ArrowUp');
  assert.deepEqual(await page.evaluate(() => window.__toNode), []);
  assert.equal(await page.evaluate(() => window.__node === undefined), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Play runs the drum loop through the worklet; the meters and the scene follow; Stop idles', async () => {
  const page = await open();
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop');
  assert.match(await status(page), /^Drum loop · \d+\.\d kHz$/);
  assert.equal(await page.evaluate(() => document.getElementById('play').classList.contains('on')), true);

  // The engine got the face's values before any sound, then the song start.
  const first = await page.evaluate(() => window.__toNode.slice(0, 3));
  assert.deepEqual(first[0], { type: 'state', state: {
    model: 'tape', drive: 10, bias: 0, tone: 0, lowcut: 20, highcut: 20000, auto: true, mix: 100, out: 0,
    bypass: false,
  } });
  assert.ok(first.some((m) => m.type === 'host' && m.playing === true && m.ppq === 0), JSON.stringify(first));

  await page.waitForFunction(() => window.__fromNode.filter((m) => m.type === 'meter' && m.outPk > 0).length >= 5,
    null, { timeout: 15000 });
  const m = await page.evaluate(() => {
    const x = window.__fromNode.filter((d) => d.type === 'meter').at(-1);
    return { ...x, scopeIn: x.scopeIn.length, scopeOut: x.scopeOut.length, rate: window.__node.context.sampleRate };
  });
  assert.equal(m.latency, m.rate < 70000 ? 85 : 84);
  assert.ok(m.span >= 512);
  assert.deepEqual([m.scopeIn, m.scopeOut], [256, 256]);
  assert.ok(m.heat > 0, `heat ${m.heat}`);
  assert.ok(m.autoGain > 0 && m.outPk > 0 && m.inPk > 0);
  // The scene's heat shows a value, not the dash.
  await page.waitForFunction(() => /dB$/.test(window.__canvas.frames.at(-1).texts[1]));
  const w = await words(page);
  assert.match(w[1], /^\u2212?\d+\.\d dB$/);

  await page.click('#play');
  assert.equal(await playText(page), 'Play');
  assert.equal(await status(page), 'Audio idle');
  assert.ok((await page.evaluate(() => window.__toNode.at(-1))).playing === false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a knob move while playing posts one state with the new drive and the fixed values', async () => {
  const page = await open();
  await page.click('#play');
  await page.waitForFunction(() => window.__fromNode.some((m) => m.type === 'meter'), null, { timeout: 15000 });
  const before = (await statesSent(page)).length;
  await page.focus(knob('Drive'));
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction((n) => window.__toNode.filter((m) => m.type === 'state').length > n, before);
  const states = (await statesSent(page)).slice(before);
  assert.equal(states.length, 1);
  const s = states[0].state;
  assert.ok(s.drive > 10, `drive ${s.drive}`);
  assert.deepEqual({ ...s, drive: 0 }, {
    model: 'tape', drive: 0, bias: 0, tone: 0, lowcut: 20, highcut: 20000, auto: true, mix: 100, out: 0, bypass: false,
  });
  // The power button turns bypass on in the state.
  await page.click('#veskPower');
  await page.waitForFunction(() => window.__toNode.filter((m) => m.type === 'state').at(-1).state.bypass === true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a WAV file plays; a file that is not audio says so and leaves the sound playing', async () => {
  const page = await open();
  await page.setInputFiles('#audioFile', { name: 'tone.wav', mimeType: 'audio/wav', buffer: wav() });
  await page.waitForFunction(() => /^tone\.wav · /.test(document.getElementById('veskStatus').textContent),
    null, { timeout: 15000 });
  assert.match(await status(page), /^tone\.wav · \d+\.\d kHz$/);
  assert.equal(await page.inputValue('#source'), 'file');
  assert.equal(await playText(page), 'Stop');
  // The input is cleared, so that the same file can be chosen again.
  assert.equal(await page.evaluate(() => document.getElementById('audioFile').value), '');
  await page.waitForFunction(() => window.__fromNode.filter((m) => m.type === 'meter' && m.inPk > 0.3).length > 0,
    null, { timeout: 15000 });

  await page.setInputFiles('#audioFile', { name: 'notes.txt', mimeType: 'audio/wav', buffer: Buffer.from('not audio') });
  await page.waitForFunction(() => document.getElementById('veskStatus').textContent === 'That file could not be read as audio',
    null, { timeout: 15000 });
  assert.equal(await playText(page), 'Stop');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('pink noise and the live input play; live input mutes the monitor first', async () => {
  const page = await open();
  await page.selectOption('#source', 'pink');
  await page.click('#play');
  await page.waitForFunction(() => /^Pink noise · /.test(document.getElementById('veskStatus').textContent),
    null, { timeout: 15000 });
  // Another sound while playing starts at once.
  await page.selectOption('#source', 'input');
  await page.waitForFunction(() => /^Live input · monitor muted · \d+\.\d kHz$/.test(
    document.getElementById('veskStatus').textContent), null, { timeout: 15000 });
  assert.equal(await page.inputValue('#monitor'), '-60');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('?autoplay starts the drum loop at once, ?autoplaying does not; ?rate=96000 runs at 96 kHz, 4000 at the device rate', async () => {
  let page = await open({ query: '?autoplay&rate=96000' });
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop', null, { timeout: 15000 });
  assert.equal(await status(page), 'Drum loop · 96.0 kHz');
  await page.waitForFunction(() => window.__fromNode.some((m) => m.type === 'meter'), null, { timeout: 15000 });
  assert.equal((await page.evaluate(() => window.__fromNode.find((m) => m.type === 'meter'))).latency, 84);
  await page.close();

  // A rate outside 8000 .. 192000 leaves the device's rate.
  page = await open({ query: '?rate=4000&autoplay' });
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop', null, { timeout: 15000 });
  const deviceRate = await page.evaluate(() => new AudioContext().sampleRate);
  assert.equal(await status(page), `Drum loop · ${(deviceRate / 1000).toFixed(1)} kHz`);
  await page.close();

  page = await open({ query: '?autoplaying' });
  await page.waitForTimeout(300);
  assert.equal(await playText(page), 'Play');
  assert.equal(await page.evaluate(() => window.__node === undefined), true);
  await page.close();
});

test('inside the plug-in the preview is a substitute that forwards to the bridge', async () => {
  const page = await openPage(b, { hosted: true });
  const r = await page.evaluate(async () => {
    const log = [];
    const sub = window.Tavrin.preview({
      onReady: (p) => log.push(['ready', p === sub]),
      onMessage: (d) => log.push(['message', d]),
    });
    log.push(['returned']);
    sub.post({ type: 'state', state: { drive: 3 } }); // dropped: no onState yet
    sub.onState = (s) => log.push(['onState', s]);
    sub.post({ type: 'state', state: { drive: 4 } });
    sub.post({ type: 'custom', v: 1 });
    sub.post('text');
    sub.feed({ type: 'meter', inPk: 0.5 });
    await new Promise((ok) => setTimeout(ok, 20));
    await sub.start();
    return {
      log, host: sub.host, rate: sub.ctx.sampleRate, state: sub.ctx.state, playing: sub.playing,
      noBox: document.querySelector('.veskPrev') === null,
    };
  });
  assert.equal(r.host, true);
  assert.equal(r.rate, 48000);
  assert.equal(r.state, 'running');
  assert.equal(r.playing, false);
  assert.equal(r.noBox, true);
  assert.deepEqual(r.log, [
    ['returned'], ['onState', { drive: 4 }], ['message', { type: 'meter', inPk: 0.5 }], ['ready', true],
  ]);
  const msgs = (await sent(page)).filter((m) => m.t === 'msg');
  assert.deepEqual(msgs, [{ t: 'msg', v: { type: 'custom', v: 1 } }]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a refused live input gives the status text and leaves the preview stopped', async () => {
  const refuse = () => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  };
  const page = await open();
  await page.evaluate(refuse);
  await page.selectOption('#source', 'input');
  await page.click('#play');
  await page.waitForFunction(() => /^Audio could not start: /.test(document.getElementById('veskStatus').textContent),
    null, { timeout: 15000 });
  assert.equal(await status(page), 'Audio could not start: Permission denied');
  assert.equal(await playText(page), 'Play');
  assert.equal(await page.inputValue('#monitor'), '-60');
  // Play with the menu on a file and none loaded opens the picker and plays nothing.
  await page.selectOption('#source', 'loop');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop', null, { timeout: 15000 });
  const chooser = page.waitForEvent('filechooser');
  await page.evaluate(() => {
    document.getElementById('source').value = 'file';
    document.getElementById('play').click(); // playing: this stops
    document.getElementById('play').click(); // and this asks for a file
  });
  await chooser;
  await page.waitForTimeout(200);
  assert.equal(await playText(page), 'Play');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the monitor gain: -10 dB at the start, exactly 0 at -60, and the slider moves it', async () => {
  const page = await open();
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop', null, { timeout: 15000 });
  assert.equal(await page.evaluate(() => window.__gains.length), 1);
  assert.ok(Math.abs(await page.evaluate(() => window.__gains[0].gain.value) - Math.pow(10, -0.5)) < 1e-6);
  await page.evaluate(() => {
    const m = document.getElementById('monitor');
    m.value = '-60';
    m.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => window.__gains[0].gain.value < 1e-4, null, { timeout: 15000 });
  await page.close();

  const quiet = await open();
  await quiet.evaluate(() => { document.getElementById('monitor').value = '-60'; });
  await quiet.click('#play');
  await quiet.waitForFunction(() => document.getElementById('play').textContent === 'Stop', null, { timeout: 15000 });
  assert.equal(await quiet.evaluate(() => window.__gains[0].gain.value), 0);
  await quiet.close();
});

test('a worklet module that cannot be loaded gives the status text, and a later Play can still start', async () => {
  const page = await open();
  await page.evaluate(() => {
    const real = AudioWorklet.prototype.addModule;
    window.__failOnce = true;
    AudioWorklet.prototype.addModule = function (...a) {
      if (window.__failOnce) {
        window.__failOnce = false;
        return Promise.reject(new Error('module refused'));
      }
      return real.apply(this, a);
    };
  });
  await page.click('#play');
  await page.waitForFunction(() => /^Audio could not start: /.test(document.getElementById('veskStatus').textContent),
    null, { timeout: 15000 });
  assert.equal(await status(page), 'Audio could not start: module refused');
  assert.equal(await playText(page), 'Play');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop', null, { timeout: 15000 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('custom sounds with a side part reach a second input; tap sees each source', async () => {
  const page = await open();
  const r = await page.evaluate(async () => {
    // A processor on the frame that reports what its side-chain carries.
    const code = 'const B = (' + String(window.tavrinWorkletBase) + ')();\n' +
      'class Side extends B.TavrinProcessor {\n' +
      '  constructor() { super({}); }\n' +
      '  start() { this.sidePk = 0; this.hadSide = false; }\n' +
      '  run(L, R, n) { for (let i = 0; i < n; i++) this.sidePk = Math.max(this.sidePk, Math.abs(this.sideL[i]));\n' +
      '    this.hadSide = this.hadSide || this.hasSide; }\n' +
      '  report() { return { sidePk: this.sidePk, hadSide: this.hadSide }; }\n' +
      '}\nregisterProcessor("side-probe", Side);\n';
    const select = document.createElement('select');
    for (const v of ['beat', 'loop']) {
      const o = document.createElement('option');
      o.value = v;
      o.textContent = v === 'beat' ? 'Beat with key' : 'Loop';
      select.appendChild(o);
    }
    const play = document.createElement('button'), status = document.createElement('span');
    const got = [], taps = [];
    let made = 0;
    const pv = window.Tavrin.preview({
      code, name: 'side-probe', inputs: 2, els: { source: select, play, status },
      custom: {
        beat: (ctx) => {
          made += 1;
          const main = ctx.createBuffer(2, ctx.sampleRate, ctx.sampleRate);
          const side = ctx.createBuffer(2, ctx.sampleRate, ctx.sampleRate);
          main.getChannelData(0).fill(0.1);
          side.getChannelData(0).fill(0.5);
          side.getChannelData(1).fill(0.5);
          return { main, side };
        },
      },
      tap: (p) => taps.push(!!p.src),
      onReady: (p) => p.post({ type: 'state', state: {} }),
      onMessage: (d) => got.push(d),
    });
    await pv.start();
    await new Promise((ok) => setTimeout(ok, 600));
    await pv.start(); // again: the custom sound is made once
    await new Promise((ok) => setTimeout(ok, 300));
    const meters = got.filter((d) => d.type === 'meter');
    return {
      status: status.textContent, taps, made, side: !!pv.sideIn, sideSrc: !!pv.sideSrc,
      last: meters.at(-1), buffers: Object.keys(pv.buffers),
    };
  });
  assert.match(r.status, /^Beat with key · \d+\.\d kHz$/);
  assert.deepEqual(r.taps, [true, true]);
  assert.equal(r.made, 1);
  assert.deepEqual(r.buffers, ['beat']);
  assert.equal(r.side, true);
  assert.equal(r.sideSrc, true);
  assert.equal(r.last.hadSide, true);
  assert.ok(Math.abs(r.last.sidePk - 0.5) < 1e-6, `side peak ${r.last.sidePk}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});
