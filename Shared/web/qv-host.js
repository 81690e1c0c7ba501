// QVHost: the page's side of the bridge to the plug-in. Sends "qv" messages,
// takes the "qvState" stream, holds parameter changes back until the native
// side has spoken, guards against echoes of the face's own changes, scales the
// face to exactly the part of the window the host shows, and relabels plug-in
// format names in the standalone program. Outside a host it only holds its
// defaults and sends nothing.
(function () {
  'use strict';

  const ECHO_MS = 250;
  const UI_MAX = 8000;

  function backend() {
    return window.__JUCE__ && window.__JUCE__.backend;
  }

  function send(m) {
    try {
      window.__JUCE__.backend.emitEvent('qv', m);
    } catch (e) { /* outside a host, or the bridge failed: nothing to do */ }
  }

  const HOSTED_CSS =
    'body.hosted{background:#050506}' +
    'body.hosted.win{display:block!important;position:fixed;left:0;top:0;overflow:hidden;min-height:0;margin:0}' +
    'html:has(body.hosted){overflow:hidden;background:#050506}' +
    '[data-qvhost]{zoom:1!important;justify-self:start!important;margin:0!important}' +
    'body.hosted .std{display:none}' +
    '.qvHostHide{visibility:hidden!important}' +
    'body.hosted #app{border-radius:0!important}' +
    'body.hosted #source,body.hosted #play,body.hosted .mon{display:none!important}';

  // "VST3 · Audio Unit", "VST3 · AU", "Audio Unit · VST3" and a lone "VST3".
  const FORMATS = /VST3(?:\s*·\s*(?:Audio Unit|AU))?|Audio Unit\s*·\s*VST3/g;

  function relabelText(node) {
    const t = node.nodeValue;
    if (!t || t.indexOf('VST3') < 0) return;
    const r = t.replace(FORMATS, 'Standalone');
    if (r !== t) node.nodeValue = r;
  }

  function relabel(node) {
    if (node.nodeType === Node.TEXT_NODE) {
      relabelText(node);
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const walk = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) relabelText(n);
    }
  }

  function startRelabel() {
    relabel(document.body);
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'characterData') relabel(r.target);
        else for (const n of r.addedNodes) relabel(n);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }

  const H = {
    active: !!backend(),
    clip: 1,
    touched: {},
    sr: 0,
    started: false,

    set(id, v) {
      if (!H.started) return;
      H.touched[id] = performance.now();
      send({ t: 'set', id: id, v: v });
    },

    grab(id, on) {
      send({ t: 'grab', id: id, v: !!on });
    },

    saveUi(text) {
      if (!H.started) return;
      send({ t: 'ui', v: String(text).slice(0, UI_MAX) });
    },

    msg(v) {
      const o = {};
      for (const k in v) {
        const x = v[k];
        o[k] = ArrayBuffer.isView(x) && typeof x.length === 'number' ? Array.from(x) : x;
      }
      send({ t: 'msg', v: o });
    },

    fresh(id) {
      return performance.now() - (H.touched[id] || 0) > ECHO_MS;
    },

    attach(o) {
      if (!H.active) return;
      const app = o.app;
      const body = document.body;

      const style = document.createElement('style');
      style.textContent = HOSTED_CSS;
      document.head.appendChild(style);
      body.classList.add('hosted');
      for (const sel of o.hide || []) {
        try {
          document.querySelectorAll(sel).forEach((e) => e.classList.add('qvHostHide'));
        } catch (e) { /* a selector the browser does not take */ }
      }

      // Scaling is done with a transform; a zoom the face set earlier must
      // not stack on it, and later zoom writes must not either.
      let scale = 1;
      app.style.removeProperty('zoom');
      app.setAttribute('data-qvhost', '');
      // Faces read the scale back from the root's zoom for pointer and
      // canvas arithmetic, so that reading keeps giving the real scale.
      Object.defineProperty(app.style, 'zoom', {
        configurable: true,
        get: () => String(scale),
        set: () => {},
      });
      const realComputed = window.getComputedStyle;
      window.getComputedStyle = function (elt, pseudo) {
        const cs = realComputed.call(window, elt, pseudo);
        if (elt !== app) return cs;
        return new Proxy(cs, {
          get(t, k) {
            if (k === 'zoom') return String(scale);
            const v = Reflect.get(t, k, t);
            return typeof v === 'function' ? v.bind(t) : v;
          },
        });
      };

      function fit() {
        const vw = window.innerWidth * H.clip;
        const vh = window.innerHeight * H.clip;
        const z = Math.min(vw / o.width, vh / o.height);
        body.style.width = vw + 'px';
        body.style.height = vh + 'px';
        if (z > 0.05 && Number.isFinite(z)) {
          scale = z;
          app.style.transformOrigin = '0 0';
          app.style.transform = 'scale(' + z + ')';
        }
      }

      function menuZoom() {
        const m = document.getElementById('winSize');
        const v = m ? m.value : '';
        if (v === 'fit') return 1;
        const n = Number(v);
        return v && n ? n : 1;
      }

      // Opening keeps the size the host gave the window: the first scale
      // counts as already asked for. An empty menu is filled later.
      const menu = document.getElementById('winSize');
      let asked = menu && menu.value ? menuZoom() : undefined;

      window.addEventListener('qvwindow', () => {
        fit();
        const z = menuZoom();
        if (asked === undefined) {
          asked = z;
        } else if (z !== asked) {
          asked = z;
          send({ t: 'zoom', v: z });
        }
      });
      window.addEventListener('resize', fit);
      if (window.ResizeObserver) new ResizeObserver(fit).observe(document.documentElement);

      backend().addEventListener('qvState', (d) => {
        if (!d || typeof d !== 'object') return;
        if (typeof d.clip === 'number' && d.clip > 0.2 && d.clip <= 1 && Math.abs(d.clip - H.clip) > 0.004) {
          H.clip = d.clip;
          fit();
        }
        if (d.sr) H.sr = d.sr;
        if (d.standalone === true && H.standalone === undefined) {
          H.standalone = true;
          startRelabel();
        }
        if (typeof d.ui === 'string' && o.onUi) {
          try { o.onUi(d.ui); } catch (e) { /* the stream goes on */ }
        }
        if (o.onState) {
          try { o.onState(d); } catch (e) { /* the stream goes on */ }
        }
        H.started = true;
      });

      fit();
      send({ t: 'ready' });
    },

    // For faces built around one knob with two slots (A/B) of amount and preset.
    oneKnob(o) {
      const S = o.S;
      const last = {};
      const slot = () => S.slots[S.slot];
      const clamp = (v, a, b) => Math.max(a, Math.min(b, v));

      function values() {
        const s = slot();
        return Object.assign({ amount: s.amt, character: s.preset, bypass: S.bypass }, o.more ? o.more() : {});
      }
      function remember() {
        Object.assign(last, values());
      }

      function push() {
        const cur = values();
        for (const k in cur) {
          if (cur[k] !== last[k]) {
            last[k] = cur[k];
            H.set(k, cur[k]);
          }
        }
      }

      function save() {
        H.saveUi(JSON.stringify(Object.assign({ slot: S.slot, slots: S.slots }, o.extra ? o.extra() : {})));
      }

      function onUi(text) {
        let u;
        try { u = JSON.parse(text); } catch (e) { return; }
        if (!u || typeof u !== 'object') return;
        for (const k of ['A', 'B']) {
          const from = u.slots && u.slots[k];
          const to = S.slots && S.slots[k];
          if (!from || typeof from !== 'object' || !to) continue;
          if (Number.isFinite(from.amt)) to.amt = clamp(from.amt, 0, 1);
          if (Number.isFinite(from.preset)) to.preset = clamp(Math.round(from.preset), 0, o.count - 1);
        }
        if (u.slot === 'A' || u.slot === 'B') S.slot = u.slot;
        if (o.restore) o.restore(u);
      }

      function onState(d) {
        const p = d && d.p && typeof d.p === 'object' ? d.p : {};
        const s = slot();
        let changed = false;
        if (typeof p.amount === 'number' && Number.isFinite(p.amount) && H.fresh('amount') &&
            Math.abs(p.amount - s.amt) > 0.0001) {
          s.amt = clamp(p.amount, 0, 1);
          changed = true;
        }
        if (typeof p.character === 'number' && Number.isFinite(p.character) && H.fresh('character')) {
          const c = clamp(Math.round(p.character), 0, o.count - 1);
          if (c !== s.preset) {
            s.preset = c;
            changed = true;
          }
        }
        if (typeof p.bypass === 'boolean' && H.fresh('bypass') && p.bypass !== S.bypass) {
          S.bypass = p.bypass;
          changed = true;
        }
        if (o.take && o.take(p, d) === true) changed = true;
        if (typeof d.ui === 'string') changed = true;
        if (changed) {
          remember();
          o.paint();
        }
      }

      return { push, save, onUi, onState };
    },
  };

  window.QVHost = H;
})();
