#!/usr/bin/env python3
"""Times the wasm build of web_timing in headless Chromium and the native build in the
same run, and prints the speed table (Markdown) of the web edition.

    bench/web/run_timing.py NATIVE_WEB_TIMING WEB_BUILD_DIR PHOTO.jpg [ROUNDS [STEPS]]

STEPS, a comma-separated list of button ids, limits the buttons timed on both sides.

The page and module are served from WEB_BUILD_DIR/bench with the photo; the page posts
the module's output back here. Chromium runs with one thread for the module (no
threads are built in) and WebAssembly SIMD, as every current browser has it."""
import http.server
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading

native, web_build, photo = sys.argv[1], sys.argv[2], sys.argv[3]
rounds = sys.argv[4] if len(sys.argv) > 4 else "1"
steps = sys.argv[5] if len(sys.argv) > 5 else ""
here = os.path.dirname(os.path.abspath(__file__))


def parse(text):
    out = {}
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) == 2:
            out[parts[0]] = parts[1]
    return out


def run_web():
    root = tempfile.mkdtemp(prefix="lumora-timing-")
    for name in ("web_timing.js", "web_timing.wasm"):
        shutil.copy(os.path.join(web_build, "bench", name), root)
    shutil.copy(os.path.join(here, "timing.html"), root)
    os.symlink(os.path.abspath(photo), os.path.join(root, "photo.jpg"))
    result = {}
    done = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=root, **k)

        def log_message(self, *a):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"])).decode()
            result["text"] = body
            self.send_response(204)
            self.end_headers()
            done.set()

    Handler.extensions_map[".wasm"] = "application/wasm"
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="lumora-chromium-")
    browser = subprocess.Popen(
        # Optimised code from the start (V8 otherwise starts a module on its baseline
        # compiler and optimises a function only after it has run), as a page that has run
        # a while has it.
        ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--js-flags=--no-liftoff",
         f"--user-data-dir={profile}", f"http://127.0.0.1:{port}/timing.html?rounds={rounds}&steps={steps}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not done.wait(3600):
            sys.exit("run_timing: the page gave no result within an hour")
    finally:
        browser.terminate()
        browser.wait()
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)
    return parse(result["text"]), result["text"]


# Native first, then the browser, then native again: the native figure is the better
# of its two, so a quiet moment of the host counts for it as for the browser.
env = dict(os.environ, LUMORA_THREADS="1")
nat1 = parse(subprocess.run([native, photo, rounds] + [steps] * bool(steps), capture_output=True, text=True, env=env, check=True).stdout)
web, raw = run_web()
nat2 = parse(subprocess.run([native, photo, rounds] + [steps] * bool(steps), capture_output=True, text=True, env=env, check=True).stdout)
if "error" in web or "jpeg-save" not in web:
    sys.exit("run_timing: the page failed:\n" + raw)

print(f"Photo {nat1.get('size')}, one thread, best of {rounds} round(s) each; native best of two runs.\n")
print("| step | native ms | browser ms | browser / native |")
print("|---|---:|---:|---:|")
over = []
for step in [k for k in nat1 if k not in ("size", "memory-mb")]:
    n = min(float(nat1[step]), float(nat2[step]))
    w = float(web[step])
    ratio = w / n if n > 0 else float("inf")
    if ratio > 2:
        over.append(step)
    print(f"| {step} | {n:.1f} | {w:.1f} | {ratio:.2f}{' **over 2x**' if ratio > 2 else ''} |")
print(f"\nOver 2x: {', '.join(over) if over else 'none'}")
print(f"Peak WebAssembly memory of the browser run: {web.get('memory-mb', '?')} MB")
