// Tavrin: small helpers, formatters and the two controls (knob, segmented
// selector) that the faces of the series share. Defines the global `Tavrin`
// and nothing else; the browser preview adds `preview` and `sounds` to it.
(function () {
  'use strict';

  const SVG = 'http://www.w3.org/2000/svg';

  function clamp(v, a, b) {
    return Math.max(a, Math.min(b, v));
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== null && text !== undefined) e.textContent = text;
    return e;
  }

  function fmtHz(f) {
    if (f >= 1000) return (f / 1000).toFixed(f < 10000 ? 2 : 1) + ' kHz';
    return (f < 100 ? f.toFixed(1) : String(Math.round(f))) + ' Hz';
  }

  function fmtDb(v, d) {
    return (v >= 0 ? '+' : '') + v.toFixed(d === undefined || d === null ? 1 : d) + ' dB';
  }

  const NUM = /^([+-]?(?:\d+(?:\.\d*)?|\.\d+))(\s*k)?/;

  function parseNum(s) {
    const m = NUM.exec(String(s).trim().toLowerCase());
    if (!m) return NaN;
    return Number(m[1]) * (m[2] ? 1000 : 1);
  }

  function svg(tag, attrs) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    return e;
  }

  // Point on the knob's circle; 0 degrees at 12 o'clock, clockwise.
  function polar(cx, cy, r, deg) {
    const a = deg * Math.PI / 180;
    return [cx + r * Math.sin(a), cy - r * Math.cos(a)];
  }

  function arcPath(cx, cy, r, d0, d1) {
    const p0 = polar(cx, cy, r, d0);
    const p1 = polar(cx, cy, r, d1);
    const large = d1 - d0 > 180 ? 1 : 0;
    return 'M' + p0[0].toFixed(2) + ' ' + p0[1].toFixed(2) +
      'A' + r + ' ' + r + ' 0 ' + large + ' 1 ' + p1[0].toFixed(2) + ' ' + p1[1].toFixed(2);
  }

  // The knob's geometry in its 122-unit square: centre, arc radius, the
  // start angle and the sweep, in degrees.
  const C = 61, R = 50, START = -138, SWEEP = 276;

  // Ticks, the track and the value arc (returned, for painting).
  function knobDial() {
    const draw = svg('svg', { viewBox: '0 0 122 122', width: 122, height: 122, 'aria-hidden': 'true' });
    for (let i = 0; i <= 20; i++) {
      const deg = START + i * SWEEP / 20;
      const a = polar(C, C, i % 2 === 0 ? 54 : 56, deg);
      const b = polar(C, C, 60, deg);
      draw.appendChild(svg('line', {
        x1: a[0].toFixed(2), y1: a[1].toFixed(2), x2: b[0].toFixed(2), y2: b[1].toFixed(2),
        stroke: '#8e9499', 'stroke-width': 1, opacity: 0.75,
      }));
    }
    const track = svg('path', {
      d: arcPath(C, C, R, START, START + SWEEP), fill: 'none',
      stroke: '#d6b66d30', 'stroke-width': 1.5, 'stroke-linecap': 'round',
    });
    const arc = svg('path', { d: '', fill: 'none', stroke: '#d6b66d', 'stroke-width': 2.5, 'stroke-linecap': 'round' });
    draw.appendChild(track);
    draw.appendChild(arc);
    return { draw, arc };
  }

  // Drag (shift for fine), wheel and arrow keys move the knob by nudge(d),
  // d in parts of its travel; a double click resets it.
  function knobGestures(face, nudge, reset) {
    let dragY = null;
    face.addEventListener('pointerdown', (e) => {
      face.setPointerCapture(e.pointerId);
      dragY = e.clientY;
      face.focus();
      e.preventDefault();
    });
    face.addEventListener('pointermove', (e) => {
      if (dragY === null || !face.hasPointerCapture(e.pointerId)) return;
      const d = (dragY - e.clientY) / 190 * (e.shiftKey ? 0.15 : 1);
      dragY = e.clientY;
      nudge(d);
    });
    const end = (e) => {
      if (face.hasPointerCapture(e.pointerId)) face.releasePointerCapture(e.pointerId);
      dragY = null;
    };
    face.addEventListener('pointerup', end);
    face.addEventListener('pointercancel', end);
    face.addEventListener('wheel', (e) => {
      e.preventDefault();
      const step = e.shiftKey ? 0.002 : 0.012;
      nudge(e.deltaY < 0 ? step : -step);
    }, { passive: false });
    face.addEventListener('dblclick', reset);
    face.addEventListener('keydown', (e) => {
      const step = e.shiftKey ? 0.001 : 0.01;
      if (e.key === 'ArrowUp' || e.key === 'ArrowRight') nudge(step);
      else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') nudge(-step);
      else return;
      e.preventDefault();
    });
  }

  // A click on the value text opens a field in its place: Enter or leaving
  // it takes a typed number, Escape keeps the value. entry: { typing, text(),
  // take(x), paint() }.
  function typedEntry(valEl, entry) {
    valEl.addEventListener('click', () => {
      if (entry.typing) return;
      entry.typing = true;
      const field = el('input');
      field.type = 'text';
      field.value = entry.text();
      valEl.textContent = '';
      valEl.appendChild(field);
      field.focus();
      field.select();
      let done = false;
      const finish = (commit) => {
        if (done) return;
        done = true;
        const x = commit ? parseNum(field.value) : NaN;
        entry.typing = false;
        if (field.parentNode) field.parentNode.removeChild(field);
        if (Number.isFinite(x)) entry.take(x);
        entry.paint();
      };
      field.addEventListener('keydown', (e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      });
      field.addEventListener('blur', () => finish(true));
    });
  }

  function knob(o) {
    const min = o.min, max = o.max;
    const isLog = o.skew === 'log';
    const format = o.format || ((x) => String(Math.round(x * 100) / 100));
    let value = clamp(Number(o.value), min, max);
    if (Number.isNaN(value)) value = min;
    const start = value;

    const pos = (x) => isLog ? Math.log(x / min) / Math.log(max / min) : (x - min) / (max - min);
    const valueAt = (t) => isLog ? min * Math.pow(max / min, t) : min + (max - min) * t;

    const box = el('div', 'knobBox');
    const wrap = el('div', 'knobWrap');
    const { draw, arc } = knobDial();
    const face = el('div', 'knob');
    face.tabIndex = 0;
    face.setAttribute('role', 'slider');
    if (o.label) face.setAttribute('aria-label', o.label);
    const marker = el('div', 'marker');
    face.appendChild(marker);
    wrap.appendChild(draw);
    wrap.appendChild(face);
    const valEl = el('div', 'value');
    const labEl = el('div', 'label', o.label);
    box.appendChild(wrap);
    box.appendChild(valEl);
    box.appendChild(labEl);

    const entry = { typing: false, text: () => format(value), take: (x) => set(x, true), paint };

    function paint() {
      const p = clamp(pos(value), 0, 1);
      const p0 = o.origin === undefined || o.origin === null ? 0 : clamp(pos(o.origin), 0, 1);
      marker.style.transform = 'translateX(-50%) rotate(' + (START + SWEEP * p) + 'deg)';
      const lo = Math.min(p0, p), hi = Math.max(p0, p);
      arc.setAttribute('d', hi - lo < 0.0001 ? '' : arcPath(C, C, R, START + SWEEP * lo, START + SWEEP * hi));
      const text = format(value);
      if (!entry.typing) valEl.textContent = text;
      face.setAttribute('aria-valuetext', text);
    }

    function set(x, fire) {
      if (typeof x !== 'number' || Number.isNaN(x)) return;
      x = clamp(x, min, max);
      if (x === value && !fire) {
        paint();
        return;
      }
      value = x;
      paint();
      if (fire && o.onInput) o.onInput(value);
    }

    knobGestures(face, (d) => set(valueAt(clamp(pos(value) + d, 0, 1)), true),
      () => set(o.def === undefined || o.def === null ? start : o.def, true));
    typedEntry(valEl, entry);

    paint();
    return {
      el: box,
      set,
      get: () => value,
      setEnabled: (on) => box.classList.toggle('disabled', !on),
    };
  }

  function seg(o) {
    const box = el('div', 'segBox');
    if (o.label) box.appendChild(el('span', 'cap', o.label));
    const row = el('div', 'seg');
    box.appendChild(row);
    let value = o.value;
    const buttons = (o.options || []).map(([v, text]) => {
      const b = el('button', null, text);
      b.type = 'button';
      b.addEventListener('click', () => {
        if (v === value) return;
        select(v);
        if (o.onChange) o.onChange(v);
      });
      row.appendChild(b);
      return [v, b];
    });
    function select(v) {
      value = v;
      for (const [bv, b] of buttons) b.classList.toggle('on', bv === value);
    }
    select(value);
    return {
      el: box,
      set: select,
      get: () => value,
      setEnabled: (on) => box.classList.toggle('disabled', !on),
    };
  }

  window.Tavrin = { clamp, el, fmtHz, fmtDb, parseNum, knob, seg };
})();
