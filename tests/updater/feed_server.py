#!/usr/bin/python3
"""A local HTTPS server for the updater tests: serves the files of a folder, plus
  /status/<code>        an empty answer with that status
  /nolength/<file>      the file without Content-Length (the end is the connection's close)
  /stall/<file>         the headers and the first 1000 bytes, then nothing
  /redirect?to=<url>    a 302 to that address
Prints its port on the first line of standard output."""
import http.server
import os
import ssl
import sys
import threading
import time

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_file(self, name, length=True, stall=False):
        path = os.path.join(root, os.path.basename(name))
        if not os.path.isfile(path):
            self.send_response(404)
            self.end_headers()
            return
        data = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if stall:
            self.wfile.write(data[:1000])
            self.wfile.flush()
            time.sleep(3600)
        # Pieces of 100,000 bytes, as a network would deliver them.
        for i in range(0, len(data), 100000):
            self.wfile.write(data[i:i + 100000])
            self.wfile.flush()

    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write("%s %s %s\n" % (self.path, self.headers.get("Accept"), self.headers.get("User-Agent")))
        parts = self.path.split("?")[0].strip("/").split("/")
        if parts[0] == "redirect":
            self.send_response(302)
            self.send_header("Location", self.path.split("?to=", 1)[1])
            self.end_headers()
        elif parts[0] == "status":
            self.send_response(int(parts[1]))
            self.end_headers()
        elif parts[0] == "nolength":
            self.send_file(parts[1], length=False)
        elif parts[0] == "stall":
            self.send_file(parts[1], stall=True)
        else:
            self.send_file(parts[-1])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
