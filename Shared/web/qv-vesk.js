// QVVesk: the chassis of the Vesk faces. `init` fills the page skeleton with
// the header texts, one row of controls built from a parameter list, the
// power button and the meters, and connects them to the plug-in (QVHost) and
// to the window sizing (QVWindow).
(function () {
  'use strict';

  const SVG = 'http://www.w3.org/2000/svg';
  const SWEEP = 2.36; // radians either side of 12 o'clock
  const HOST = !!(window.QVHost && window.QVHost.active);

  const clamp = (v, a, b) => Math.max(a, Math.min(b, v));

  function svg(tag, attrs, style) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (style) e.setAttribute('style', style);
    return e;
  }

  function arc(a0, a1, r) {
    const f = (x) => x.toFixed(2);
    return 'M' + f(r * Math.sin(a0)) + ' ' + f(-r * Math.cos(a0)) +
      'A' + r + ' ' + r + ' 0 ' + (a1 - a0 > Math.PI ? 1 : 0) + ' 1 ' +
      f(r * Math.sin(a1)) + ' ' + f(-r * Math.cos(a1));
  }

  function norm(s, x) {
    return s.log ? Math.log(x / s.min) / Math.log(s.max / s.min) : (x - s.min) / (s.max - s.min);
  }

  function valueAt(s, t) {
    t = clamp(t, 0, 1);
    let x = s.log ? s.min * Math.pow(s.max / s.min, t) : s.min + (s.max - s.min) * t;
    if (s.step) x = Math.round(x / s.step) * s.step;
    return x;
  }

  function display(s, x) {
    if (s.fmt) return s.fmt(x);
    return x.toFixed(1) + (s.unit ? ' ' + s.unit : '');
  }

  function meter(el, t) {
    if (!el) return;
    let bar = el.querySelector('i');
    if (!bar) {
      bar = document.createElement('i');
      el.appendChild(bar);
    }
    bar.style.height = (t > 0 ? Math.min(1, t) : 0) * 100 + '%';
  }

  // The header's name and tagline, the footer's preview line and the seal.
  function fillTexts(o) {
    const name = document.querySelector('.veskName');
    if (name) {
      name.textContent = '';
      const b = document.createElement('b');
      b.textContent = o.name || '';
      const span = document.createElement('span');
      span.textContent = o.tagline === undefined ? 'Vesk' : o.tagline;
      name.appendChild(b);
      name.appendChild(span);
    }
    const foot = document.querySelector('.veskFoot');
    if (foot) {
      foot.textContent = '';
      const status = document.createElement('span');
      status.id = 'veskStatus';
      status.textContent = o.preview === undefined ? 'Preview: a sound to hear it with, in the browser' : o.preview;
      const get = document.createElement('span');
      get.className = 'veskGet';
      get.textContent = 'Get the full version';
      foot.appendChild(status);
      foot.appendChild(get);
    }
    const seal = document.querySelector('.veskSeal');
    if (seal) seal.textContent = 'Vesk · Free';
  }

  // The knob's drawing: ring, track, value arc, cap and pointer.
  function knobDrawing(s) {
    const draw = svg('svg', { viewBox: '-40 -40 80 80', 'aria-hidden': 'true' });
    const defs = svg('defs', {});
    const grad = svg('radialGradient', { id: 'vk_' + s.id, cx: '35%', cy: '28%', r: '85%' });
    grad.appendChild(svg('stop', { offset: '0' }, 'stop-color:var(--vesk-metal2)'));
    grad.appendChild(svg('stop', { offset: '.5' }, 'stop-color:var(--vesk-metal)'));
    grad.appendChild(svg('stop', { offset: '1' }, 'stop-color:#3b2a12'));
    defs.appendChild(grad);
    draw.appendChild(defs);
    draw.appendChild(svg('circle', { r: 35, fill: 'rgba(0,0,0,.55)' }, 'stroke:var(--vesk-line)'));
    draw.appendChild(svg('path', { d: arc(-SWEEP, SWEEP, 30), fill: 'none', 'stroke-width': 3.5, 'stroke-linecap': 'round' },
      'stroke:var(--vesk-line)'));
    const val = svg('path', { d: '', fill: 'none', 'stroke-width': 3.5, 'stroke-linecap': 'round' },
      'stroke:var(--vesk-accent)');
    draw.appendChild(val);
    draw.appendChild(svg('circle', { r: 23, fill: 'url(#vk_' + s.id + ')', stroke: '#140f07' }));
    draw.appendChild(svg('circle', { r: 18, fill: 'none', stroke: 'rgba(255,255,255,.12)' }));
    const ptr = svg('line', { x1: 0, y1: -8, x2: 0, y2: -20, stroke: '#140f07', 'stroke-width': 3, 'stroke-linecap': 'round' });
    draw.appendChild(ptr);
    return { draw, val, ptr };
  }

  // Drag (shift for fine), wheel, arrow keys and double click to the default;
  // a drag is one gesture for the host.
  function knobGestures(box, s, face) {
    let startY = 0;
    let startT = 0;
    box.addEventListener('pointerdown', (e) => {
      box.setPointerCapture(e.pointerId);
      startY = e.clientY;
      startT = norm(s, face.v[s.id]);
      if (HOST) window.QVHost.grab(s.id, true);
      box.focus();
      e.preventDefault();
    });
    box.addEventListener('pointermove', (e) => {
      if (!box.hasPointerCapture(e.pointerId)) return;
      const z = parseFloat(getComputedStyle(face.app).zoom) || 1;
      face.set(s.id, valueAt(s, startT + (startY - e.clientY) / z / (e.shiftKey ? 700 : 180)));
    });
    const end = (e) => {
      if (!box.hasPointerCapture(e.pointerId)) return;
      box.releasePointerCapture(e.pointerId);
      if (HOST) window.QVHost.grab(s.id, false);
    };
    box.addEventListener('pointerup', end);
    box.addEventListener('pointercancel', end);
    box.addEventListener('dblclick', () => face.set(s.id, s.def === undefined ? 0 : s.def));
    box.addEventListener('wheel', (e) => {
      e.preventDefault();
      face.set(s.id, valueAt(s, norm(s, face.v[s.id]) + (e.deltaY < 0 ? 0.01 : -0.01)));
    }, { passive: false });
    box.addEventListener('keydown', (e) => {
      const step = e.shiftKey ? 0.005 : 0.02;
      let d;
      if (e.key === 'ArrowUp' || e.key === 'ArrowRight') d = step;
      else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') d = -step;
      else return;
      e.preventDefault();
      face.set(s.id, valueAt(s, norm(s, face.v[s.id]) + d));
    });
  }

  // face: { v, set, app } of the face being built.
  function makeKnob(s, face) {
    const box = document.createElement('div');
    box.className = 'veskKnob';
    box.tabIndex = 0;
    box.setAttribute('role', 'slider');
    box.setAttribute('aria-label', s.label);

    const { draw, val, ptr } = knobDrawing(s);
    const label = document.createElement('i');
    label.textContent = s.label;
    const text = document.createElement('b');
    box.appendChild(draw);
    box.appendChild(label);
    box.appendChild(text);
    knobGestures(box, s, face);

    return {
      el: box,
      paint() {
        const x = face.v[s.id];
        const t = clamp(norm(s, x), 0, 1);
        const a = -SWEEP + t * 2 * SWEEP;
        const a0 = s.bipolar ? 0 : -SWEEP;
        val.setAttribute('d', Math.abs(a - a0) < 0.01 ? '' : arc(Math.min(a0, a), Math.max(a0, a), 30));
        ptr.setAttribute('transform', 'rotate(' + (a * 180 / Math.PI) + ')');
        const shown = display(s, x);
        text.textContent = shown;
        box.setAttribute('aria-valuetext', shown);
      },
    };
  }

  function makeToggle(s, face) {
    const box = document.createElement('div');
    box.className = 'veskSwitch';
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'veskBtn';
    btn.textContent = s.on || 'On';
    const label = document.createElement('i');
    label.textContent = s.label;
    box.appendChild(btn);
    box.appendChild(label);
    btn.addEventListener('click', () => face.set(s.id, face.v[s.id] ? 0 : 1));
    return { el: box, paint() { btn.setAttribute('aria-pressed', String(!!face.v[s.id])); } };
  }

  function makeChoice(s, face) {
    const box = document.createElement('div');
    box.className = 'veskSwitch';
    const sel = document.createElement('select');
    sel.className = 'veskBtn';
    sel.setAttribute('aria-label', s.label);
    s.choices.forEach((c, i) => {
      const opt = document.createElement('option');
      opt.value = String(i);
      opt.textContent = c;
      sel.appendChild(opt);
    });
    const label = document.createElement('i');
    label.textContent = s.label;
    box.appendChild(sel);
    box.appendChild(label);
    sel.addEventListener('change', () => face.set(s.id, Number(sel.value)));
    return { el: box, paint() { if (document.activeElement !== sel) sel.value = String(face.v[s.id]); } };
  }

  function makeControl(s, face) {
    return s.toggle ? makeToggle(s, face) : s.choices ? makeChoice(s, face) : makeKnob(s, face);
  }

  function init(o) {
    const v = {};
    const specs = {};
    for (const s of o.params) {
      specs[s.id] = s;
      v[s.id] = s.def === undefined ? 0 : s.def;
    }
    v.bypass = 0;

    const app = document.getElementById('app');
    const controls = [];
    let lastState = 0;
    fillTexts(o);

    function set(id, x, fromHost) {
      const s = specs[id];
      if (s && !s.toggle && !s.choices) x = clamp(x, s.min, s.max);
      if (v[id] === x) return;
      v[id] = x;
      if (HOST && !fromHost) window.QVHost.set(id, s && s.toggle ? !!x : x);
      paint();
      if (o.onChange) o.onChange(id, x);
    }

    const face = { v, set, app };
    const plate = document.querySelector('.veskPlate');
    const row = plate && (plate.querySelector('.veskControls') || plate);
    for (const s of o.params) {
      const c = makeControl(s, face);
      controls.push(c);
      if (row) row.appendChild(c.el);
    }

    const power = document.getElementById('veskPower');
    if (power) power.addEventListener('click', () => set('bypass', v.bypass ? 0 : 1));

    function paint() {
      for (const c of controls) c.paint();
      if (power) {
        power.setAttribute('aria-pressed', String(!v.bypass));
        power.textContent = v.bypass ? 'Off' : 'On';
      }
    }

    function onState(d) {
      lastState = performance.now();
      const p = d.p && typeof d.p === 'object' ? d.p : {};
      let changed = false;
      for (const id of Object.keys(v)) {
        const x = p[id];
        if ((typeof x !== 'number' && typeof x !== 'boolean') || !window.QVHost.fresh(id)) continue;
        const n = Number(x);
        if (n === v[id]) continue;
        v[id] = n;
        changed = true;
        if (o.onChange) o.onChange(id, n);
      }
      // Painting draws every control, so once per state is enough.
      if (changed) paint();
      if (o.onState) o.onState(d);
    }

    if (HOST && app) window.QVHost.attach({ app: app, width: 900, height: 560, onState: onState });
    if (window.QVWindow && app) window.QVWindow.init(app, 900, 560, 'qv-' + o.id);
    paint();

    current = {
      v,
      set,
      meter,
      HOST,
      waiting: () => HOST && performance.now() - lastState > 1000,
      specs,
    };
    return current;
  }

  // One face per page: the module-level calls act on the face that init made.
  let current = null;
  window.QVVesk = {
    init,
    set: (id, x, fromHost) => { if (current) current.set(id, x, fromHost); },
    meter,
    waiting: () => !!current && current.waiting(),
    HOST,
  };
})();
