#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Serves the viewer's folder on the loopback address, with the headers that make the page
cross-origin isolated (so that the browser lets the codec's threads share memory).

serve.py FOLDER [--port N] [--no-isolation]
Port 0 takes a free one; the address in use is printed first. Without isolation the page runs
single-threaded, as it does from a server that sends no such headers.
"""
import argparse
import errno
import functools
import http.server
import sys


class IsolatedHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm"}

    def end_headers(self):
        if self.server.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
            self.send_header("Cross-Origin-Resource-Policy", "same-origin")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)


def port_number(text):
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"{text} is no port number (0 to 65535)")
    return port


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--port", type=port_number, default=8000)
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--no-isolation", dest="isolated", action="store_false")
    args = parser.parse_args()
    handler = functools.partial(IsolatedHandler, directory=args.folder)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            print(f"serve.py: port {args.port} is in use: choose another with make web PORT=N (serve.py --port N)",
                  file=sys.stderr)
        else:
            print(f"serve.py: cannot serve on port {args.port}: {error.strerror}", file=sys.stderr)
        return 1
    with server:
        server.verbose = not args.quiet
        server.isolated = args.isolated
        print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
