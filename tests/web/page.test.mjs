// The page opened in a plain browser: the face, the size menu and its stored
// choice, the knobs' arithmetic, and the shared controls of "tavrin.js".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, frames } from './support/browser.mjs';
import { KEY, knob, shown, drag } from './support/face.mjs';

let b;
before(async () => { b = await startBrowser(); });
after(async () => { await b?.close(); });

const zoom = (page) => page.evaluate(() => Number(document.getElementById('app').style.zoom));

test('the face loads without errors and shows its controls', async () => {
  const page = await openPage(b, { record: true });
  await page.waitForTimeout(300);
  const face = await page.evaluate(() => ({
    knobs: [...document.querySelectorAll('.veskKnob')].map((k) => [
      k.getAttribute('aria-label'), k.querySelector('i').textContent, k.querySelector('b').textContent,
      k.getAttribute('aria-valuetext')]),
    name: document.querySelector('.veskName b').textContent,
    tagline: document.querySelector('.veskName span').textContent,
    seal: document.querySelector('.veskSeal').textContent,
    status: document.getElementById('veskStatus').textContent,
    get: document.querySelector('.veskGet').textContent,
    power: [document.getElementById('veskPower').textContent, document.getElementById('veskPower').getAttribute('aria-pressed')],
    fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`).sort(),
    globals: (() => {
      const f = document.createElement('iframe');
      document.body.appendChild(f);
      const own = new Set(Object.keys(f.contentWindow));
      f.remove();
      return Object.keys(window).filter((k) => !own.has(k) && !k.startsWith('__')).sort();
    })(),
    skeleton: [document.title, document.documentElement.lang, scene.getAttribute('aria-label'),
      veskPower.title, winSize.getAttribute('aria-label'), document.getElementById('app').className,
      [...document.querySelectorAll('.veskMeterLbl')].map((e) => e.textContent).join()],
    hostActive: window.QVHost.active,
    words: window.__canvas.frames.at(-1).texts,
  }));
  assert.deepEqual(page.errors, []);
  assert.deepEqual(face.knobs, [
    ['Drive', 'Drive', '10.0 dB', '10.0 dB'], ['Tone', 'Tone', '0 %', '0 %'],
    ['Mix', 'Mix', '100 %', '100 %'], ['Output', 'Output', '0.0 dB', '0.0 dB'],
  ]);
  assert.equal(face.name, 'Saturator');
  assert.equal(face.tagline, 'Tape saturation · Vesk');
  assert.equal(face.seal, 'Vesk · Free');
  assert.equal(face.status, 'Preview: a sound to hear it with, in the browser');
  assert.equal(face.get, 'Get the full version');
  assert.deepEqual(face.power, ['On', 'true']);
  assert.deepEqual(face.fonts, ['Italiana 400', 'Montserrat 400', 'Montserrat 500', 'Montserrat 600']);
  // The shared scripts define their globals once each (the worklet and engine
  // scripts their functions); the face script none.
  assert.deepEqual(face.globals, ['QVHost', 'QVVesk', 'QVWindow', 'Tavrin', 'tavrinSatMath', 'tavrinSatWorklet',
    'tavrinWorkletBase']);
  assert.deepEqual(face.skeleton, ['Tavrin Saturator Vesk — Quovella', 'en',
    'Volcanoes: a crucible in a volcanic vent; DRIVE heats the metal from dull red to gold, and its molten edge is the waveform of the sound',
    'Saturator Vesk on, or bypassed', 'Window size', 'vesk app satVesk win', 'In,Out']);
  assert.equal(face.hostActive, false);
  // Nothing plays before the first Play, so the words show dashes.
  assert.deepEqual(face.words, ['H\u200AE\u200AA\u200AT', '\u2014', 'A\u200AU\u200AT\u200AO\u200A \u200AG\u200AA\u200AI\u200AN', '\u2014',
    'FLAVOUR TAPE · AUTO GAIN ON']);
  await page.close();
});

test('the size menu and its stored choice', async (t) => {
  await t.test('seven entries, 100 % without a stored choice', async () => {
    const page = await openPage(b, { viewport: { width: 1200, height: 800 } });
    const menu = await page.evaluate(() => {
      const m = document.getElementById('winSize');
      return { opts: [...m.options].map((o) => [o.value, o.textContent]), value: m.value, title: m.title };
    });
    assert.deepEqual(menu.opts, [['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'],
      ['1.25', '125 %'], ['1.5', '150 %'], ['fit', 'Fit']]);
    assert.equal(menu.value, '1');
    assert.equal(menu.title, 'Window size — designed at 900 × 560');
    assert.equal(await zoom(page), 1);
    await page.close();
  });

  await t.test('a stored 1.25 opens at 125 % and stays there whatever the window does', async () => {
    const page = await openPage(b, { storage: { [KEY]: '1.25' }, viewport: { width: 800, height: 500 } });
    assert.equal(await page.inputValue('#winSize'), '1.25');
    assert.equal(await zoom(page), 1.25);
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.waitForTimeout(200);
    assert.equal(await zoom(page), 1.25);
    await page.close();
  });

  await t.test('a stored value that is no menu value opens at 100 %', async () => {
    for (const bad of ['2', 'FIT', '']) {
      const page = await openPage(b, { storage: { [KEY]: bad }, viewport: { width: 1200, height: 800 } });
      assert.equal(await page.inputValue('#winSize'), '1', `stored ${JSON.stringify(bad)}`);
      assert.equal(await zoom(page), 1);
      await page.close();
    }
  });

  await t.test('a choice is stored and applied', async () => {
    const page = await openPage(b, { viewport: { width: 1200, height: 800 } });
    await page.selectOption('#winSize', '1.5');
    assert.equal(await zoom(page), 1.5);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), '1.5');
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('.veskKnob').length === 4);
    assert.equal(await page.inputValue('#winSize'), '1.5');
    assert.equal(await zoom(page), 1.5);
    await page.close();
  });

  await t.test('"Fit" follows the window between 50 % and 200 %', async () => {
    const page = await openPage(b, { storage: { [KEY]: 'fit' }, viewport: { width: 1200, height: 800 } });
    assert.ok(Math.abs(await zoom(page) - Math.min(1200 / 916, 800 / 576)) < 1e-4);
    for (const [w, h, z] of [[400, 300, 0.5], [2400, 1600, 2], [1000, 620, 620 / 576], [700, 900, 700 / 916]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.waitForFunction((want) => Math.abs(Number(document.getElementById('app').style.zoom) - want) < 1e-4, z,
        { timeout: 2000 });
    }
    await page.close();
  });

  await t.test('"100 %" shrinks in a small window, never below 50 %, never above 100 %', async () => {
    const page = await openPage(b, { viewport: { width: 1200, height: 800 } });
    for (const [w, h, z] of [[700, 500, 700 / 916], [300, 200, 0.5], [2000, 1500, 1]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.waitForFunction((want) => Math.abs(Number(document.getElementById('app').style.zoom) - want) < 1e-4, z,
        { timeout: 2000 });
    }
    await page.close();
  });

  await t.test('refused storage keeps the choice at 100 % and the menu working', async () => {
    const page = await b.browser.newPage({ viewport: { width: 1200, height: 800 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(() => {
      Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } });
    });
    await page.goto(b.url);
    await page.waitForFunction(() => document.querySelectorAll('.veskKnob').length === 4);
    assert.equal(await page.inputValue('#winSize'), '1');
    await page.selectOption('#winSize', '0.75');
    assert.equal(await zoom(page), 0.75);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

test('knob arithmetic', async (t) => {
  const page = await openPage(b, { viewport: { width: 1200, height: 800 } });
  const reset = async () => { await page.dblclick(`${knob('Drive')} svg`); };

  await t.test('a 90-pixel drag on Drive raises it by 18 dB, with Shift by about 4.63 dB', async () => {
    assert.equal(await zoom(page), 1);
    await drag(page, 'Drive', 90);
    assert.equal(await shown(page, 'Drive'), '28.0 dB');
    await reset();
    assert.equal(await shown(page, 'Drive'), '10.0 dB');
    await drag(page, 'Drive', 90, true);
    assert.equal(await shown(page, 'Drive'), '14.6 dB'); // 10 + 90 / 700 * 36
    await reset();
    await drag(page, 'Drive', -400);
    assert.equal(await shown(page, 'Drive'), '0.0 dB');
    await drag(page, 'Drive', 1000);
    assert.equal(await shown(page, 'Drive'), '36.0 dB');
    await reset();
  });

  await t.test('wheel and arrow steps on Tone', async () => {
    const tone = page.locator(`${knob('Tone')} svg`);
    await tone.hover();
    await page.mouse.wheel(0, -100);
    assert.equal(await shown(page, 'Tone'), '+2 %');
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    assert.equal(await shown(page, 'Tone'), '\u22122 %');
    await page.focus(knob('Tone'));
    await page.keyboard.press('ArrowUp');
    assert.equal(await shown(page, 'Tone'), '+2 %');
    await page.keyboard.press('ArrowRight');
    assert.equal(await shown(page, 'Tone'), '+6 %');
    await page.keyboard.press('Shift+ArrowUp');
    assert.equal(await shown(page, 'Tone'), '+7 %');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Shift+ArrowDown');
    assert.equal(await shown(page, 'Tone'), '\u22122 %');
    const scrolled = await page.evaluate(() => [window.scrollX, window.scrollY]);
    assert.deepEqual(scrolled, [0, 0]);
    await page.dblclick(`${knob('Tone')} svg`);
    assert.equal(await shown(page, 'Tone'), '0 %');
  });

  await t.test('the arcs: from the start for Drive, from the centre for bipolar Tone', async () => {
    const arcs = await page.evaluate(() => [...document.querySelectorAll('.veskKnob')].map((k) => ({
      value: k.querySelectorAll('path')[1].getAttribute('d'),
      pointer: k.querySelector('line').getAttribute('transform'),
    })));
    // Drive 10 of 0..36 starts at -2.36 rad (lower left); Tone 0 has no arc;
    // Mix at 100 % sweeps the whole track, past half a turn.
    const a = -2.36 + 4.72 * 10 / 36;
    assert.equal(arcs[0].value, `M-21.13 21.29A30 30 0 0 1 ${(30 * Math.sin(a)).toFixed(2)} ${(-30 * Math.cos(a)).toFixed(2)}`);
    const deg = Number(/rotate\((.*)\)/.exec(arcs[0].pointer)[1]);
    assert.ok(Math.abs(deg - a * 180 / Math.PI) < 1e-9, arcs[0].pointer);
    assert.equal(arcs[1].value, '');
    assert.equal(arcs[1].pointer, 'rotate(0)');
    assert.equal(arcs[2].value, 'M-21.13 21.29A30 30 0 1 1 21.13 21.29');
    assert.equal(arcs[3].value, '');
  });

  await t.test('the power button toggles bypass', async () => {
    await page.click('#veskPower');
    assert.deepEqual(await page.evaluate(() => [veskPower.textContent, veskPower.getAttribute('aria-pressed')]), ['Off', 'false']);
    await page.click('#veskPower');
    assert.deepEqual(await page.evaluate(() => [veskPower.textContent, veskPower.getAttribute('aria-pressed')]), ['On', 'true']);
  });
  await page.close();
});

test('at a face scale of 0.5 the same pointer movement doubles the change', async () => {
  const page = await openPage(b, { storage: { [KEY]: 'fit' }, viewport: { width: 450, height: 280 } });
  assert.equal(await zoom(page), 0.5);
  await drag(page, 'Drive', 45);
  assert.equal(await shown(page, 'Drive'), '28.0 dB');
  // The canvas draws with the scale: 860 CSS pixels wide at 0.5.
  assert.deepEqual(await page.evaluate(() => [scene.clientWidth, scene.width]), [860, 430]);
  await page.close();
});

test('shared controls of tavrin.js', async (t) => {
  const page = await openPage(b, { viewport: { width: 1200, height: 800 } });
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'tk';
    box.style.cssText = 'position:fixed;left:10px;top:10px;z-index:9;background:#000;display:flex';
    document.body.appendChild(box);
    // The faces that use these controls style them; a minimum here.
    const css = document.createElement('style');
    css.textContent = '.knobWrap{position:relative;width:122px;height:122px}.knob{position:absolute;inset:0}';
    document.head.appendChild(css);
    window.__inputs = [];
    window.__k = Tavrin.knob({ label: 'Freq', min: 20, max: 20000, value: 1000, skew: 'log',
      format: Tavrin.fmtHz, onInput: (v) => window.__inputs.push(v) });
    window.__l = Tavrin.knob({ label: 'Lin', min: -10, max: 10, value: 0, def: 5, origin: 0, format: (v) => v.toFixed(2),
      onInput: (v) => window.__inputs.push(v) });
    window.__segs = [];
    window.__s = Tavrin.seg({ label: 'Mode', options: [['a', 'A'], ['b', 'B'], ['c', 'C']], value: 'b',
      onChange: (v) => window.__segs.push(v) });
    box.append(window.__k.el, window.__l.el, window.__s.el);
  });

  await t.test('knob set, clamp and ignored values', async () => {
    const r = await page.evaluate(() => {
      const k = window.__k, out = [];
      k.set(NaN, true); out.push(k.get());
      k.set('500', true); out.push(k.get());
      k.set(50000); out.push(k.get());
      k.set(5, true); out.push(k.get());
      return { out, inputs: window.__inputs.splice(0), text: document.querySelector('#tk .value').textContent };
    });
    assert.deepEqual(r.out, [1000, 1000, 20000, 20]);
    assert.deepEqual(r.inputs, [20]);
    assert.equal(r.text, '20.0 Hz');
  });

  await t.test('knob keys nudge the position; double-click goes to the default', async () => {
    await page.focus('#tk .knob >> nth=1');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Shift+ArrowUp');
    const v1 = await page.evaluate(() => window.__l.get());
    assert.ok(Math.abs(v1 - 0.22) < 1e-9, `value ${v1}`);
    await page.dblclick('#tk .knob >> nth=1');
    assert.equal(await page.evaluate(() => window.__l.get()), 5);
    // The value arc grows from the origin (the centre here).
    const d = await page.evaluate(() => document.querySelectorAll('#tk svg')[1].querySelectorAll('path')[1].getAttribute('d'));
    assert.match(d, /^M61\.00 11\.00A50 50 0 0 1 /);
  });

  await t.test('knob drag: every captured move nudges by its rise / 190 (x 0.15 with Shift), a sideways one too', async () => {
    const box = await page.locator('#tk .knob >> nth=1').boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.evaluate(() => { window.__l.set(5); window.__inputs.length = 0; });
    await page.mouse.move(x, y);
    await page.mouse.down();
    const values = [];
    for (const [dx, dy, shift] of [[0, -19, false], [12, -19, false], [12, -57, true]]) {
      if (shift) await page.keyboard.down('Shift');
      await page.mouse.move(x + dx, y + dy);
      if (shift) await page.keyboard.up('Shift');
      values.push(await page.evaluate(() => window.__l.get()));
    }
    await page.mouse.up();
    const inputs = await page.evaluate(() => window.__inputs.splice(0));
    // 20 units over the whole travel: 19 px is 2 units, 38 px with Shift 0.6.
    for (const [got, want] of [[values[0], 7], [values[1], 7], [values[2], 7.6]]) {
      assert.ok(Math.abs(got - want) < 1e-9, `values ${values}`);
    }
    assert.equal(inputs.length, 3, `inputs ${inputs}`);
  });

  await t.test('typing a value: Enter commits a parsed value, Escape and junk keep it', async () => {
    const val = '#tk .knobBox >> nth=0 >> .value';
    await page.click(val);
    await page.fill(`${val} input`, '2.4k');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.__k.get()), 2400);
    assert.equal(await page.textContent(val), '2.40 kHz');
    await page.click(val);
    await page.fill(`${val} input`, '300');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__k.get()), 2400);
    await page.click(val);
    await page.fill(`${val} input`, 'loud');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.__k.get()), 2400);
    assert.equal(await page.textContent(val), '2.40 kHz');
    assert.equal(await page.locator(`${val} input`).count(), 0);
  });

  await t.test('segmented selector', async () => {
    await page.click('#tk .seg button >> nth=1');
    await page.click('#tk .seg button >> nth=2');
    const r = await page.evaluate(() => {
      window.__s.set('a');
      return { got: window.__s.get(), segs: window.__segs,
        on: [...document.querySelectorAll('#tk .seg button')].map((x) => x.classList.contains('on')),
        cap: document.querySelector('#tk .segBox .cap').textContent };
    });
    assert.deepEqual(r, { got: 'a', segs: ['c'], on: [true, false, false], cap: 'Mode' });
  });
  await page.close();
});
