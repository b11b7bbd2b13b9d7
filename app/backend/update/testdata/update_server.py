"""A loopback HTTPS server for the update tests.

Serves the files of a folder. A file "<name>.status" next to (or instead of) "<name>" makes
the server answer that status with an empty body. Files under "nolength/" are sent without a
Content-Length (the connection's end marks the body's end). Every request path is appended to
"requests.log". Prints the port on the first line of standard output once it listens.

Usage: update_server.py <folder> <certificate> <key>
"""
import http.server
import os
import ssl
import sys

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0].lstrip("/")
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write("/" + path + "\n")
        full = os.path.join(root, path)
        if os.path.exists(full + ".status"):
            with open(full + ".status") as f:
                status = int(f.read().strip())
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(full, "rb") as f:
            body = f.read()
        self.send_response(200)
        if not path.startswith("nolength/"):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        # Several writes, so the client sees more than one chunk.
        for i in range(0, len(body), 8192):
            self.wfile.write(body[i:i + 8192])
            self.wfile.flush()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
