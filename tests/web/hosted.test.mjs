// The page inside the plug-in: a recording fake of the framework's bridge is
// installed before the page's scripts run, and the tests play the native side.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, sent } from './support/browser.mjs';
import { KEY, knob, shown, drag } from './support/face.mjs';

let b;
before(async () => { b = await startBrowser(); });
after(async () => { await b?.close(); });

const emit = (page, d) => page.evaluate((x) => window.__emit(x), d);
const P = { drive: 10, tone: 0, mix: 100, out: 0, bypass: false };
const state = (p = {}, more = {}) => Object.assign({ p: Object.assign({}, P, p), x: {}, peak: 0, rms: 0, clip: 1 }, more);
const since = async (page, n) => (await sent(page)).slice(n);
const count = async (page) => (await sent(page)).length;

// The echo guard counts a value never set as set at time 0, so a page
// younger than 250 ms takes no values from states; the tests wait that out.
const settled = (page) => page.waitForFunction(() => performance.now() > 300);

// Opens the hosted page and answers "ready" with a first, full state.
async function started(opts = {}) {
  const page = await openPage(b, Object.assign({ hosted: true }, opts));
  await settled(page);
  await emit(page, state({}, { ui: '', sr: 48000, standalone: false }));
  return page;
}

test('opening: "ready" first, nothing but "grab" before the first state, no "zoom" for the stored size', async () => {
  const page = await openPage(b, { hosted: true, storage: { [KEY]: '1.25' } });
  await settled(page);
  const look = await page.evaluate(() => {
    const app = document.getElementById('app');
    return {
      hosted: document.body.classList.contains('hosted'),
      attr: app.hasAttribute('data-qvhost'),
      zoom: [app.style.zoom, getComputedStyle(app).zoom],
      transform: app.style.transform,
      menu: document.getElementById('winSize').value,
      active: QVHost.active, started: QVHost.started,
    };
  });
  assert.deepEqual(look, { hosted: true, attr: true, zoom: ['1', '1'], transform: 'scale(1)', menu: '1.25', active: true, started: false });

  // The face's own moves before the first state: gestures go, values do not.
  await drag(page, 'Drive', 90);
  await page.focus(knob('Tone'));
  await page.keyboard.press('ArrowUp');
  await page.click('#veskPower');
  await page.evaluate(() => QVHost.saveUi('early'));
  const early = await sent(page);
  assert.deepEqual(early, [
    { t: 'ready' }, { t: 'grab', id: 'drive', v: true }, { t: 'grab', id: 'drive', v: false },
  ]);
  assert.deepEqual(await page.evaluate(() => QVHost.touched), {});

  // The first state's values win over what the face did meanwhile.
  await emit(page, state({ drive: 12.5 }, { ui: '', sr: 44100, standalone: false }));
  assert.equal(await shown(page, 'Drive'), '12.5 dB');
  assert.equal(await shown(page, 'Tone'), '0 %');
  assert.equal(await page.textContent('#veskPower'), 'On');
  assert.deepEqual(await page.evaluate(() => [QVHost.started, QVHost.sr]), [true, 44100]);
  assert.equal(await count(page), 3, 'a state is never answered');

  // The size menu asks the native side for a new size; "Fit" and 100 % both count as 1.
  const n = await count(page);
  await page.selectOption('#winSize', '1.1');
  await page.selectOption('#winSize', '1');
  await page.selectOption('#winSize', 'fit');
  await page.selectOption('#winSize', '1.1');
  assert.deepEqual(await since(page, n), [{ t: 'zoom', v: 1.1 }, { t: 'zoom', v: 1 }, { t: 'zoom', v: 1.1 }]);
  // The page's own zoom writes do nothing while hosted.
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom), '1');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('knob gestures and values', async (t) => {
  const page = await started();

  await t.test('a drag sends "grab" true, "set" values and "grab" false', async () => {
    for (const [shift, want] of [[false, 28], [true, 10 + 90 / 700 * 36]]) {
      await page.dblclick(`${knob('Drive')} svg`);
      await emit(page, state());
      const n = await count(page);
      await drag(page, 'Drive', 90, shift);
      const m = await since(page, n);
      assert.deepEqual(m[0], { t: 'grab', id: 'drive', v: true });
      assert.deepEqual(m.at(-1), { t: 'grab', id: 'drive', v: false });
      const sets = m.slice(1, -1);
      assert.ok(sets.length >= 1 && sets.every((s) => s.t === 'set' && s.id === 'drive'), JSON.stringify(m));
      assert.ok(Math.abs(sets.at(-1).v - want) < 1e-9, `last set ${sets.at(-1).v}, want ${want}`);
    }
  });

  await t.test('wheel and keys send "set" without "grab"; so does a double-click, after its presses', async () => {
    await page.waitForTimeout(300);
    await emit(page, state({ tone: 0 }));
    let n = await count(page);
    await page.locator(`${knob('Tone')} svg`).hover();
    await page.mouse.wheel(0, -100);
    await page.focus(knob('Tone'));
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Shift+ArrowDown');
    const m = await since(page, n);
    assert.deepEqual(m.map((x) => [x.t, x.id]), [['set', 'tone'], ['set', 'tone'], ['set', 'tone']]);
    const v = m.map((x) => x.v);
    for (const [got, want] of [[v[0], 2], [v[1], 6], [v[2], 5]]) assert.ok(Math.abs(got - want) < 1e-9, `${v}`);

    // Each press of a double-click is a pointer press with its own (empty)
    // gesture; the default is set after them, outside any gesture.
    n = await count(page);
    await page.dblclick(`${knob('Tone')} svg`);
    const d = await since(page, n);
    assert.deepEqual(d.at(-1), { t: 'set', id: 'tone', v: 0 });
    assert.deepEqual(d.slice(0, -1).map((x) => [x.t, x.v]), [['grab', true], ['grab', false], ['grab', true], ['grab', false]]);

    // At the top of the range a further step stores the bound, which it already is.
    await drag(page, 'Drive', 1000);
    const k = await count(page);
    await page.focus(knob('Drive'));
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await since(page, k), []);
    assert.equal(await shown(page, 'Drive'), '36.0 dB');
  });

  await t.test('the power button sends "set" for "bypass" with 1 and 0 and never "grab"', async () => {
    const n = await count(page);
    await page.click('#veskPower');
    assert.deepEqual(await page.evaluate(() => [veskPower.textContent, veskPower.getAttribute('aria-pressed')]), ['Off', 'false']);
    await page.click('#veskPower');
    assert.deepEqual(await since(page, n), [{ t: 'set', id: 'bypass', v: 1 }, { t: 'set', id: 'bypass', v: 0 }]);
  });
  await page.close();
});

test('echo guard: a state within 250 ms of the face\'s own "set" is ignored for that value, one after it is taken', async () => {
  const page = await started();
  const r = await page.evaluate(async () => {
    const text = (l) => document.querySelector(`.veskKnob[aria-label="${l}"] b`).textContent;
    const P = { drive: 10, tone: 0, mix: 100, out: 0, bypass: false };
    const st = (p) => ({ p: Object.assign({}, P, p), x: {} });
    const out = [];
    const drive = document.querySelector('.veskKnob[aria-label="Drive"]');
    drive.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    document.getElementById('veskPower').click();
    // The stale echo, at once: drive and bypass are guarded, tone is not.
    window.__emit(st({ drive: 10, tone: 50, bypass: false }));
    out.push([text('Drive'), text('Tone'), veskPower.textContent]);
    await new Promise((ok) => setTimeout(ok, 320));
    window.__emit(st({ drive: 10, tone: 50, bypass: true }));
    out.push([text('Drive'), text('Tone'), veskPower.textContent]);
    window.__emit(st({ drive: 10, tone: 50, bypass: false }));
    out.push([text('Drive'), text('Tone'), veskPower.textContent]);
    return out;
  });
  assert.deepEqual(r, [['10.7 dB', '+50 %', 'Off'], ['10.0 dB', '+50 %', 'Off'], ['10.0 dB', '+50 %', 'On']]);
  await page.close();
});

test('native values', async (t) => {
  const page = await started();
  await t.test('are shown unclamped, formatted per knob', async () => {
    for (const [p, label, text] of [
      [{ drive: 10 }, 'Drive', '10.0 dB'], [{ drive: 40 }, 'Drive', '40.0 dB'],
      [{ tone: 0.4 }, 'Tone', '0 %'], [{ tone: -0.6 }, 'Tone', '\u22121 %'], [{ tone: 100 }, 'Tone', '+100 %'],
      [{ mix: 99.6 }, 'Mix', '100 %'], [{ out: 0.04 }, 'Output', '0.0 dB'], [{ out: 1.5 }, 'Output', '+1.5 dB'],
      [{ out: -24 }, 'Output', '\u221224.0 dB'],
    ]) {
      await emit(page, state(p));
      assert.equal(await shown(page, label), text, JSON.stringify(p));
    }
  });

  await t.test('values that are no numbers or booleans, and states that are no objects, change nothing', async () => {
    await emit(page, state({ drive: 20, bypass: true }));
    for (const d of [{ p: { drive: '12', bypass: 'yes' } }, { p: { drive: null, bypass: {} } }, { p: 5 }, { p: [1, 2] }, {}, 7, null, 'x']) {
      await emit(page, d);
    }
    assert.equal(await shown(page, 'Drive'), '20.0 dB');
    assert.equal(await page.textContent('#veskPower'), 'Off');
    assert.deepEqual(page.errors, []);
  });

  await t.test('"waiting" turns true when states stop for a second', async () => {
    await emit(page, state());
    assert.equal(await page.evaluate(() => QVVesk.waiting()), false);
    await page.waitForTimeout(1100);
    assert.equal(await page.evaluate(() => QVVesk.waiting()), true);
  });
  await page.close();
});

test('the host\'s visible share: "clip" fits the face with a transform', async () => {
  const page = await started();
  const look = () => page.evaluate(() => {
    const app = document.getElementById('app');
    const r = document.body.getBoundingClientRect();
    return { body: [r.width, r.height], transform: app.style.transform, zoom: [app.style.zoom, getComputedStyle(app).zoom],
      canvas: scene.width };
  });
  await emit(page, state({}, { clip: 0.5 }));
  const half = await look();
  assert.deepEqual([half.body, half.transform, half.zoom], [[450, 280], 'scale(0.5)', ['0.5', '0.5']]);

  // Pointer arithmetic follows the scale: half the movement gives the same change.
  await drag(page, 'Drive', 45);
  assert.equal(await shown(page, 'Drive'), '28.0 dB');

  // Writes to the root's zoom are ignored while hosted.
  await page.evaluate(() => { document.getElementById('app').style.zoom = '3'; });
  assert.equal((await look()).zoom[0], '0.5');

  for (const [clip, want] of [[0.2, 'scale(0.5)'], [0.498, 'scale(0.5)'], ['0.3', 'scale(0.5)'], [1.5, 'scale(0.5)'],
    [0.49, 'scale(0.49)'], [1, 'scale(1)']]) {
    await emit(page, state({}, { clip }));
    assert.equal((await look()).transform, want, `clip ${clip}`);
  }
  assert.equal(await page.evaluate(() => QVHost.clip), 1);

  // A window resize refits too, and the scene draws at the new scale.
  await page.setViewportSize({ width: 1200, height: 700 });
  await page.waitForFunction(() => document.getElementById('app').style.transform === 'scale(1.25)');
  assert.equal((await look()).canvas, Math.round(860 * 1.25));
  await page.close();
});

test('in the standalone program plug-in format names read "Standalone"', async () => {
  const page = await openPage(b, { hosted: true });
  await settled(page);
  await page.evaluate(() => {
    for (const [id, text] of [['f1', 'VST3 · Audio Unit · 48.0 kHz'], ['f2', 'Audio Unit · VST3'], ['f3', 'VST3'],
      ['f4', 'Audio Unit only']]) {
      const e = document.createElement('p');
      e.id = id;
      e.textContent = text;
      document.body.appendChild(e);
    }
  });
  const texts = () => page.evaluate(() => ['f1', 'f2', 'f3', 'f4', 'f5'].map((id) => document.getElementById(id)?.textContent));
  await emit(page, state({}, { standalone: false }));
  assert.deepEqual(await texts(), ['VST3 · Audio Unit · 48.0 kHz', 'Audio Unit · VST3', 'VST3', 'Audio Unit only', undefined]);
  await emit(page, state({}, { standalone: true }));
  assert.deepEqual(await texts(), ['Standalone · 48.0 kHz', 'Standalone', 'Standalone', 'Audio Unit only', undefined]);
  await page.evaluate(() => {
    document.getElementById('f1').textContent = 'VST3 · AU · 44.1 kHz';
    document.getElementById('f4').firstChild.nodeValue = 'VST3·Audio Unit';
    const e = document.createElement('p');
    e.id = 'f5';
    e.innerHTML = '<b>Format</b> <i>VST3 ·  AU</i>';
    document.body.appendChild(e);
  });
  await page.waitForFunction(() => document.getElementById('f5')?.textContent === 'Format Standalone');
  assert.deepEqual(await texts(), ['Standalone · 44.1 kHz', 'Standalone', 'Standalone', 'Standalone', 'Format Standalone']);
  assert.equal(await page.evaluate(() => QVHost.standalone), true);
  await page.close();
});

test('QVHost messages', async () => {
  const page = await started();
  const r = await page.evaluate(() => {
    const n = window.__sent.length;
    QVHost.saveUi('x'.repeat(9000));
    QVHost.msg({ a: 1, f: new Float32Array([0.5, 0.25]), i: new Int16Array([3]), o: { k: 2 } });
    QVHost.grab('mix', 1);
    QVHost.set('mix', 50);
    const touched = typeof QVHost.touched.mix === 'number';
    const fresh = [QVHost.fresh('mix'), QVHost.fresh('never')];
    return { m: window.__sent.slice(n).map((s) => s.m), touched, fresh };
  });
  assert.equal(r.m[0].t, 'ui');
  assert.equal(r.m[0].v.length, 8000);
  assert.deepEqual(r.m.slice(1), [
    { t: 'msg', v: { a: 1, f: [0.5, 0.25], i: [3], o: { k: 2 } } },
    { t: 'grab', id: 'mix', v: true },
    { t: 'set', id: 'mix', v: 50 },
  ]);
  assert.equal(r.touched, true);
  assert.deepEqual(r.fresh, [false, true]);

  // A bridge that throws is swallowed.
  const err = await page.evaluate(() => {
    window.__JUCE__.backend.emitEvent = () => { throw new Error('gone'); };
    try { QVHost.grab('mix', true); QVHost.set('mix', 1); return null; } catch (e) { return String(e); }
  });
  assert.equal(err, null);
  await page.close();
});

test('QVHost.oneKnob keeps one knob with two slots in step with the host', async () => {
  const page = await started();
  const r = await page.evaluate(async () => {
    const S = { slot: 'A', slots: { A: { amt: 0.5, preset: 1 }, B: { amt: 0.2, preset: 0 } }, bypass: false };
    let paints = 0, restored = null;
    const k = QVHost.oneKnob({ S, count: 4, paint: () => { paints++; }, restore: (u) => { restored = u; },
      extra: () => ({ theme: 'dark' }) });
    const n = window.__sent.length;
    k.push();
    S.slots.A.amt = 0.75;
    k.push();
    k.save();
    const pushed = window.__sent.slice(n).map((s) => s.m);
    await new Promise((ok) => setTimeout(ok, 300));
    k.onState({ p: { amount: 0.3, character: 9.4, bypass: true } });
    const afterState = JSON.parse(JSON.stringify(S));
    const p1 = paints;
    k.onState({ p: { amount: 0.30005, character: 3, bypass: true } });
    const p2 = paints;
    k.onUi('{"slot":"B","slots":{"A":{"amt":2,"preset":-3},"B":{"amt":"no","preset":2.6}}}');
    k.onUi('not json');
    k.onUi('5');
    return { pushed, afterState, p1, p2, S, restored: !!restored };
  });
  assert.deepEqual(r.pushed, [
    { t: 'set', id: 'amount', v: 0.5 }, { t: 'set', id: 'character', v: 1 }, { t: 'set', id: 'bypass', v: false },
    { t: 'set', id: 'amount', v: 0.75 },
    { t: 'ui', v: JSON.stringify({ slot: 'A', slots: { A: { amt: 0.75, preset: 1 }, B: { amt: 0.2, preset: 0 } }, theme: 'dark' }) },
  ]);
  assert.deepEqual(r.afterState, { slot: 'A', slots: { A: { amt: 0.3, preset: 3 }, B: { amt: 0.2, preset: 0 } }, bypass: true });
  assert.equal(r.p1, 1);
  assert.equal(r.p2, 1, 'a state without a change paints nothing');
  assert.deepEqual(r.S, { slot: 'B', slots: { A: { amt: 1, preset: 0 }, B: { amt: 0.2, preset: 3 } }, bypass: true });
  assert.equal(r.restored, true);
  await page.close();
});
