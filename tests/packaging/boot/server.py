#!/usr/bin/env python3
"""A collection server on 127.0.0.1 at the port given: takes every form."""
import http.server
import sys


class Collector(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"OK")


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Collector).serve_forever()
