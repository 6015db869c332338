#!/usr/bin/env python3
"""The host side of a test run, started and stopped by scripts/test.

Two services on 127.0.0.1, each on a free port:

- The bridge. Under Wine, Linux programs cannot be started from a Windows process, so a test
  puts a copy of the test helper named git.exe (curl.exe, tar.exe, ...) beside a "NAME.bridge"
  file. That copy connects here and sends its program name, arguments, working folder and the
  environment variables that matter to these programs, with paths of the prefix's drives
  already turned into host paths. The bridge runs the host's program of that name (only those
  of PROGRAMS), streams its output back as it comes, and ends with its exit code. Each program
  runs in a process group of its own, under a time limit (a shorter one when the Windows side
  sets TOLVARIN_BRIDGE_TIME_LIMIT, in seconds), in a working folder inside the run's
  folders; when the connection drops (the Windows side was killed) the whole group is ended.

- A small HTTP server for download tests, serving the files below one folder. Leading path
  segments change how it answers (they can be combined, in any order):
      /_slow/MS/...      wait MS milliseconds before answering
      /_drip/MS/...      send the body in ten parts, MS milliseconds apart
      /_cut/N/...        announce the whole body, send only its first N bytes, then hang up
      /_redirect/...     answer 302, pointing at the same path without this segment
      /_status/CODE/...  answer CODE with a one-line body
  Byte ranges ("Range: bytes=A-B", "A-", "-N") get 206 or 416; anything that is not a regular
  file inside the served folder gets 404.

When ready it writes the ports and the bridge's token as shell assignments to STATE/ready.
"""
import argparse
import http.server
import os
import secrets
import select
import shlex
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

# Program names a bridged stand-in may ask for, and the host program that plays each.
PROGRAMS = {
    "git": "git",
    "tar": "bsdtar",  # Windows' own tar.exe is libarchive's bsdtar
    "curl": "curl",
    "cmake": "cmake",
    "ninja": "ninja",
    "python3": "python3",
    "python": "python3",
}
HOST_PATH = "/usr/bin:/bin"
MAGIC = b"tolvarin-bridge-1"
EXIT_NOT_RUN = 127
EXIT_TIME_LIMIT = 124
MAX_REQUEST = 8 << 20
MAX_DELAY_MS = 30000


def carried(name):
    """Whether a variable of the Windows side reaches the host program."""
    upper = name.upper()
    if upper.startswith(("GIT_", "TOLVARIN_", "CURL_", "PYTHON", "CMAKE_", "NINJA_")):
        return True
    return upper in {
        "HOME", "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY",
        "SSL_CERT_FILE", "SSL_CERT_DIR", "CC", "CXX", "CFLAGS", "CXXFLAGS", "LDFLAGS",
    }


class Bridge:
    def __init__(self, run_root, run_id, token, time_limit, tmp):
        self.run_root = os.path.realpath(run_root)
        self.token = token.encode()
        self.time_limit = time_limit
        self.base_env = {
            "PATH": HOST_PATH,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "HOME": os.environ.get("HOME", tmp),
            "TMPDIR": tmp,
            # Only the run's own settings count, never the machine's /etc/gitconfig.
            "GIT_CONFIG_NOSYSTEM": "1",
            # A git run in a test's folder never finds the repository that holds the build
            # folder: a fixture whose own repository is missing fails instead of committing there.
            "GIT_CEILING_DIRECTORIES": self.run_root,
            # Marks every process of this run, so that scripts/test can find any left behind.
            "TOLVARIN_BRIDGE_RUN": run_id,
        }
        self.lock = threading.Lock()
        self.groups = set()
        self.stopping = False

    def inside_run(self, path):
        real = os.path.realpath(path)
        return real == self.run_root or real.startswith(self.run_root + os.sep)

    def serve(self, conn):
        try:
            conn.settimeout(10)
            request = read_request(conn)
            conn.settimeout(None)
        except (OSError, ValueError, struct.error):
            conn.close()
            return
        try:
            self.run(conn, request)
        except OSError:
            pass
        finally:
            conn.close()

    def refuse(self, conn, reason, code=EXIT_NOT_RUN):
        send_frame(conn, b"e", ("bridge: " + reason + "\n").encode())
        send_frame(conn, b"x", struct.pack("<i", code))

    def run(self, conn, request):
        fields = request
        if len(fields) < 6 or fields[0] != MAGIC or not secrets.compare_digest(fields[1], self.token):
            self.refuse(conn, "refused: not a request of this test run")
            return
        name = fields[2].decode("utf-8", "replace")
        merged = fields[3] == b"1"
        cwd = os.fsdecode(fields[4])
        count = int(fields[5])
        args = [os.fsdecode(a) for a in fields[6:6 + count]]
        env = dict(self.base_env)
        for entry in fields[6 + count:]:
            key, sep, value = os.fsdecode(entry).partition("=")
            if sep and key and carried(key):
                env[key] = value
        env["TOLVARIN_BRIDGE_RUN"] = self.base_env["TOLVARIN_BRIDGE_RUN"]

        if name not in PROGRAMS:
            self.refuse(conn, name + " is not on the bridge's allow list")
            return
        exe = shutil.which(PROGRAMS[name], path=HOST_PATH)
        if not exe:
            self.refuse(conn, "the host has no " + PROGRAMS[name])
            return
        if not cwd or not os.path.isdir(cwd) or not self.inside_run(cwd):
            self.refuse(conn, "working folder outside the test run: " + cwd)
            return

        out_r, out_w = os.pipe()
        err_r, err_w = (out_r, out_w) if merged else os.pipe()
        try:
            with self.lock:
                if self.stopping:
                    raise OSError("stopping")
                proc = subprocess.Popen([exe] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out_w,
                                        stderr=err_w, start_new_session=True)
                self.groups.add(proc.pid)
        except OSError as error:
            for fd in {out_r, out_w, err_r, err_w}:
                os.close(fd)
            self.refuse(conn, "couldn't start " + PROGRAMS[name] + ": " + str(error))
            return
        for fd in {out_w, err_w}:
            os.close(fd)
        try:
            limit = self.time_limit
            asked = env.get("TOLVARIN_BRIDGE_TIME_LIMIT", "")
            if asked.isdigit():
                limit = min(limit, max(1, int(asked)))
            code = self.pump(conn, proc, {out_r: b"o", err_r: b"e"}, limit)
            if code is not None:
                send_frame(conn, b"x", struct.pack("<i", code))
        except OSError:
            pass
        finally:
            end_group(proc)
            with self.lock:
                self.groups.discard(proc.pid)
            for fd in {out_r, err_r}:
                os.close(fd)

    def pump(self, conn, proc, streams, limit):
        """Forwards output until the program and its output end; None when the caller left."""
        deadline = time.monotonic() + limit
        open_streams = dict(streams)
        exited_at = None
        while True:
            now = time.monotonic()
            if now >= deadline:
                end_group(proc)
                send_frame(conn, b"e", b"bridge: time limit of %d s reached\n" % limit)
                return EXIT_TIME_LIMIT
            if proc.poll() is not None:
                if exited_at is None:
                    exited_at = now
                # Output still held open by a leftover child: read what it wrote, briefly.
                if not open_streams or now - exited_at > 2:
                    return proc.returncode if proc.returncode >= 0 else 128 - proc.returncode
            ready, _, _ = select.select(list(open_streams) + [conn], [], [], 0.05)
            for fd in ready:
                if fd is conn:
                    # The Windows side sends nothing after its request: this is its end.
                    if not conn.recv(1):
                        return None
                    continue
                data = os.read(fd, 65536)
                if data:
                    send_frame(conn, open_streams[fd], data)
                else:
                    del open_streams[fd]

    def stop(self):
        with self.lock:
            self.stopping = True
            groups = list(self.groups)
        for pgid in groups:
            kill_group(pgid, signal.SIGKILL)


def kill_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def end_group(proc):
    """Ends the program's whole process group: TERM, then KILL what is left after 2 s."""
    if proc.poll() is None:
        kill_group(proc.pid, signal.SIGTERM)
        try:
            proc.wait(2)
        except subprocess.TimeoutExpired:
            pass
    kill_group(proc.pid, signal.SIGKILL)
    proc.wait()


def read_exact(conn, size):
    data = bytearray()
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise ValueError("short request")
        data += chunk
    return bytes(data)


def read_request(conn):
    """A request: its size, then strings, each as its size and its bytes (sizes: 32-bit LE)."""
    (size,) = struct.unpack("<I", read_exact(conn, 4))
    if size > MAX_REQUEST:
        raise ValueError("request too large")
    body = read_exact(conn, size)
    fields, at = [], 0
    while at < len(body):
        (length,) = struct.unpack_from("<I", body, at)
        at += 4
        fields.append(body[at:at + length])
        at += length
    return fields


def send_frame(conn, kind, payload):
    conn.sendall(kind + struct.pack("<I", len(payload)) + payload)


class FixtureHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "/nonexistent"
    timeout = 30

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def answer(self, with_body):
        split = urllib.parse.urlsplit(self.path)
        raw = [s for s in split.path.split("/") if s]
        delay = drip = cut = status = None
        at = 0
        while at < len(raw) and raw[at] in ("_slow", "_drip", "_cut", "_redirect", "_status"):
            kind = raw[at]
            if kind == "_redirect":
                rest = raw[:at] + raw[at + 1:]
                location = "/" + "/".join(rest) + ("?" + split.query if split.query else "")
                return self.simple(302, "moved\n", with_body, {"Location": location})
            if at + 1 >= len(raw) or not raw[at + 1].isdigit():
                return self.simple(400, "bad modifier\n", with_body)
            value = int(raw[at + 1])
            if kind == "_slow":
                delay = min(value, MAX_DELAY_MS)
            elif kind == "_drip":
                drip = min(value, MAX_DELAY_MS // 10)
            elif kind == "_cut":
                cut = value
            else:
                status = value
            at += 2
        if delay:
            time.sleep(delay / 1000)
        if status is not None:
            return self.simple(status, "status %d\n" % status, with_body)

        path = self.resolve(raw[at:])
        if path is None:
            return self.simple(404, "not found\n", with_body)
        with open(path, "rb") as file:
            size = os.fstat(file.fileno()).st_size
            start, end = 0, size
            code = 200
            headers = {"Accept-Ranges": "bytes"}
            wanted = self.headers.get("Range")
            if wanted:
                span = parse_range(wanted, size)
                if span == "unsatisfiable":
                    return self.simple(416, "", with_body, {"Content-Range": "bytes */%d" % size})
                if span:
                    start, end = span
                    code = 206
                    headers["Content-Range"] = "bytes %d-%d/%d" % (start, end - 1, size)
            file.seek(start)
            body = file.read(end - start)
        self.send_response(code)
        headers["Content-Length"] = str(len(body))
        headers["Content-Type"] = "application/octet-stream"
        for key, value in headers.items():
            self.send_header(key, value)
        if cut is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not with_body:
            return
        if cut is not None:
            body = body[:cut]
        if drip:
            part = max(1, (len(body) + 9) // 10)
            for offset in range(0, len(body), part):
                self.wfile.write(body[offset:offset + part])
                self.wfile.flush()
                time.sleep(drip / 1000)
        else:
            self.wfile.write(body)
        if cut is not None:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)

    def resolve(self, raw_segments):
        parts = []
        for raw in raw_segments:
            part = urllib.parse.unquote(raw, errors="surrogateescape")
            if part in (".", "..") or "/" in part or "\0" in part:
                return None
            parts.append(part)
        root = os.path.realpath(self.root)
        path = os.path.realpath(os.path.join(root, *parts)) if parts else root
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        return path

    def simple(self, code, text, with_body, headers=None):
        body = text.encode()
        self.send_response(code)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        if with_body:
            self.wfile.write(body)


def parse_range(text, size):
    """(start, end) for one "bytes=" range, None to ignore it, or "unsatisfiable"."""
    unit, _, spec = text.partition("=")
    if unit.strip() != "bytes" or "," in spec:
        return None
    first, dash, last = spec.strip().partition("-")
    if not dash or (not first and not last):
        return None
    try:
        if not first:
            count = int(last)
            return (max(0, size - count), size) if count > 0 and size > 0 else "unsatisfiable"
        start = int(first)
        end = min(int(last) + 1, size) if last else size
    except ValueError:
        return None
    if start >= size or end <= start:
        return "unsatisfiable"
    return start, end


class QuietHTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run-root", required=True, help="folder that holds every working folder of the run")
    parser.add_argument("--www", required=True, help="folder the HTTP server serves")
    parser.add_argument("--state", required=True, help="folder for the ready file and temporary files")
    parser.add_argument("--run-id", required=True, help="marks every host program of the run")
    parser.add_argument("--time-limit", type=int, default=110, help="seconds a program may run")
    options = parser.parse_args()

    tmp = os.path.join(options.state, "tmp")
    os.makedirs(tmp, exist_ok=True)
    token = secrets.token_hex(16)
    bridge = Bridge(options.run_root, options.run_id, token, options.time_limit, tmp)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    FixtureHandler.root = options.www
    http_server = QuietHTTPServer(("127.0.0.1", 0), FixtureHandler)
    threading.Thread(target=http_server.serve_forever, daemon=True).start()

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)

    def accept():
        while not stop.is_set():
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=bridge.serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()

    ready = os.path.join(options.state, "ready")
    with open(ready + ".tmp", "w", opener=lambda p, f: os.open(p, f, 0o600)) as out:
        out.write("TOLVARIN_BRIDGE_PORT=%d\n" % listener.getsockname()[1])
        out.write("TOLVARIN_BRIDGE_TOKEN=%s\n" % token)
        out.write("TOLVARIN_HTTP_PORT=%d\n" % http_server.server_address[1])
        out.write("TOLVARIN_HTTP_ROOT=%s\n" % shlex.quote(os.path.realpath(options.www)))
    os.replace(ready + ".tmp", ready)

    # Ends with scripts/test even when that is killed outright.
    parent = os.getppid()
    while not stop.wait(0.5):
        if os.getppid() != parent:
            break
    bridge.stop()
    listener.close()
    http_server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
