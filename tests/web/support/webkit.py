#!/usr/bin/env python3
"""Drives WebKitGTK (the engine of the plug-in's web view on Linux) for the
page tests: opens URL in a window (900 x 560 unless --size), waits for the page and its
fonts, saves a PNG of the window when asked, then takes the steps in order:
--run runs a script (the body of an async function) in the page and prints
its result as one JSON line; --click clicks the element of a CSS selector
with the X pointer (xdotool), as a user would.

    scripts/with-xvfb /usr/bin/python3 webkit.py URL [--size WxH] [--shot FILE [--clip X,Y,W,H]] [--run JS | --click SEL]...

--click wants the face unscaled (a window of at least 916 x 576): this
WebKitGTK reports element boxes without the CSS zoom.

Needs python3-gi, gir1.2-webkit2-4.1, xdotool and an X display without a
window manager. Exits 3 when the bindings are missing, 1 when the page does
not load or a step fails.
"""
import argparse
import json
import subprocess
import sys

try:
    import gi
    gi.require_version('Gtk', '3.0')
    gi.require_version('Gdk', '3.0')
    gi.require_version('WebKit2', '4.1')
    from gi.repository import Gdk, GLib, Gtk, WebKit2
except (ImportError, ValueError) as e:
    print('webkit: ' + str(e), file=sys.stderr)
    sys.exit(3)

# After the fonts and two frames, painting may still lag on a busy machine.
SETTLE_MS = 1500
FONTS_AND_FRAMES = ('await document.fonts.ready; '
                    'for (let i = 0; i < 2; i++) await new Promise((ok) => requestAnimationFrame(ok)); return 1;')
GIVE_UP_MS = 60000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('url')
    ap.add_argument('--size', default='900x560')
    ap.add_argument('--shot', default='')
    ap.add_argument('--clip', default='')
    ap.add_argument('--run', dest='steps', action='append', type=lambda v: ('run', v), default=[])
    ap.add_argument('--click', dest='steps', action='append', type=lambda v: ('click', v))
    a = ap.parse_args()
    width, height = [int(n) for n in a.size.split('x')]

    win = Gtk.Window()
    win.set_default_size(width, height)
    view = WebKit2.WebView()
    settings = view.get_settings()
    # The scripts click Play for the user.
    settings.set_media_playback_requires_user_gesture(False)
    win.add(view)
    win.show_all()
    state = {'rc': 1, 'steps': list(a.steps), 'started': False}

    def finish(rc):
        state['rc'] = rc
        Gtk.main_quit()
        return False

    def next_run():
        if not state['steps']:
            return finish(0)
        kind, what = state['steps'].pop(0)
        if kind == 'run':
            view.call_async_javascript_function(what, -1, None, None, None, None, ran)
        else:
            where = 'const r = document.querySelector(%s).getBoundingClientRect(); ' \
                    'return [r.left + r.width / 2, r.top + r.height / 2];' % json.dumps(what)
            view.call_async_javascript_function(where, -1, None, None, None, None, click)
        return False

    def click(v, res):
        try:
            x, y = json.loads(v.call_async_javascript_function_finish(res).to_json(0))
        except (GLib.Error, TypeError, ValueError) as e:
            print('webkit: no element to click: ' + str(e), file=sys.stderr)
            finish(1)
            return
        ox, oy = win.get_window().get_origin()[1:]
        subprocess.run(['xdotool', 'mousemove', str(round(ox + x)), str(round(oy + y)), 'click', '1'], check=True)
        GLib.timeout_add(100, next_run)

    def ran(v, res):
        try:
            value = v.call_async_javascript_function_finish(res)
            print(json.dumps(json.loads(value.to_json(0)) if not value.is_undefined() else None), flush=True)
        except GLib.Error as e:
            print('webkit: ' + e.message, file=sys.stderr)
            finish(1)
            return
        next_run()

    def shoot():
        if a.shot:
            pix = Gdk.pixbuf_get_from_window(win.get_window(), 0, 0, width, height)
            if a.clip:
                x, y, w, h = [int(n) for n in a.clip.split(',')]
                pix = pix.new_subpixbuf(x, y, w, h)
            pix.savev(a.shot, 'png', [], [])
        return next_run()

    def fonts_in(v, res):
        try:
            v.call_async_javascript_function_finish(res)
        except GLib.Error as e:
            print('webkit: ' + e.message, file=sys.stderr)
            finish(1)
            return
        GLib.timeout_add(SETTLE_MS, shoot)

    def loaded(v, event):
        if event == WebKit2.LoadEvent.FINISHED and not state['started']:
            state['started'] = True
            v.call_async_javascript_function(FONTS_AND_FRAMES, -1, None, None, None, None,
                                             fonts_in)

    def give_up():
        print('webkit: gave up after %d ms' % GIVE_UP_MS, file=sys.stderr)
        return finish(1)

    view.connect('load-changed', loaded)
    view.load_uri(a.url)
    GLib.timeout_add(GIVE_UP_MS, give_up)
    Gtk.main()
    return state['rc']


if __name__ == '__main__':
    sys.exit(main())
