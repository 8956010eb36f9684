#!/usr/bin/env python3
"""A stand-in for the model hub on 127.0.0.1, for the tests of the model store.

    hub_standin.py ROOT [--fault MODE] [--fault-file NAME] [--faulty-requests N] [--rate BYTES_PER_S]
                   [--log FILE]

Answers GET <anything>/resolve/<revision>/<file> with ROOT/<file>, whole or from the start an HTTP Range
asks for. Prints the port it listens on, alone on the first line of standard output. The fault is done to
the first N requests (all when N is left out) of NAME (every file when left out):

    cut      sends half of what it should, then closes the connection
    corrupt  sends the file with one byte changed
    stall    sends a quarter of what it should, then nothing more
    silent   takes the request and answers nothing at all
    norange  sends the whole file whatever the Range asks for
    NNN      answers with that HTTP status (404, 429, 500...)

--rate sends at most that many bytes a second; --log writes one line per request: the path and its Range.
"""
import argparse
import http.server
import os
import re
import sys
import threading
import time

CHUNK = 64 * 1024
STALL_SECONDS = 3600


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--fault", default="")
    parser.add_argument("--fault-file", default="")
    parser.add_argument("--faulty-requests", type=int, default=-1)
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--log", default="")
    args = parser.parse_args()
    faults_left = [args.faulty_requests]
    lock = threading.Lock()

    def take_fault(name):
        if not args.fault or (args.fault_file and name != args.fault_file):
            return ""
        with lock:
            if faults_left[0] == 0:
                return ""
            faults_left[0] -= 1
            return args.fault

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def do_GET(self):
            name = self.path.rsplit("/", 1)[-1]
            asked = self.headers.get("Range", "")
            if args.log:
                with lock, open(args.log, "a") as log:
                    log.write(f"{self.path} range={asked}\n")
            fault = take_fault(name)
            path = os.path.join(args.root, name)
            if fault == "silent":
                time.sleep(STALL_SECONDS)
                return
            if fault.isdigit() or "/resolve/" not in self.path or not os.path.isfile(path):
                self.send_error(int(fault) if fault.isdigit() else 404)
                return
            with open(path, "rb") as f:
                data = f.read()
            if fault == "corrupt":
                middle = len(data) // 2
                data = data[:middle] + bytes([data[middle] ^ 0xFF]) + data[middle + 1:]
            start = 0
            match = re.fullmatch(r"bytes=(\d+)-", asked)
            if match and fault != "norange":
                start = int(match.group(1))
                if start >= len(data):
                    self.send_error(416)
                    return
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
            else:
                self.send_response(200)
            self.send_header("Content-Length", str(len(data) - start))
            self.end_headers()
            body = data[start:]
            if fault == "cut":
                body = body[: len(body) // 2]
            elif fault == "stall":
                body = body[: len(body) // 4]
            self.send(body)
            if fault == "stall":
                time.sleep(STALL_SECONDS)

        def send(self, body):
            started = time.monotonic()
            try:
                for sent in range(0, len(body), CHUNK):
                    self.wfile.write(body[sent:sent + CHUNK])
                    if args.rate:
                        ahead = (sent + CHUNK) / args.rate - (time.monotonic() - started)
                        if ahead > 0:
                            time.sleep(ahead)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass  # the program went away or gave up (a full disk, a closed window): nothing to send to

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    os.close(sys.stdout.fileno())  # the end of the output tells the test the port is all there is
    server.serve_forever()


if __name__ == "__main__":
    main()
