#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The web edition in a real browser: Debian's chromium, headless, driven by selenium.

Serves the built site from a local server it starts, then works the page as a person
would: opens a photo through the file chooser, presses effect buttons faster than they
run, undoes, shrinks, saves a JPEG and compares the downloaded bytes with native
lumora-fx; checks the window's messages for a refused and a broken file; holds the
before view; copies and pastes through the system clipboard and pastes a transparent
PNG (both saved as BMP and compared with lumora-fx); opens the gallery; stops the
server and uses the page again offline; and checks that no request of the page left
for another origin.

    browser_test.py [--site build-web/site] [--fx build/src/lumora-fx] [--shots DIR]

--shots also saves screenshots at a 360 x 740 phone size and at 1280 x 800.
"""
import argparse
import base64
import functools
import http.server
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WAIT = 120  # seconds for anything the page does; a slow, shared machine is no failure


def write_bmp(path, width, height):
    """A 24-bit BMP with smooth gradients and some edges, so every effect changes it."""
    row = (3 * width + 3) // 4 * 4
    pixels = bytearray(row * height)
    for y in range(height):
        base = (height - 1 - y) * row
        for x in range(width):
            r = (x * 255) // max(1, width - 1)
            g = (y * 255) // max(1, height - 1)
            b = 200 if (x // 16 + y // 16) % 2 else 40
            pixels[base + 3 * x: base + 3 * x + 3] = bytes((b, g, r))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, 0, 3780, 3780, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + info + pixels)


def write_png(path, width, height):
    """An RGBA PNG: opaque colours, and every fifth pixel fully transparent (it must turn
    white). Partly transparent pixels are left out: the browser's canvas keeps colours
    premultiplied, which may move them by one level from lumora-fx's exact blend."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            alpha = 0 if (x + y) % 5 == 0 else 255
            raw += bytes(((x * 37) & 255, (y * 53) & 255, ((x + y) * 11) & 255, alpha))

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' +
                chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(bytes(raw))) + chunk(b'IEND', b''))


def paste(page, path):
    """A paste of the PNG file's picture, as the system clipboard hands it to the page."""
    with open(path, 'rb') as f:
        data = base64.b64encode(f.read()).decode()
    page.js("""const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
               const transfer = new DataTransfer();
               transfer.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
               document.dispatchEvent(new ClipboardEvent('paste',
                   { clipboardData: transfer, bubbles: true, cancelable: true }));""", data)


def drop(page, paths):
    """Files dropped onto the page, as a file manager drops them."""
    files = []
    for path in paths:
        with open(path, 'rb') as f:
            files.append([os.path.basename(path), base64.b64encode(f.read()).decode()])
    page.js("""const transfer = new DataTransfer();
               for (const [name, data] of arguments[0]) {
                 const bytes = Uint8Array.from(atob(data), c => c.charCodeAt(0));
                 transfer.items.add(new File([bytes], name));
               }
               const target = document.getElementById('picture');
               for (const type of ['dragenter', 'dragover', 'drop']) {
                 target.dispatchEvent(new DragEvent(type,
                     { dataTransfer: transfer, bubbles: true, cancelable: true }));
               }""", files)


class Server:
    """The site on a free local port, in this process, so it can be stopped at will;
    `isolated` sends the headers that make the page cross-origin isolated."""

    def __init__(self, site, isolated=False):
        self.requests = []
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                super().do_GET()

            def end_headers(self):
                if isolated:
                    self.send_header('Cross-Origin-Opener-Policy', 'same-origin')
                    self.send_header('Cross-Origin-Embedder-Policy', 'require-corp')
                super().end_headers()

        Handler.extensions_map = {**Handler.extensions_map, '.wasm': 'application/wasm',
                                  '.webmanifest': 'application/manifest+json',
                                  '.js': 'text/javascript'}
        handler = functools.partial(Handler, directory=site)
        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self):
        return f'http://127.0.0.1:{self.port}'

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def browser(downloads, width, height, netlog=None):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    # The browser's own traffic (component updates, safe browsing, ...) is switched off,
    # so what the network log holds beside the page's own files is the page's doing.
    for arg in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                f'--window-size={width},{height}', '--lang=ja', '--hide-scrollbars',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--disable-default-apps', '--no-first-run', '--no-pings',
                '--disable-domain-reliability', '--disable-client-side-phishing-detection',
                '--disable-features=OptimizationHints,MediaRouter,Translate') + \
            ((f'--log-net-log={netlog}', '--net-log-capture-mode=Default') if netlog else ()):
        options.add_argument(arg)
    options.add_experimental_option('prefs', {'download.default_directory': downloads,
                                              'download.prompt_for_download': False})
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                           {'behavior': 'allow', 'downloadPath': downloads})
    return driver


class Page:
    def __init__(self, driver):
        self.d = driver

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def wait(self, condition, what):
        try:
            WebDriverWait(self.d, WAIT, poll_frequency=0.05).until(lambda d: condition())
        except Exception:
            raise AssertionError(f'timed out waiting for {what}')

    def wait_ready(self):
        self.wait(lambda: self.js("return document.body.classList.contains('ready')"), 'the page')
        self.wait_idle()

    def wait_idle(self):
        self.wait(lambda: self.js("return !document.body.classList.contains('busy')"),
                  'the queued commands')

    def click(self, element_id):
        self.d.find_element(By.ID, element_id).click()

    def open(self, path):
        self.d.find_element(By.CSS_SELECTOR, 'input[type=file]').send_keys(path)

    def title(self):
        return self.d.title

    def message(self):
        """The message box's kind and text once it shows; closes it."""
        self.wait(lambda: self.js("return document.getElementById('message-box').open"),
                  'a message')
        kind = 'error' if self.js(
            "return document.getElementById('message-box').classList.contains('error')") \
            else 'message'
        text = self.js("return document.getElementById('message-text').textContent")
        self.click('message-ok')
        self.wait(lambda: not self.js("return document.getElementById('message-box').open"),
                  'the message to close')
        return kind, text

    def picture_size(self):
        return self.js("const c = document.getElementById('picture'); return [c.width, c.height]")

    def undo_enabled(self):
        return not self.d.find_element(By.ID, 'undo').get_property('disabled')


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print(f'ok: {what}')


def save_bmp(page, name, downloads):
    page.click('save')
    page.wait(lambda: page.js("return document.getElementById('save-box').open"), 'the save dialog')
    field = page.d.find_element(By.ID, 'save-name')
    field.clear()
    field.send_keys(name)
    page.js("document.getElementById('save-type').value = '1'")
    page.click('save-ok')
    target = os.path.join(downloads, name + '.bmp')
    page.wait(lambda: os.path.exists(target) and not any(
        f.endswith('.crdownload') for f in os.listdir(downloads)), 'the download')
    with open(target, 'rb') as f:
        return f.read()


def save_jpeg(page, name, answer, downloads):
    page.click('save')
    page.wait(lambda: page.js("return document.getElementById('save-box').open"), 'the save dialog')
    field = page.d.find_element(By.ID, 'save-name')
    field.clear()
    field.send_keys(name)
    page.js("document.getElementById('save-type').value = '0'")
    page.click('save-ok')
    page.wait(lambda: page.js("return document.getElementById('quality-box').open"),
              'the quality prompt')
    offered = page.d.find_element(By.ID, 'quality').get_property('value')
    quality = page.d.find_element(By.ID, 'quality')
    quality.clear()
    quality.send_keys(answer)
    page.click('quality-ok')
    target = os.path.join(downloads, name + '.jpg')
    page.wait(lambda: os.path.exists(target) and not any(
        f.endswith('.crdownload') for f in os.listdir(downloads)), 'the download')
    with open(target, 'rb') as f:
        return offered, f.read()


def page_requests(netlog, origin):
    """What the page (document, worker, service worker) asked for, from the browser's
    network log: (own URLs, URLs elsewhere). A request is the page's when the page's
    origin started it or its network partition is the page's; the browser's own traffic
    (updates, accounts) has neither."""
    with open(netlog) as f:
        text = f.read()
    try:
        log = json.loads(text)
    except ValueError:  # a log cut short by the browser's exit lacks its closing
        log = json.loads(text.rstrip().rstrip(',') + ']}')
    start_job = log['constants']['logEventTypes']['URL_REQUEST_START_JOB']
    own, foreign = [], []
    for event in log['events']:
        params = event.get('params') or {}
        if event['type'] != start_job or 'url' not in params:
            continue
        url = params['url']
        if not (params.get('initiator') == origin or
                origin in params.get('network_isolation_key', '')):
            continue
        if url.startswith(('data:', 'blob:')):
            continue
        (own if url.startswith(origin + '/') else foreign).append(url)
    return own, foreign


def screenshots(driver, page, server, photo, shots):
    os.makedirs(shots, exist_ok=True)
    for name, (w, h) in (('phone', (360, 740)), ('desktop', (1280, 800))):
        driver.set_window_size(w, h)
        # The viewport, not the window, must have the size asked for.
        inner = driver.execute_script('return [innerWidth, innerHeight]')
        driver.set_window_size(w + (w - inner[0]), h + (h - inner[1]))
        driver.get(server.origin + '/')
        page.wait_ready()
        page.open(photo)
        page.wait_idle()
        page.click('sepia')
        page.wait_idle()
        driver.save_screenshot(os.path.join(shots, f'web-{name}.png'))
        page.click('gallery-button')
        page.wait(lambda: page.js("return document.querySelectorAll('.tile.done').length") == 36,
                  'the gallery')
        if name == 'phone':
            driver.execute_script("document.getElementById('gallery').scrollIntoView()")
        driver.save_screenshot(os.path.join(shots, f'web-{name}-gallery.png'))
        print(f'screenshots: {shots}/web-{name}*.png')


def threads_check(args, work, downloads):
    """A cross-origin isolated page runs the threaded module: the same bytes as lumora-fx
    for effects whose row passes are split between threads, pressed one after another."""
    large = os.path.join(work, 'large.bmp')
    write_bmp(large, 1201, 803)  # enough rows for every pass to be split
    server = Server(args.site, isolated=True)
    driver = browser(downloads, 1280, 800)
    page = Page(driver)
    try:
        driver.get(server.origin + '/')
        page.wait_ready()
        isolated, threads = page.js(
            "return [self.crossOriginIsolated, Number(document.body.dataset.threads)]")
        expected = min(8, page.js('return navigator.hardwareConcurrency'))
        check(isolated and threads == expected,
              f'an isolated page runs the effects on {expected} threads')
        page.open(large)
        page.wait_idle()
        # (the effects with random draws are left out: the page seeds them from the clock)
        effects = ('median-strong', 'hue-up', 'oil', 'blur-strong', 'sketch', 'print1')
        for button in effects:
            page.click(button)
        page.wait_idle()
        _, saved = save_jpeg(page, 'threads', '90', downloads)
        reference = os.path.join(work, 'threads.jpg')
        chain = [a for e in effects for a in ('-e', e)]
        subprocess.run([args.fx, '-q', *chain, '--quality', '90', large, reference], check=True)
        with open(reference, 'rb') as f:
            check(saved == f.read(), 'with threads the saved JPEG is byte for byte lumora-fx\'s')
        page.click('gallery-button')
        page.wait(lambda: page.js("return document.querySelectorAll('.tile.done').length") == 36,
                  'all 36 tiles')
        check(not page.js("return document.querySelector('.tile.failed')"),
              'the threaded module draws every tile')
        # Offline too, from what the service worker kept: the threaded module only.
        page.wait(lambda: page.js("return navigator.serviceWorker.ready.then(() => true)"),
                  'the service worker')
        driver.refresh()
        page.wait_ready()
        page.wait(lambda: page.js("return !!navigator.serviceWorker.controller"),
                  'the service worker to control the page')
        server.stop()
        driver.refresh()
        page.wait_ready()
        page.open(large)
        page.wait_idle()
        page.click('oil')
        page.wait_idle()
        check(page.undo_enabled() and page.js("return document.body.dataset.threads") == str(expected),
              'the isolated page works offline, with threads')
        check(not any(p.lstrip('/').startswith('lumora-web.') for p in server.requests),
              'an isolated page never fetches the plain module')
    finally:
        driver.quit()
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', default=os.path.join(ROOT, 'build-web', 'site'))
    parser.add_argument('--fx', default=os.path.join(ROOT, 'build', 'src', 'lumora-fx'))
    parser.add_argument('--shots')
    parser.add_argument('--photo', help='the picture for the screenshots (default: the test\'s)')
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix='lumora-web-')
    downloads = os.path.join(work, 'downloads')
    os.makedirs(downloads)
    source = os.path.join(work, 'source.bmp')
    write_bmp(source, 203, 151)  # odd sizes: row padding and the shrink's rounding
    photo = os.path.join(work, 'photo.jpg')
    subprocess.run([args.fx, '-q', source, photo], check=True)
    notes = os.path.join(work, 'notes.txt')
    with open(notes, 'w') as f:
        f.write('not a picture')
    transparent = os.path.join(work, 'transparent.png')
    write_png(transparent, 37, 23)
    broken = os.path.join(work, 'broken.bmp')
    with open(broken, 'wb') as f:
        f.write(b'XY' + bytes(60))

    netlog = os.path.join(work, 'netlog.json')
    server = Server(args.site)
    driver = browser(downloads, 1280, 800, netlog)
    page = Page(driver)
    try:
        t0 = time.monotonic()
        driver.get(server.origin + '/')
        page.wait_ready()
        shown, usable = page.js(
            "return [performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd, "
            "performance.getEntriesByName('lumora-usable')[0].startTime]")
        print(f'page with all its buttons {shown:.0f} ms, core started {usable:.0f} ms after '
              f'navigation started ({time.monotonic() - t0:.2f} s with the driver)')
        check(page.title() == 'Lumora' and not page.undo_enabled(),
              'start-up: title "Lumora", nothing to undo')
        with open(os.path.join(args.site, 'index.html'), encoding='utf-8') as f:
            check(f.read().count('data-index=') == 37,
                  'the built page holds its 36 effect buttons and the shrink from the start')
        captions = page.js("return [...document.querySelectorAll('#effects button')]"
                           ".map(b => b.textContent)")
        check(len(captions) == 36 and captions[0] == '色を濃く▲' and 'ｼｬｰﾌﾟ(弱)' in captions,
              'the 36 effect buttons are real buttons captioned as the window')

        page.open(photo)
        page.wait_idle()
        check(page.title() == 'Lumora - photo.jpg' and page.picture_size() == [203, 151],
              'a photo opened through the file chooser')

        # Clicks made while effects run are queued, not lost: press them all at once.
        for button in ('sepia', 'blur-weak', 'edge-strong'):
            page.click(button)
        check(page.undo_enabled(), 'undo is offered as soon as an effect is pressed')
        page.click('undo')
        page.click('shrink')
        page.wait_idle()
        check(page.picture_size() == [142, 106] and page.undo_enabled(),
              'effects, undo and shrink ran in the order pressed (203 x 151 -> 142 x 106)')

        offered, saved = save_jpeg(page, 'result', '85', downloads)
        reference = os.path.join(work, 'reference.jpg')
        subprocess.run([args.fx, '-q', '-e', 'sepia', '-e', 'blur-weak', '-e', 'shrink',
                        '--quality', '85', photo, reference], check=True)
        with open(reference, 'rb') as f:
            check(saved == f.read(), 'the saved JPEG is byte for byte what lumora-fx writes')
        check(offered == '90', 'the quality prompt offers 90')
        check(page.title() == 'Lumora - result.jpg', 'the title names the saved file')

        page.click('undo')
        page.wait_idle()
        check(page.picture_size() == [203, 151] and not page.undo_enabled(),
              'undo brings back the picture before the shrink, once')

        # Cancelling the quality prompt: the window's message, nothing downloaded.
        page.click('save')
        page.wait(lambda: page.js("return document.getElementById('save-box').open"), 'save')
        page.click('save-ok')
        page.wait(lambda: page.js("return document.getElementById('quality-box').open"), 'prompt')
        page.click('quality-cancel')
        check(page.message() == ('message', '保存を中止しました'), 'a cancelled prompt says so')

        page.open(notes)
        check(page.message() == ('message', 'この形式のファイルは読み込めません[ .TXT ]'),
              'a file of another kind is refused with the window\'s message')
        page.open(broken)
        check(page.message() == ('error', 'TNkInternalDIB.LoadFromFile: File type is invalid.'),
              'a broken BMP gets the desktop reader\'s message')
        page.wait_idle()
        check(page.picture_size() == [203, 151] and page.title() == 'Lumora - result.jpg',
              'the picture stays after a failed open')

        # The before view: the picture from before the last effect while the key is held.
        page.click('monotone')
        page.wait_idle()
        keys = ActionChains(driver)
        keys.key_down('\\').perform()
        page.wait(lambda: page.js("return document.body.classList.contains('showing-before')"),
                  'the picture from before')
        before = page.js("const c = document.getElementById('before'); return [c.width, c.hidden]")
        keys.key_up('\\').perform()
        page.wait(lambda: not page.js("return document.body.classList.contains('showing-before')"),
                  'the picture again')
        check(before == [203, False], 'holding the backslash key shows the picture from before')

        # コピー and 貼付 through the system clipboard (as PNG): the same pixels come back
        # as a picture named NoName with nothing to undo.
        driver.execute_cdp_cmd('Browser.grantPermissions', {
            'origin': server.origin, 'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})
        page.js("return navigator.clipboard.writeText('')")
        page.click('copy')
        page.wait(lambda: page.js("return navigator.clipboard.read().then(items => "
                                  "items.some(i => i.types.includes('image/png')))"), 'the copy')
        page.click('paste')
        page.wait(lambda: page.title() == 'Lumora - NoName', 'the paste')
        page.wait_idle()
        check(page.picture_size() == [203, 151] and not page.undo_enabled(),
              'コピー then 貼付: the picture named NoName, nothing to undo')
        copied = save_bmp(page, 'copied', downloads)
        reference = os.path.join(work, 'copied.bmp')
        subprocess.run([args.fx, '-q', '-e', 'sepia', '-e', 'blur-weak', '-e', 'monotone', photo,
                        reference], check=True)
        with open(reference, 'rb') as f:
            check(copied == f.read(), 'the pasted copy saved as BMP equals lumora-fx\'s result')

        # Paste: the browser decodes the PNG, transparency is laid on white, and the
        # result is what lumora-fx makes of the same file.
        paste(page, transparent)
        page.wait_idle()
        check(page.title() == 'Lumora - NoName' and page.picture_size() == [37, 23] and
              not page.undo_enabled(), 'a pasted picture is named NoName with nothing to undo')
        pasted = save_bmp(page, 'pasted', downloads)
        reference = os.path.join(work, 'pasted.bmp')
        subprocess.run([args.fx, '-q', transparent, reference], check=True)
        with open(reference, 'rb') as f:
            check(pasted == f.read(), 'the pasted PNG saved as BMP equals lumora-fx\'s conversion '
                  '(transparent pixels white)')
        # A drop of several files opens the first (a BMP, through the core's reader).
        drop(page, [source, notes])
        page.wait(lambda: page.title() == 'Lumora - source.bmp', 'the dropped file')
        page.wait_idle()
        check(page.picture_size() == [203, 151] and not page.undo_enabled() and
              not page.js("return document.getElementById('message-box').open"),
              'a drop opens its first file only')

        page.open(photo)
        page.wait_idle()

        page.click('gallery-button')
        page.wait(lambda: page.js("return document.querySelectorAll('.tile.done').length") == 36,
                  'all 36 tiles')
        tiles = page.js("return [...document.querySelectorAll('.tile')].map(t => "
                        "[t.classList.contains('failed'), t.querySelector('canvas').width, t.title])")
        check(all(not failed and width == 160 for failed, width, _ in tiles) and
              tiles[21][2] == 'クリックで画像全体に「セピア」を適用',
              'the gallery shows a 160-pixel tile of every effect')
        page.d.find_elements(By.CSS_SELECTOR, '.tile')[22].click()  # ネガ／ポジ
        page.wait_idle()
        check(page.undo_enabled(), 'a tile runs its effect on the whole picture')

        # Offline: the service worker has the site; stop the server and come back.
        page.wait(lambda: page.js("return navigator.serviceWorker.ready.then(() => true)"),
                  'the service worker')
        check(driver.execute_cdp_cmd('Page.getInstallabilityErrors', {}) ==
              {'installabilityErrors': []} and
              not driver.execute_cdp_cmd('Page.getAppManifest', {}).get('errors'),
              'the browser finds the site installable, its manifest without errors')
        driver.refresh()
        page.wait_ready()
        page.wait(lambda: page.js("return !!navigator.serviceWorker.controller"),
                  'the service worker to control the page')
        served = len(server.requests)
        server.stop()
        driver.refresh()
        page.wait_ready()
        page.open(photo)
        page.wait_idle()
        page.click('negative')
        page.wait_idle()
        check(page.title() == 'Lumora - photo.jpg' and page.undo_enabled(),
              'with the server stopped the page loads and works offline')

        driver.quit()  # the network log is complete once the browser has ended
        own, foreign = page_requests(netlog, server.origin)
        check(any(url.endswith('/lumora-web.wasm') for url in own),
              "the page's log holds its worker's requests too")
        check(not foreign, 'no request left for another origin' + (f': {foreign}' if foreign else ''))
        check(all(urllib.parse.urlsplit(p).path.lstrip('/') in
                  ('', 'index.html', 'app.js', 'style.css', 'worker.js', 'lumora-web.js',
                   'lumora-web.wasm', 'lumora-web-mt.js', 'lumora-web-mt.wasm',
                   'lumora-web-mt.worker.js', 'sw.js', 'manifest.webmanifest') or
                  p.startswith('/icons/') for p in server.requests[:served]),
              'the server was asked for the site\'s own files only')

        threads_check(args, work, downloads)

        if args.shots:
            server = Server(args.site)
            driver = browser(downloads, 1280, 800)
            page = Page(driver)
            screenshots(driver, page, server, args.photo or photo, args.shots)
            server.stop()
    except Exception:
        try:
            for entry in driver.get_log('browser'):
                print('browser:', entry.get('message'), file=sys.stderr)
        except Exception:
            pass
        raise
    finally:
        try:
            driver.quit()
        except Exception:
            pass
    print('browser test passed')


if __name__ == '__main__':
    main()
