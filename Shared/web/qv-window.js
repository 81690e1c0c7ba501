// QVWindow: a face is designed at one fixed size and scaled as a whole, never
// reflowed. A size menu offers fixed scales and "Fit"; the browser keeps the
// choice. Inside the plug-in QVHost does the real scaling and this only
// reports the wanted scale through the "qvwindow" event.
(function () {
  'use strict';

  const SIZES = [
    ['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'],
    ['1.25', '125 %'], ['1.5', '150 %'], ['fit', 'Fit'],
  ];
  const PREFIX = 'qvwin2.';

  function injectCss() {
    if (document.getElementById('qvWinCss')) return;
    const s = document.createElement('style');
    s.id = 'qvWinCss';
    s.textContent =
      'html:has(body.win),body.win{height:100%}' +
      'body.win{margin:0!important;padding:0!important;overflow:hidden;display:grid;place-items:center}' +
      '.app.win{width:var(--w)!important;height:var(--h)!important;max-width:none!important;' +
      'flex:none!important;overflow:hidden!important;margin:0!important}' +
      '.qvWinSize{font:inherit;font-size:11px}';
    document.head.appendChild(s);
  }

  function isSize(v) {
    return SIZES.some((e) => e[0] === v);
  }

  function readChoice(key) {
    try {
      const v = window.localStorage.getItem(PREFIX + key);
      return isSize(v) ? v : '1';
    } catch (e) {
      return '1';
    }
  }

  // Firefox sizes a select by its entries' text without their letter
  // spacing, so the last letters would slip under the arrow: the menu is
  // kept at least as wide as its longest entry as drawn, plus its padding
  // and border. Measured outside the scaled face, in the menu's own type.
  function holdLongest(menu) {
    const cs = window.getComputedStyle(menu);
    const probe = document.createElement('span');
    for (const k of ['fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'fontStretch', 'letterSpacing',
      'wordSpacing', 'textTransform', 'fontVariantNumeric', 'fontFeatureSettings']) probe.style[k] = cs[k];
    probe.style.cssText += ';position:absolute;left:-9999px;top:0;visibility:hidden;white-space:pre;zoom:1';
    document.body.appendChild(probe);
    let text = 0;
    for (const opt of menu.options) {
      probe.textContent = opt.textContent;
      text = Math.max(text, probe.getBoundingClientRect().width);
    }
    probe.remove();
    const px = (v) => parseFloat(v) || 0;
    const frame = px(cs.paddingLeft) + px(cs.paddingRight) + px(cs.borderLeftWidth) + px(cs.borderRightWidth);
    if (text > 0) menu.style.minWidth = Math.ceil(text + frame) + 'px';
  }

  function init(app, w, h, key, sel) {
    injectCss();
    document.body.classList.add('win');
    app.classList.add('win');
    app.style.setProperty('--w', w + 'px');
    app.style.setProperty('--h', h + 'px');

    let mode = readChoice(key);
    let busy = false;
    let timer = 0;

    function apply() {
      const fit = Math.max(0.5, Math.min(2, Math.min(window.innerWidth / (w + 16), window.innerHeight / (h + 16))));
      const scale = mode === 'fit' ? fit : mode === '1' ? Math.min(1, fit) : Number(mode);
      app.style.zoom = String(scale);
      busy = true;
      try {
        window.dispatchEvent(new Event('qvwindow'));
        window.dispatchEvent(new Event('resize'));
      } finally {
        busy = false;
      }
    }

    const menu = sel || document.getElementById('winSize');
    if (menu) {
      menu.textContent = '';
      menu.classList.add('qvWinSize');
      for (const [value, label] of SIZES) {
        const opt = document.createElement('option');
        opt.value = value;
        opt.textContent = label;
        menu.appendChild(opt);
      }
      menu.value = mode;
      holdLongest(menu);
      // Again once the web fonts are in: they draw wider than the fallback.
      if (document.fonts && document.fonts.ready) document.fonts.ready.then(() => holdLongest(menu), () => {});
      menu.title = 'Window size — designed at ' + w + ' × ' + h;
      menu.addEventListener('change', () => {
        mode = menu.value;
        try {
          window.localStorage.setItem(PREFIX + key, mode);
        } catch (e) { /* not kept */ }
        apply();
      });
    }

    // Only "fit" and "1" depend on the window; settle before refitting.
    window.addEventListener('resize', () => {
      if (busy || (mode !== 'fit' && mode !== '1')) return;
      clearTimeout(timer);
      timer = setTimeout(apply, 80);
    });

    apply();
  }

  function auto(key, w, h, palette) {
    const run = () => {
      const app = document.getElementById('app');
      if (!app || app.classList.contains('win')) return;
      if (palette && window.QVFinish) window.QVFinish.init(key, palette, document.getElementById('finish'));
      init(app, w, h, key);
    };
    if (document.readyState === 'complete') run();
    else window.addEventListener('load', run);
  }

  window.QVWindow = { SIZES, init, auto };

  const me = document.currentScript;
  if (me && me.dataset && me.dataset.auto) {
    auto(me.dataset.auto, Number(me.dataset.w) || 1180, Number(me.dataset.h) || 760, me.dataset.palette);
  }
})();
