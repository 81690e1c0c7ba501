// Helpers shared by the page tests that work the face's knobs.
export const KEY = 'qvwin2.qv-sat-vesk';
export const knob = (id) => `.veskKnob[aria-label="${id}"]`;
export const shown = (page, label) => page.textContent(`${knob(label)} b`);

// Drags from the middle of a knob's drawing by dy CSS pixels upward.
export async function drag(page, label, dy, shift = false) {
  const box = await page.locator(`${knob(label)} svg`).boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(x, y - dy / 2, { steps: 3 });
  await page.mouse.move(x, y - dy, { steps: 3 });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}
