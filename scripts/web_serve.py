#!/usr/bin/env python3
"""Serves the built site on localhost, as any static host would (no special headers).

    scripts/web_serve.py SITE_DIR [PORT]"""
import functools
import http.server
import sys

site = sys.argv[1]
port = int(sys.argv[2]) if len(sys.argv) > 2 else 8080
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
handler.func.extensions_map = {**handler.func.extensions_map, ".wasm": "application/wasm",
                               ".webmanifest": "application/manifest+json", ".js": "text/javascript"}
with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
    print(f"Lumora: http://127.0.0.1:{port}/  (Ctrl+C stops)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
