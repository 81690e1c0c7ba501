// The browser preview's sound: Tavrin.preview runs a drum loop, pink noise,
// an audio file or the live input through the face's audio-worklet processor
// and a monitor gain to the speakers, wired to the face's sound menu, Play
// button, monitor slider and status text. Inside the plug-in it returns a
// substitute that hands settings and messages to the page bridge instead.
// Tavrin.sounds holds the two built-in sounds. Adds to Tavrin; runs nothing.
(function () {
  'use strict';

  const T = window.Tavrin || (window.Tavrin = {});
  const nearest = (x) => Math.floor(x + 0.5);
  const textOf = (err) => (err && err.message ? err.message : String(err));

  // ---- built-in sounds -------------------------------------------------------

  // Eight seconds per channel, each from its own white noise, at -18 dB RMS
  // with equal energy per octave.
  function pinkNoise(ctx) {
    const rate = ctx.sampleRate;
    const buf = ctx.createBuffer(2, Math.round(8 * rate), rate);
    const target = Math.pow(10, -18 / 20);
    for (let c = 0; c < 2; c++) {
      const d = buf.getChannelData(c);
      let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
      let sum = 0;
      for (let i = 0; i < d.length; i++) {
        const w = Math.random() * 2 - 1;
        b0 = 0.99886 * b0 + 0.0555179 * w;
        b1 = 0.99332 * b1 + 0.0750759 * w;
        b2 = 0.969 * b2 + 0.153852 * w;
        b3 = 0.8665 * b3 + 0.3104856 * w;
        b4 = 0.55 * b4 + 0.5329522 * w;
        b5 = -0.7616 * b5 - 0.016898 * w;
        const v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362 * w;
        b6 = 0.115926 * w;
        d[i] = v;
        sum += v * v;
      }
      const k = target / Math.sqrt(sum / d.length);
      for (let i = 0; i < d.length; i++) d[i] *= k;
    }
    return buf;
  }

  // Two bars of kick, snare, hats and bass at 104 bpm, the same every time:
  // one seeded source serves every instrument in the order they are rendered.
  function drumLoop(ctx) {
    const rate = ctx.sampleRate;
    const beat = 60 / 104;
    const length = nearest(8 * beat * rate);
    const buf = ctx.createBuffer(2, length, rate);
    const left = buf.getChannelData(0), right = buf.getChannelData(1);

    let seed = 7;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) & 2147483647;
      return seed / 1073741823 - 1;
    };

    const add = (at, dur, fn, pan = 0) => {
      const s = nearest(at * rate), n = nearest(dur * rate);
      const gl = Math.min(1, 1 - pan), gr = Math.min(1, 1 + pan);
      for (let i = 0; i < n && s + i < length; i++) {
        const v = fn(i / rate);
        left[s + i] += v * gl;
        right[s + i] += v * gr;
      }
    };

    // The click is drawn only while it sounds, so later values stay put.
    const kick = (t) => Math.sin(2 * Math.PI * (45 * t + 3.6 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.2) * 0.95
      + (t < 0.004 ? 0.3 * rnd() : 0);
    const snare = (level) => (t) =>
      level * (rnd() * 0.5 * Math.exp(-t / 0.085) + Math.sin(2 * Math.PI * 190 * t) * 0.4 * Math.exp(-t / 0.05));
    let prev = 0;
    const hat = (amp) => (t) => {
      const w = rnd();
      const v = w - prev;
      prev = w;
      return v * amp * Math.exp(-t / 0.028);
    };
    const bass = (f) => (t) =>
      (Math.sin(2 * Math.PI * f * t) + 0.3 * Math.sin(4 * Math.PI * f * t) + 0.12 * Math.sin(6 * Math.PI * f * t))
      * 0.3 * Math.min(1, t / 0.006) * (0.45 + 0.55 * Math.exp(-t / 0.25)) * Math.min(1, (2 * beat - 0.02 - t) / 0.02);

    for (const b of [0, 1.5, 2, 4, 5.5, 6, 6.75]) add(b * beat, 0.6, kick);
    for (const b of [1, 3, 5, 7]) add(b * beat, 0.4, snare(1), 0.1);
    add(7.5 * beat, 0.3, snare(0.5), -0.1);
    for (let b = 0; b < 16; b++) {
      const odd = b % 2 === 1;
      add(b / 2 * beat, 0.15, hat(odd ? 0.2 : 0.11), odd ? 0.35 : -0.35);
    }
    [55, 55, 65.41, 49].forEach((f, k) => add(2 * k * beat, 2 * beat - 0.02, bass(f)));

    let peak = 0;
    for (let i = 0; i < length; i++) peak = Math.max(peak, Math.abs(left[i]), Math.abs(right[i]));
    const k = 0.7 / peak;
    for (let i = 0; i < length; i++) {
      left[i] *= k;
      right[i] *= k;
    }
    return buf;
  }

  T.sounds = { pinkNoise, drumLoop };

  // ---- the preview -----------------------------------------------------------

  const monitorGain = (m) => (m <= -60 ? 0 : Math.pow(10, m / 20));

  // How long a start waits for the browser to let the context run before it
  // says so. A refused autoplay or a missing audio device leaves the context
  // suspended without a word; a slow device gets there late.
  const HOLD_MS = 1500;
  const HELD = 'Audio could not start yet: the browser keeps it suspended (no audio device, or it wants a click on Play)';

  // Resumes ctx; true once it runs, false when it still does not after ms.
  function resumed(ctx, ms) {
    let timer = 0;
    const late = new Promise((ok) => { timer = setTimeout(ok, ms); });
    return Promise.race([ctx.resume(), late]).then(() => {
      clearTimeout(timer);
      return ctx.state === 'running';
    });
  }

  // Resolves when ctx runs.
  function running(ctx) {
    return new Promise((ok) => {
      const check = () => {
        if (ctx.state !== 'running') return;
        ctx.removeEventListener('statechange', check);
        ok();
      };
      ctx.addEventListener('statechange', check);
      check();
    });
  }

  function queryOption(name) {
    try {
      return new URLSearchParams(window.location.search).get(name);
    } catch (e) {
      return null;
    }
  }

  // Inside the plug-in: settings travel as host parameters, other messages to
  // the engine through the bridge.
  function substitute(o) {
    const sub = {
      host: true,
      ctx: { sampleRate: 48000, currentTime: 0, state: 'running' },
      node: {},
      mon: null,
      src: null,
      playing: false,
      buffers: {},
      onState: null,
      post(msg) {
        if (!msg || typeof msg !== 'object') return;
        if (msg.type === 'state') {
          if (typeof sub.onState === 'function') sub.onState(msg.state);
        } else if (window.QVHost && typeof window.QVHost.msg === 'function') {
          window.QVHost.msg(msg);
        }
      },
      feed(d) {
        if (o.onMessage) o.onMessage(d);
      },
      ensure: () => Promise.resolve(),
      start: () => Promise.resolve(),
      stop() {},
      loadFile: () => Promise.resolve(),
    };
    if (o.onReady) setTimeout(() => o.onReady(sub), 0);
    return sub;
  }

  function preview(o) {
    if (window.QVHost && window.QVHost.active) return substitute(o);

    const els = o.els || {};
    const setStatus = (text) => {
      if (els.status) els.status.textContent = text;
    };
    const monitorValue = () => monitorGain(els.monitor ? Number(els.monitor.value) : -60);
    let making = null;

    const pv = {
      ctx: null,
      node: null,
      mon: null,
      src: null,
      sideSrc: null,
      stream: null,
      file: null,
      fileName: '',
      playing: false,
      buffers: {},
    };
    if (o.inputs === 2) pv.sideIn = null;

    // The audio engine, made once.
    pv.ensure = function () {
      if (pv.ctx) return Promise.resolve();
      if (!making) making = make().catch((err) => {
        making = null;
        throw err;
      });
      return making;
    };

    async function make() {
      const rate = Number(queryOption('rate'));
      const opts = { latencyHint: 'interactive' };
      if (rate >= 8000 && rate <= 192000) opts.sampleRate = rate;
      const ctx = new AudioContext(opts);
      // Asked at once, in the task of the click that made it: WebKitGTK lets a
      // context start only inside a user gesture, and a resume that comes
      // after the worklet module is in may no longer count as one.
      ctx.resume().catch(() => {});
      try {
        // A data address, so that the page also works when opened from disk.
        await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' + encodeURIComponent(o.code));
        const node = new AudioWorkletNode(ctx, o.name, {
          numberOfInputs: o.inputs === 2 ? 2 : 1, numberOfOutputs: 1, outputChannelCount: [2],
          channelCount: 2, channelCountMode: 'explicit',
        });
        if (o.inputs === 2) {
          pv.sideIn = ctx.createGain();
          pv.sideIn.connect(node, 0, 1);
        }
        const mon = ctx.createGain();
        mon.gain.value = monitorValue();
        node.connect(mon);
        mon.connect(ctx.destination);
        node.port.onmessage = (e) => {
          if (o.onMessage) o.onMessage(e.data);
        };
        pv.ctx = ctx;
        pv.node = node;
        pv.mon = mon;
      } catch (err) {
        ctx.close().catch(() => {});
        throw err;
      }
      if (o.onReady) o.onReady(pv);
    }

    pv.post = function (msg, transfer) {
      if (pv.node) pv.node.port.postMessage(msg, transfer || []);
    };

    pv.stop = function () {
      for (const k of ['src', 'sideSrc']) {
        const s = pv[k];
        if (!s) continue;
        try {
          s.disconnect();
          if (s.stop) s.stop();
        } catch (e) {
          // already stopped
        }
        pv[k] = null;
      }
      if (pv.stream) {
        for (const track of pv.stream.getTracks()) track.stop();
        pv.stream = null;
      }
      pv.playing = false;
      pv.post({ type: 'host', playing: false });
      if (els.play) {
        els.play.textContent = 'Play';
        els.play.classList.remove('on');
      }
    };

    function builtIn(kind) {
      const custom = o.custom && Object.prototype.hasOwnProperty.call(o.custom, kind) ? o.custom[kind] : null;
      if (custom) {
        if (!pv.buffers[kind]) pv.buffers[kind] = custom(pv.ctx);
        return pv.buffers[kind];
      }
      if (kind === 'file') return { main: pv.file };
      const id = kind === 'pink' ? 'pink' : 'loop';
      if (!pv.buffers[id]) pv.buffers[id] = id === 'pink' ? pinkNoise(pv.ctx) : drumLoop(pv.ctx);
      return { main: pv.buffers[id] };
    }

    function labelFor(kind) {
      if (o.custom && Object.prototype.hasOwnProperty.call(o.custom, kind)) {
        const opt = els.source && els.source.selectedOptions && els.source.selectedOptions[0];
        return opt ? opt.textContent : kind;
      }
      if (kind === 'file') return pv.fileName;
      return kind === 'pink' ? 'Pink noise' : 'Drum loop';
    }

    function looping(buffer, when) {
      const s = pv.ctx.createBufferSource();
      s.buffer = buffer;
      s.loop = true;
      s.start(when);
      return s;
    }

    // A start that waits (a context that stays suspended until the user acts,
    // a permission prompt) gives way to any start that came after it.
    let starts = 0;

    pv.start = async function () {
      const me = ++starts;
      try {
        await pv.ensure();
        const kind = els.source ? els.source.value : 'loop';
        if (!(await resumed(pv.ctx, HOLD_MS))) {
          if (me !== starts) return;
          // Said now; the sound starts once the browser lets it.
          setStatus(HELD);
          await running(pv.ctx);
        }
        if (me !== starts) return;
        pv.stop();
        let label;
        if (kind === 'input') {
          // Muted first, so that a microphone cannot howl through the speakers.
          if (els.monitor) els.monitor.value = '-60';
          pv.mon.gain.value = 0;
          const stream = await navigator.mediaDevices.getUserMedia({
            audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
          });
          if (me !== starts) {
            for (const track of stream.getTracks()) track.stop();
            return;
          }
          pv.stream = stream;
          pv.src = pv.ctx.createMediaStreamSource(pv.stream);
          label = 'Live input · monitor muted';
        } else if (kind === 'file' && !pv.file) {
          if (els.file) els.file.click();
          return;
        } else {
          const sound = builtIn(kind);
          const when = pv.ctx.currentTime + 0.05;
          pv.src = looping(sound.main, when);
          if (sound.side && pv.sideIn) {
            pv.sideSrc = looping(sound.side, when);
            pv.sideSrc.connect(pv.sideIn);
          }
          label = labelFor(kind);
        }
        pv.src.connect(pv.node);
        if (o.tap) o.tap(pv);
        pv.playing = true;
        // The preview's song starts at bar 1 with the sound.
        pv.post({ type: 'host', playing: true, ppq: 0 });
        if (els.play) {
          els.play.textContent = 'Stop';
          els.play.classList.add('on');
        }
        setStatus(label + ' · ' + (pv.ctx.sampleRate / 1000).toFixed(1) + ' kHz');
      } catch (err) {
        if (me !== starts) return;
        try {
          pv.stop();
        } catch (e) {
          // nothing more to stop
        }
        setStatus('Audio could not start: ' + textOf(err));
      }
    };

    pv.loadFile = async function (file) {
      try {
        await pv.ensure();
        setStatus('Reading ' + file.name + '…');
        pv.file = await pv.ctx.decodeAudioData(await file.arrayBuffer());
        pv.fileName = file.name;
      } catch (err) {
        setStatus('That file could not be read as audio');
        return;
      }
      if (els.source) els.source.value = 'file';
      await pv.start();
    };

    if (els.play) {
      els.play.addEventListener('click', () => {
        if (pv.playing) {
          pv.stop();
          setStatus('Audio idle');
        } else {
          pv.start();
        }
      });
    }
    if (els.source) {
      els.source.addEventListener('change', () => {
        if (els.source.value === 'file') {
          if (els.file) els.file.click();
        } else if (pv.playing) {
          pv.start();
        }
      });
    }
    if (els.file) {
      els.file.addEventListener('change', () => {
        const f = els.file.files && els.file.files[0];
        if (f) pv.loadFile(f);
        els.file.value = '';
      });
    }
    if (els.monitor) {
      els.monitor.addEventListener('input', () => {
        if (pv.mon) pv.mon.gain.setTargetAtTime(monitorValue(), pv.ctx.currentTime, 0.02);
      });
    }
    return pv;
  }

  T.preview = preview;
})();
