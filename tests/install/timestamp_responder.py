#!/usr/bin/env python3
"""A loopback RFC 3161 timestamp server for the signing tests: every POSTed query is answered
by `openssl ts -reply` with a throwaway TSA certificate made here.
Usage: timestamp_responder.py <folder> <port file>: makes the TSA in <folder>, listens on a free
loopback port, writes its number into <port file>, serves until killed."""
import http.server
import os
import subprocess
import sys
import tempfile

folder, port_file = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
key, cert, config = (os.path.join(folder, n) for n in ("tsa.key", "tsa.pem", "tsa.cnf"))
with open(config, "w") as f:
    f.write("[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\nserial = %s\n"
            "default_policy = 1.2.3.4.1\ndigests = sha256, sha1\naccuracy = secs:1\n"
            "ess_cert_id_alg = sha256\nsigner_digest = sha256\ncrypto_device = builtin\n"
            % os.path.join(folder, "serial"))
with open(os.path.join(folder, "serial"), "w") as f:
    f.write("01\n")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3",
                "-subj", "/CN=TAV J2534 test TSA", "-keyout", key, "-out", cert,
                "-addext", "extendedKeyUsage=critical,timeStamping",
                "-addext", "basicConstraints=CA:false"],
               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length <= 0 or length > 65536:  # a query is a few hundred bytes
            self.send_error(400)
            return
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory() as tmp:
            q, r = os.path.join(tmp, "q.tsq"), os.path.join(tmp, "r.tsr")
            with open(q, "wb") as f:
                f.write(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", q,
                                   "-signer", cert, "-inkey", key, "-out", r],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if done.returncode != 0:
                self.send_error(500)
                return
            with open(r, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
