// The "Volcanoes" scene and the meters, fed by a fake native state stream:
// live audio, scope rings of a sine, 6 dB of heat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startBrowser, openPage, startStream, stopStream, frames, ensureArtifacts } from './support/browser.mjs';

let b;
before(async () => { b = await startBrowser(); });
after(async () => { await b?.close(); });

const words = (page) => page.evaluate(() => window.__canvas.frames.at(-1).texts);
const paths = (page) => page.evaluate(() => JSON.stringify(window.__canvas.frames.at(-1).paths));
const barHeight = (page, id) => page.evaluate((m) => document.querySelector(`#${m} i`).style.height, id);

// Mean colour of the molten metal in a screenshot of the crucible, decoded
// by the page itself.
async function metal(page, file) {
  const box = await page.locator('#scene').boundingBox();
  const clip = { x: box.x + 430 - 70, y: box.y + 200, width: 140, height: 40 };
  const png = await page.screenshot({ clip, path: file });
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < px.length; i += 4) for (let j = 0; j < 3; j++) sum[j] += px[i + j];
    return sum.map((x) => x / (px.length / 4));
  }, png.toString('base64'));
}

test('Drive heats the metal; bypass banks the fire', async () => {
  const dir = ensureArtifacts();
  const page = await openPage(b, { hosted: true, record: true });
  await startStream(page, { p: { drive: 0 } });
  await page.waitForTimeout(2000);
  const cold = await metal(page, join(dir, 'crucible-drive0.png'));
  await startStream(page, { p: { drive: 36 } });
  await page.waitForTimeout(2000);
  const hot = await metal(page, join(dir, 'crucible-drive36.png'));
  const sum = (c) => c[0] + c[1] + c[2];
  // Hotter metal is brighter and further from red toward gold.
  assert.ok(sum(hot) > sum(cold) * 1.3, `cold ${cold}, hot ${hot}`);
  assert.ok(hot[1] / hot[0] > cold[1] / cold[0] + 0.1, `cold ${cold}, hot ${hot}`);
  assert.match((await words(page)).at(-1), /^FLAVOUR TAPE · AUTO GAIN ON$/);

  await startStream(page, { p: { bypass: true } });
  await page.waitForTimeout(1500);
  const banked = await metal(page, join(dir, 'crucible-bypassed.png'));
  assert.ok(sum(banked) < sum(hot) * 0.7, `hot ${hot}, bypassed ${banked}`);
  assert.deepEqual(await words(page), ['H\u200AE\u200AA\u200AT', '\u2014', 'A\u200AU\u200AT\u200AO\u200A \u200AG\u200AA\u200AI\u200AN', '\u2014',
    'BYPASSED · THE FIRE IS BANKED']);
  assert.equal(await page.textContent('#veskPower'), 'Off');
  assert.deepEqual(page.errors, []);
  await stopStream(page);
  await page.close();
});

test('the scene\'s words follow the smoothed heat and auto gain', async () => {
  const page = await openPage(b, { hosted: true, record: true });
  const values = async () => { const w = await words(page); return [w[1], w[3]]; };
  for (const [o, want] of [
    [{ heat: 2.34, ag: 0.7 }, ['\u22122.3 dB', '\u22123.1 dB']],
    [{ heat: 0.04, ag: 1.5 }, ['0.0 dB', '+3.5 dB']],
  ]) {
    await startStream(page, o);
    await page.waitForTimeout(2000);
    assert.deepEqual(await values(), want, JSON.stringify(o));
  }
  // A report that says nothing was processed: the words fall back to dashes.
  await startStream(page, { live: false });
  await page.waitForTimeout(150);
  assert.deepEqual(await values(), ['\u2014', '\u2014']);
  await stopStream(page);
  await page.close();
});

test('the layout is the same for the same size', async () => {
  const page = await openPage(b, { hosted: true, record: true });
  await startStream(page);
  await frames(page, 3);
  const first = await paths(page);
  const pixels = () => page.evaluate(() => [scene.width, scene.height]);
  assert.deepEqual(await pixels(), [860, 302]);

  // A larger window: more canvas pixels, the same drawing in CSS pixels.
  await page.setViewportSize({ width: 1200, height: 746 });
  await page.waitForFunction(() => scene.width !== 860);
  await frames(page, 2);
  assert.equal(await paths(page), first);

  // Another scene size: the cracks follow it; going back restores the layout exactly.
  await page.evaluate(() => {
    const s = document.createElement('style');
    s.id = 'short';
    s.textContent = '.veskScene{flex:0 0 240px}';
    document.head.appendChild(s);
    dispatchEvent(new Event('resize'));
  });
  await frames(page, 2);
  const other = await paths(page);
  assert.notEqual(other, first);
  await page.evaluate(() => { document.getElementById('short').remove(); });
  await page.setViewportSize({ width: 900, height: 560 });
  await page.waitForFunction(() => scene.width === 860 && scene.clientHeight === 302);
  await frames(page, 2);
  assert.equal(await paths(page), first);
  await stopStream(page);
  await page.close();
});

test('meters: a full-scale peak fills a meter, -48 dBFS leaves it empty, silence empties it in about 1.9 s', async () => {
  const page = await openPage(b, { hosted: true });
  await startStream(page, { inPk: 1, outPk: 0.00398 });
  await frames(page, 4);
  assert.equal(await barHeight(page, 'mIn'), '100%');
  assert.equal(await barHeight(page, 'mOut'), '0%');
  await stopStream(page);
  // Peaks hold for 300 ms without data, then fall by about 24.8 dB a second.
  await page.waitForTimeout(300 + 1000);
  const mid = parseFloat(await barHeight(page, 'mIn'));
  assert.ok(mid > 30 && mid < 65, `after 1 s of fall: ${mid}%`);
  await page.waitForTimeout(1400);
  assert.equal(await barHeight(page, 'mIn'), '0%');
  await page.close();
});

test('a picture of the face at 900 x 560 for people to look at', async () => {
  const dir = ensureArtifacts();
  const page = await openPage(b, { hosted: true });
  await startStream(page, { p: { drive: 24, mix: 80, tone: 20 } });
  await page.waitForTimeout(2500);
  await page.screenshot({ path: join(dir, 'face-900x560.png') });
  await stopStream(page);
  await page.close();

  const plain = await openPage(b, { viewport: { width: 900, height: 560 } });
  await plain.waitForTimeout(1000);
  await plain.screenshot({ path: join(dir, 'face-900x560-browser.png') });
  assert.deepEqual(plain.errors, []);
  await plain.close();
});
