// Saturator Vesk: the face (four knobs, bypass, meters) on the Vesk chassis,
// and its scene "Volcanoes": a crucible of metal in a volcanic vent that glows
// with drive and with the heat the engine reports, whose molten surface is the
// sound's own waveform. Defines no global.
(function () {
  'use strict';

  const MINUS = '\u2212';
  const SCOPE = 256;

  const lim = (v, a, b) => Math.max(a, Math.min(b, v));
  const smooth = (a, b, x) => {
    const t = lim((x - a) / (b - a), 0, 1);
    return t * t * (3 - 2 * t);
  };
  const toDb = (v) => (v > 0.000001 ? 20 * Math.log10(v) : -120);
  const sDb = (v) => (v > 0.05 ? '+' : v < -0.05 ? MINUS : '') + Math.abs(v).toFixed(1) + ' dB';
  const sPc = (v) => (v > 0.5 ? '+' : v < -0.5 ? MINUS : '') + Math.abs(Math.round(v)) + ' %';
  const finite = (x) => typeof x === 'number' && Number.isFinite(x);

  // ---- live data -------------------------------------------------------

  const live = {
    playing: false, heat: 0, ag: 1, inPk: 0, outPk: 0, fresh: false, at: 0,
    sIn: new Float32Array(SCOPE), sOut: new Float32Array(SCOPE), pos: 0, hasScope: false,
  };
  const cur = {
    heat: 0, ag: 1, inPk: 0, outPk: 0,
    sIn: new Float32Array(SCOPE), sOut: new Float32Array(SCOPE), pos: 0, scope: false,
  };
  const meters = { i: 0, o: 0 };

  // Accumulates between frames; settle() hands over once per frame.
  function take(d) {
    if (finite(d.heat)) live.heat = Math.max(live.heat, d.heat);
    if (typeof d.autoGain === 'number' && d.autoGain > 0) live.ag = d.autoGain;
    live.inPk = Math.max(live.inPk, finite(d.inPk) ? d.inPk : 0);
    live.outPk = Math.max(live.outPk, finite(d.outPk) ? d.outPk : 0);
    const si = d.scopeIn, so = d.scopeOut;
    if (si && so && si.length === SCOPE && so.length === SCOPE) {
      for (let i = 0; i < SCOPE; i++) {
        live.sIn[i] = finite(si[i]) ? si[i] : 0;
        live.sOut[i] = finite(so[i]) ? so[i] : 0;
      }
      const p = finite(d.scopePos) ? Math.floor(d.scopePos) : 0;
      live.pos = ((p % SCOPE) + SCOPE) % SCOPE;
      live.hasScope = true;
    }
    live.fresh = true;
  }

  function settle(now) {
    if (live.fresh) {
      cur.heat = live.heat;
      cur.ag = live.ag;
      cur.inPk = live.inPk;
      cur.outPk = live.outPk;
      if (live.hasScope) {
        cur.sIn.set(live.sIn);
        cur.sOut.set(live.sOut);
        cur.pos = live.pos;
        cur.scope = true;
      }
      live.at = now;
      live.heat = 0;
      live.inPk = 0;
      live.outPk = 0;
      live.hasScope = false;
      live.fresh = false;
    } else if (now - live.at > 300) {
      cur.heat = 0;
      cur.inPk = 0;
      cur.outPk = 0;
      cur.scope = false;
    }
  }

  // ---- the face ----------------------------------------------------------

  // The browser preview, when the page has one, plays the face's values
  // through the script engine; inside the plug-in there is none.
  let preview = null;

  function previewState() {
    return {
      model: 'tape', drive: v.drive, bias: 0, tone: v.tone, lowcut: 20, highcut: 20000,
      auto: true, mix: v.mix, out: v.out, bypass: !!v.bypass,
    };
  }

  function push() {
    if (preview) preview.post({ type: 'state', state: previewState() });
  }

  function onState(d) {
    const x = d.x && typeof d.x === 'object' ? d.x : null;
    live.playing = !!x && x.live === true;
    if (x && x.type === 'meter' && x.live === true) take(x);
  }

  const ui = window.QVVesk.init({
    id: 'sat-vesk',
    name: 'Saturator',
    tagline: 'Tape saturation · Vesk',
    params: [
      { id: 'drive', label: 'Drive', min: 0, max: 36, def: 10, fmt: (x) => x.toFixed(1) + ' dB' },
      { id: 'tone', label: 'Tone', min: -100, max: 100, def: 0, bipolar: true, fmt: sPc },
      { id: 'mix', label: 'Mix', min: 0, max: 100, def: 100, fmt: (x) => Math.round(x) + ' %' },
      { id: 'out', label: 'Output', min: -24, max: 24, def: 0, bipolar: true, fmt: sDb },
    ],
    onChange: () => push(),
    onState: onState,
  });
  const v = ui.v;
  const HOST = ui.HOST;

  const playing = () => (HOST ? live.playing : !!(preview && preview.playing));

  // ---- the browser preview -------------------------------------------------

  // The worklet module holds exactly the page's own code: the frame and its
  // building blocks, the curves, and the processor they make.
  function moduleCode() {
    return 'const B = (' + String(window.tavrinWorkletBase) + ')();\n' +
      'const M = (' + String(window.tavrinSatMath) + ')();\n' +
      '(' + String(window.tavrinSatWorklet) + ')(B, M);\n';
  }

  function previewBox() {
    const T = window.Tavrin;
    const box = T.el('div', 'veskPrev');
    const source = T.el('select');
    source.id = 'source';
    source.setAttribute('aria-label', 'Sound to play');
    for (const [value, text] of [['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file\u2026'],
      ['input', 'Live input']]) {
      const opt = T.el('option', null, text);
      opt.value = value;
      source.appendChild(opt);
    }
    const play = T.el('button', 'veskBtn', 'Play');
    play.id = 'play';
    play.type = 'button';
    const mon = T.el('label', 'mon', 'Mon');
    const monitor = T.el('input');
    monitor.type = 'range';
    monitor.id = 'monitor';
    monitor.min = '-60';
    monitor.max = '0';
    monitor.step = '1';
    monitor.value = '-10';
    monitor.setAttribute('aria-label', 'Monitor level');
    mon.appendChild(monitor);
    const file = T.el('input');
    file.type = 'file';
    file.id = 'audioFile';
    file.accept = 'audio/*';
    file.hidden = true;
    box.append(source, play, mon, file);

    const foot = document.querySelector('.veskFoot');
    const status = document.getElementById('veskStatus');
    if (foot) foot.insertBefore(box, foot.firstChild);
    if (status) box.appendChild(status);
    return { source, play, monitor, status, file };
  }

  if (!HOST && window.Tavrin && typeof window.Tavrin.preview === 'function') {
    preview = window.Tavrin.preview({
      code: moduleCode(),
      name: 'tavrin-sat',
      els: previewBox(),
      onReady: () => push(),
      onMessage: (d) => {
        if (d && d.type === 'meter') take(d);
      },
    });
    if (/[?&]autoplay(?:&|=|$)/.test(window.location.search)) preview.start();
  }


  // ---- meters, canvas, frame loop ---------------------------------------

  const app = document.getElementById('app');
  const mIn = document.getElementById('mIn');
  const mOut = document.getElementById('mOut');
  const canvas = document.getElementById('scene');
  const ctx = canvas && canvas.getContext('2d');
  let W = 0, H = 0, DPR = 1;

  function paintMeters(dt) {
    const fall = Math.exp(-dt / 0.35);
    meters.i = Math.max(cur.inPk, meters.i * fall);
    meters.o = Math.max(cur.outPk, meters.o * fall);
    ui.meter(mIn, (toDb(meters.i) + 48) / 48);
    ui.meter(mOut, (toDb(meters.o) + 48) / 48);
  }

  function size() {
    if (!canvas) return;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    const z = (app && parseFloat(app.style.zoom)) || 1;
    const dpr = Math.min(2.5, (window.devicePixelRatio || 1) * z);
    if (w > 0 && h > 0) {
      W = w;
      H = h;
      DPR = dpr;
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
      build();
    }
  }

  // ---- the scene: layout -------------------------------------------------

  const far = new Float64Array(61);
  const near = new Float64Array(41);
  const cracks = [];

  // Seeded, so that one size always gives one layout.
  function build() {
    let s = 9137;
    const rnd = () => (s = (s * 16807) % 2147483647) / 2147483647;
    for (let i = 0; i < far.length; i++) far[i] = rnd();
    for (let i = 0; i < near.length; i++) near[i] = rnd();
    cracks.length = 0;
    for (let k = 0; k < 9; k++) {
      const side = k % 2 ? 1 : -1;
      let x = W / 2 + side * (120 + 40 * rnd());
      let y = H - 34 - 18 * rnd();
      const n = 4 + Math.floor(3 * rnd());
      const pts = [[x, y]];
      for (let j = 0; j < n; j++) {
        x += side * (22 + 34 * rnd());
        y += 9 * (rnd() - 0.45);
        pts.push([x, lim(y, 0.72 * H, H - 22)]);
      }
      cracks.push({ pts: pts, w: 0.6 + 0.9 * rnd(), ph: 6 * rnd() });
    }
  }

  // ---- the scene: drawing --------------------------------------------------

  const RAMP = [
    [0, 58, 10, 4], [0.22, 128, 24, 6], [0.45, 214, 66, 12],
    [0.65, 255, 138, 34], [0.82, 255, 200, 90], [1, 255, 242, 206],
  ];

  // Colour of hot metal at temperature t (0 dull red .. 1 nearly white).
  function heat(t, a) {
    t = lim(t, 0, 1);
    let i = 1;
    while (i < 5 && RAMP[i][0] < t) i++;
    const p = RAMP[i - 1], q = RAMP[i];
    const span = q[0] - p[0];
    const u = span ? (t - p[0]) / span : 1;
    const c = (j) => Math.round(p[j] + (q[j] - p[j]) * u);
    return 'rgba(' + c(1) + ',' + c(2) + ',' + c(3) + ',' + (a === undefined ? 1 : a) + ')';
  }

  const sc = {
    T: 0.3, heat: 0, ag: 0, level: 0, t: 0, emberAcc: 0, smokeAcc: 0,
    wave: new Float32Array(97), crust: new Float32Array(97),
  };
  const smoke = [];
  const embers = [];
  const N = 96;

  // Keeps, in order and in place, the particles that pass.
  function keep(list, alive) {
    let n = 0;
    for (const p of list) if (alive(p)) list[n++] = p;
    list.length = n;
  }

  function linear(x0, y0, x1, y1, stops) {
    const g = ctx.createLinearGradient(x0, y0, x1, y1);
    for (const [o, c] of stops) g.addColorStop(o, c);
    return g;
  }

  function radial(x, y, r0, r1, stops) {
    const g = ctx.createRadialGradient(x, y, r0, x, y, r1);
    for (const [o, c] of stops) g.addColorStop(o, c);
    return g;
  }

  function label(x, y, name, value, align, colour) {
    ctx.textAlign = align;
    ctx.font = '600 8px Montserrat, -apple-system, sans-serif';
    ctx.fillStyle = 'rgba(187,165,150,.75)';
    ctx.fillText(name.toUpperCase().split('').join('\u200A'), x, y);
    ctx.font = '400 19px Italiana, Georgia, serif';
    ctx.fillStyle = colour;
    ctx.fillText(value, x, y + 22);
  }

  // ---- the scene: one frame ----------------------------------------------

  // The smoothed temperature (0 .. 1) that every layer glows by: drive, the
  // input level, the engine's heat and the tone tilt, banked when bypassed.
  function followTemperature(dt, on, pl) {
    const lvl = lim((toDb(cur.inPk) + 40) / 40, 0, 1);
    sc.level += ((pl ? lvl : 0) - sc.level) * Math.min(1, dt * (lvl > sc.level ? 10 : 2));
    sc.heat += ((pl && on ? cur.heat : 0) - sc.heat) * Math.min(1, 6 * dt);
    sc.ag += ((cur.ag > 0 ? toDb(cur.ag) : 0) - sc.ag) * Math.min(1, 4 * dt);
    const T0 = on ? 0.12 + 0.5 * (v.drive / 36) * (0.55 + 0.45 * sc.level) + 0.38 * smooth(0, 9, sc.heat) : 0.08;
    const T = lim(T0 + 0.1 * v.tone / 100, 0.02, 1);
    sc.T += (T - sc.T) * Math.min(1, 3 * dt);
    return sc.T;
  }

  // The molten surface is the scope, blended as Mix blends it; the crust
  // under it is the dry input.
  function followSurface(f) {
    const mix = v.mix / 100;
    const scope = cur.scope && f.pl;
    const ease = Math.min(1, 30 * f.dt);
    for (let k = 0; k <= N; k++) {
      let d = 0, w = 0;
      if (scope) {
        const i = (cur.pos + Math.floor(255 * k / N)) % SCOPE;
        d = cur.sIn[i];
        w = d + mix * (cur.sOut[i] - d);
      }
      const simmer = 0.6 * Math.sin(0.45 * k + 2.1 * f.t) + 0.8 * Math.sin(0.17 * k - 1.3 * f.t);
      const edge = -lim(f.on ? w : d, -1.1, 1.1) * 26;
      const crust = -lim(d, -1.1, 1.1) * 26;
      sc.wave[k] += (edge + simmer - sc.wave[k]) * ease;
      sc.crust[k] += (crust + 0.6 * simmer - sc.crust[k]) * ease;
    }
  }

  // What the layers of one frame share: time, switches, temperature and the
  // scene's geometry.
  function frameState(dt) {
    const t = (sc.t += dt);
    const on = !v.bypass;
    const pl = playing();
    const T = followTemperature(dt, on, pl);
    const rimY = 0.43 * H, baseY = H - 40;
    const f = {
      dt, t, on, pl, T, glow: 0.25 + 0.75 * T,
      horizon: 0.64 * H, vx: 0.79 * W, vy: 0.3 * H,
      cx: W / 2, rimY, baseY, inY0: rimY + 4, inY1: baseY - 12, level: rimY + 4 + 42,
    };
    followSurface(f);
    return f;
  }

  // ---- the scene: layers, back to front -------------------------------------

  function paintSky(f) {
    const { glow } = f;
    ctx.fillStyle = linear(0, 0, 0, f.horizon, [
      [0, '#080404'], [0.55, '#1c0b07'],
      [1, 'rgb(' + Math.round(60 + 70 * glow) + ',' + Math.round(18 + 26 * glow) + ',' + Math.round(8 + 8 * glow) + ')'],
    ]);
    ctx.fillRect(0, 0, W, f.horizon + 2);
  }

  function paintFarGlow(f) {
    const { vx, vy } = f;
    ctx.fillStyle = radial(vx, vy + 4, 2, 120, [[0, heat(0.55 + 0.3 * f.T, 0.45)], [1, heat(0.4, 0)]]);
    ctx.fillRect(vx - 130, vy - 120, 260, 240);
  }

  // The far volcano: two flanks up to a flat crater.
  function paintMountains(f) {
    const { vx, vy } = f;
    const foot = f.horizon + 4;
    ctx.beginPath();
    ctx.moveTo(vx - 260, foot);
    for (let i = 0; i <= 30; i++) {
      const u = i / 30;
      ctx.lineTo(vx - 260 + 234 * u, foot - (foot - vy) * Math.pow(u, 1.6) + 4 * far[i] * (1 - u));
    }
    ctx.lineTo(vx + 26, vy);
    for (let i = 30; i >= 0; i--) {
      const u = i / 30;
      ctx.lineTo(vx + 260 - 234 * u, foot - (foot - vy) * Math.pow(u, 1.5) + 4 * far[30 + i] * (1 - u));
    }
    ctx.closePath();
    ctx.fillStyle = '#1a0b08';
    ctx.fill();
  }

  // The crater's glowing rim and the lava thread down its flank.
  function paintCraterRim(f) {
    const { vx, vy, T } = f;
    ctx.beginPath();
    ctx.moveTo(vx - 24, vy + 0.5);
    ctx.lineTo(vx + 24, vy + 0.5);
    ctx.lineWidth = 2;
    ctx.strokeStyle = heat(0.6 + 0.3 * T, 0.85);
    ctx.stroke();

    ctx.beginPath();
    ctx.moveTo(vx + 6, vy + 2);
    for (let i = 1; i <= 12; i++) {
      const u = i / 12;
      ctx.lineTo(vx + 6 + 60 * u + 6 * Math.sin(7 * u), vy + 2 + u * (f.horizon - vy - 14));
    }
    ctx.lineWidth = 1.4;
    ctx.strokeStyle = heat(0.5 + 0.3 * T, 0.55);
    ctx.stroke();
  }

  // Smoke from the far crater: puffs born at a rate that grows with the
  // temperature, drifting left and up, gone after nine seconds.
  function paintSmoke(f) {
    const { dt, glow } = f;
    sc.smokeAcc += dt * (1.2 + 2 * f.T);
    while (sc.smokeAcc >= 1) {
      sc.smokeAcc -= 1;
      smoke.push({
        x: f.vx + 20 * (Math.random() - 0.5), y: f.vy - 4, r: 10 + 8 * Math.random(), life: 0,
        dx: -10 - 10 * Math.random(),
      });
    }
    keep(smoke, (p) => p.life < 9);
    for (const p of smoke) {
      p.life += dt;
      p.x += p.dx * dt;
      p.y -= (9 + 1.5 * p.life) * dt;
      p.r += 6 * dt;
      const a = 0.16 * smooth(0, 1, p.life) * (1 - smooth(4, 9, p.life)) * smooth(28, 70, p.y - p.r);
      if (a > 0.002) {
        ctx.fillStyle = radial(p.x, p.y, 0, p.r, [
          [0, 'rgba(' + (70 + 40 * glow) + ',' + (40 + 16 * glow) + ',34,' + a + ')'], [1, 'rgba(40,24,20,0)'],
        ]);
        ctx.fillRect(p.x - p.r, p.y - p.r, 2 * p.r, 2 * p.r);
      }
    }
  }

  // The near ridge, the floor and the crucible's glow on it.
  function paintFloor(f) {
    const { horizon, T, glow } = f;
    ctx.beginPath();
    ctx.moveTo(0, H);
    for (let i = 0; i <= 40; i++) {
      ctx.lineTo(W * i / 40, horizon - 2 - 14 * near[i] - 30 * Math.exp(-Math.pow((i - 7) / 6, 2)));
    }
    ctx.lineTo(W, H);
    ctx.closePath();
    ctx.fillStyle = '#120806';
    ctx.fill();

    ctx.fillStyle = linear(0, horizon, 0, H, [[0, '#170a07'], [1, '#0a0504']]);
    ctx.fillRect(0, horizon + 6, W, H - horizon - 6);

    ctx.fillStyle = radial(f.cx, f.baseY, 10, 260, [
      [0, heat(0.5 + 0.4 * T, 0.55 * glow)], [0.35, heat(0.35 + 0.3 * T, 0.2 * glow)], [1, heat(0.3, 0)],
    ]);
    ctx.fillRect(0, horizon - 40, W, H - horizon + 40);
  }

  function paintCracks(f) {
    ctx.save();
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    for (const c of cracks) {
      ctx.beginPath();
      ctx.moveTo(c.pts[0][0], c.pts[0][1]);
      for (let i = 1; i < c.pts.length; i++) ctx.lineTo(c.pts[i][0], c.pts[i][1]);
      ctx.lineWidth = c.w;
      ctx.strokeStyle = heat(0.35 + 0.45 * f.T, (0.25 + 0.5 * f.glow) * (0.7 + 0.3 * Math.sin(1.3 * f.t + c.ph)));
      ctx.stroke();
    }
    ctx.restore();
  }

  // A bowl around x = cx as a path: straight across the top, curved flanks
  // (their control points `rise` above the bottom) down to a flat bottom.
  function bowlPath(cx, top, bottom, halfTop, halfCurve, halfBottom, rise) {
    ctx.beginPath();
    ctx.moveTo(cx - halfTop, top);
    ctx.lineTo(cx + halfTop, top);
    ctx.quadraticCurveTo(cx + halfCurve, bottom - rise, cx + halfBottom, bottom);
    ctx.lineTo(cx - halfBottom, bottom);
    ctx.quadraticCurveTo(cx - halfCurve, bottom - rise, cx - halfTop, top);
    ctx.closePath();
  }

  // The crucible's inner outline, as a path.
  function insidePath(f) {
    bowlPath(f.cx, f.inY0, f.inY1, 140, 132, 86, 26);
  }

  // The vent's flat glowing ellipse, the crucible's body and its dark inside.
  function paintCrucible(f) {
    const { cx, rimY, baseY, T } = f;
    ctx.save();
    ctx.translate(cx, baseY + 6);
    ctx.scale(1, 0.22);
    ctx.beginPath();
    ctx.arc(0, 0, 150, 0, 6.2832);
    ctx.fillStyle = radial(0, 0, 4, 150, [
      [0, heat(0.7 + 0.3 * T, 0.95)], [0.5, heat(0.5 + 0.3 * T, 0.5)], [1, heat(0.3, 0)],
    ]);
    ctx.fill();
    ctx.restore();

    bowlPath(cx, rimY, baseY, 150, 144, 98, 30);
    ctx.fillStyle = linear(cx - 150, 0, cx + 150, 0, [
      [0, '#1d0f0b'], [0.22, '#3a2219'], [0.5, '#4a2c20'], [0.8, '#2c1912'], [1, '#170c09'],
    ]);
    ctx.fill();
    ctx.fillStyle = linear(0, rimY, 0, baseY, [[0, 'rgba(0,0,0,0)'], [1, heat(0.55 + 0.3 * T, 0.35 * f.glow)]]);
    ctx.fill();

    insidePath(f);
    ctx.fillStyle = '#0c0605';
    ctx.fill();
  }

  // One of the surface's lines across the crucible, as a path.
  function surfacePath(f, arr, dy) {
    const xk = (k) => f.cx - 140 + 4 + (280 - 8) * k / N;
    ctx.beginPath();
    ctx.moveTo(xk(0), f.level + arr[0] + dy);
    for (let k = 1; k <= N; k++) ctx.lineTo(xk(k), f.level + arr[k] + dy);
  }

  // The molten metal under its surface, with the dry crust showing through
  // as Mix goes down.
  function paintMetal(f) {
    const { cx, inY1, T } = f;
    surfacePath(f, sc.wave, 0);
    ctx.lineTo(cx + 140, inY1 + 2);
    ctx.lineTo(cx - 140, inY1 + 2);
    ctx.closePath();
    ctx.fillStyle = linear(0, f.level - 26, 0, inY1, [[0, heat(T, 1)], [0.35, heat(0.85 * T, 1)], [1, heat(0.45 * T, 1)]]);
    ctx.fill();
    if (v.mix < 99.5 && f.on) {
      surfacePath(f, sc.crust, 2);
      ctx.lineWidth = 3;
      ctx.strokeStyle = 'rgba(40,14,8,' + 0.75 * (1 - v.mix / 100) + ')';
      ctx.stroke();
    }
  }

  function paintMoltenEdge(f) {
    surfacePath(f, sc.wave, 0);
    ctx.lineWidth = 2;
    ctx.strokeStyle = heat(Math.min(1, f.T + 0.22), 1);
    ctx.shadowColor = heat(Math.min(1, f.T + 0.15), 0.9);
    ctx.shadowBlur = 8 + 14 * f.T;
    ctx.stroke();
  }

  // The metal and its edge, clipped to the crucible's inside.
  function paintMelt(f) {
    ctx.save();
    insidePath(f);
    ctx.clip();
    paintMetal(f);
    paintMoltenEdge(f);
    ctx.restore();
  }

  function paintLip(f) {
    const { cx, rimY } = f;
    ctx.beginPath();
    ctx.roundRect(cx - 156, rimY - 6, 312, 11, 5);
    ctx.fillStyle = '#2a1812';
    ctx.fill();
    ctx.fillStyle = linear(0, rimY - 6, 0, rimY + 5, [[0, heat(0.5 + 0.4 * f.T, 0.55 * f.glow)], [1, 'rgba(0,0,0,0)']]);
    ctx.fill();
  }

  // Embers from the metal; the accumulator is capped so a pause never bursts.
  function paintEmbers(f) {
    const { dt, T } = f;
    sc.emberAcc += dt * (f.pl && f.on ? 4 + 40 * T * (0.3 + sc.level) : 1.5 * T);
    while (sc.emberAcc >= 1 && embers.length < 140) {
      sc.emberAcc -= 1;
      const x = f.cx + 2 * (Math.random() - 0.5) * 120;
      const vy0 = 30 + 50 * Math.random();
      const vx0 = 16 * (Math.random() - 0.5);
      const r = 0.8 + 1.4 * Math.random();
      embers.push({ x: x, y: f.level - 6, vy: vy0, vx: vx0, life: 0, r: r, T: T * (0.8 + 0.3 * Math.random()) });
    }
    sc.emberAcc = Math.min(sc.emberAcc, 1);
    keep(embers, (e) => e.life < 4 && e.y > 40);
    for (const e of embers) {
      e.life += dt;
      e.y -= e.vy * dt;
      e.x += (e.vx + 8 * Math.sin(3 * e.life + 9 * e.r)) * dt;
      e.vy *= 1 - 0.2 * dt;
      const a = (1 - smooth(1.5, 4, e.life)) * smooth(40, 110, e.y);
      if (a > 0.01) {
        ctx.fillStyle = radial(e.x, e.y, 0, 3 * e.r, [[0, heat(e.T, a)], [0.4, heat(0.8 * e.T, a / 2)], [1, heat(0.6 * e.T, 0)]]);
        ctx.fillRect(e.x - 3 * e.r, e.y - 3 * e.r, 6 * e.r, 6 * e.r);
      }
    }
  }

  function paintVignette() {
    ctx.fillStyle = linear(0, 0, W, 0, [
      [0, 'rgba(6,3,2,.85)'], [0.05, 'rgba(6,3,2,0)'], [0.95, 'rgba(6,3,2,0)'], [1, 'rgba(6,3,2,.85)'],
    ]);
    ctx.fillRect(0, 0, W, H);
    ctx.fillStyle = linear(0, H - 22, 0, H, [[0, 'rgba(6,3,2,0)'], [1, 'rgba(6,3,2,.7)']]);
    ctx.fillRect(0, H - 22, W, 22);
    ctx.fillStyle = linear(0, 0, 0, 30, [[0, 'rgba(6,3,2,.6)'], [1, 'rgba(6,3,2,0)']]);
    ctx.fillRect(0, 0, W, 30);
  }

  function paintWords(f) {
    const shown = f.pl && f.on;
    label(18, 26, 'Heat', shown ? (sc.heat >= 0.05 ? MINUS : '') + sc.heat.toFixed(1) + ' dB' : '\u2014', 'left',
      heat(0.55 + 0.4 * f.T, 1));
    label(W - 18, 26, 'Auto gain', shown ? sDb(sc.ag) : '\u2014', 'right', 'rgba(248,215,154,.92)');
    ctx.textAlign = 'left';
    ctx.font = '500 8.5px Montserrat, -apple-system, sans-serif';
    ctx.fillStyle = 'rgba(187,165,150,.6)';
    ctx.fillText(f.on ? 'FLAVOUR TAPE · AUTO GAIN ON' : 'BYPASSED · THE FIRE IS BANKED', 18, H - 12);
  }

  const layers = [
    paintSky, paintFarGlow, paintMountains, paintCraterRim, paintSmoke, paintFloor, paintCracks,
    paintCrucible, paintMelt, paintLip, paintEmbers, paintVignette, paintWords,
  ];

  function draw(dt) {
    if (!ctx || !(W > 0)) return;
    const f = frameState(dt);
    ctx.setTransform(DPR, 0, 0, DPR, 0, 0);
    for (const paint of layers) paint(f);
  }

  let last = performance.now();
  function frame(now) {
    const dt = Math.min(0.1, Math.max(0, (now - last) / 1000));
    last = now;
    settle(now);
    paintMeters(dt);
    draw(dt);
    requestAnimationFrame(frame);
  }

  window.addEventListener('resize', size);
  window.addEventListener('qvwindow', size);
  size();
  requestAnimationFrame(frame);
})();
