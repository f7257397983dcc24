#!/usr/bin/env python3
"""Serves the built site on localhost, as any static host would, plus the two headers
that make the page cross-origin isolated, so it runs the effects on several cores
(`--plain` leaves them out, as a host without them would).

    scripts/web_serve.py SITE_DIR [PORT] [--plain]"""
import functools
import http.server
import sys

args = [a for a in sys.argv[1:] if a != "--plain"]
isolated = "--plain" not in sys.argv
site = args[0]
port = int(args[1]) if len(args) > 1 else 8080


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        if isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


handler = functools.partial(Handler, directory=site)
handler.func.extensions_map = {**handler.func.extensions_map, ".wasm": "application/wasm",
                               ".webmanifest": "application/manifest+json", ".js": "text/javascript"}
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    print(f"Lumora: http://127.0.0.1:{port}/  (Ctrl+C stops)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
