"""A scripted SMTP peer for the client's tests: answers each command from a JSON script and
records every line it receives as it arrived on the wire; message lines get a "D:" prefix.

usage: scripted_smtp.py SCRIPT.json LOG   (prints "PORT n" once listening on 127.0.0.1)
A reply is a string; "\n" separates the lines of a multi-line reply, which are sent one by one
with a pause so the client sees them arrive in pieces. "@silent" sends nothing, "@close" hangs up.
A list of replies is used in order, its last entry repeating. "AUTH PLAIN <response>" is answered
from "AUTH_PLAIN". "DATA_CLOSE_AFTER": n hangs up after n message lines; "DATA_STALL_AFTER": n
stops reading after n message lines (with a small receive buffer) until "STALL_SECONDS" pass.
"BIND" listens on another address than 127.0.0.1 (0.0.0.0: every one).
"""
import json
import socket
import sys
import time

DEFAULTS = {
    "GREETING": "220 peer.test ESMTP",
    "EHLO": "250-peer.test\n250 8BITMIME",
    "HELO": "250 peer.test",
    "STARTTLS": "454 4.7.0 TLS not available",
    "AUTH": "334 VXNlcm5hbWU6",
    "AUTH_DATA": ["334 UGFzc3dvcmQ6", "235 2.7.0 Authentication successful"],
    "AUTH_PLAIN": "235 2.7.0 Authentication successful",
    "MAIL": "250 2.1.0 Ok",
    "RCPT": "250 2.1.5 Ok",
    "DATA": "354 End data with <CR><LF>.<CR><LF>",
    ".": "250 2.0.0 Ok: queued as 1",
    "RSET": "250 2.0.0 Ok",
    "QUIT": "221 2.0.0 Bye",
    "OTHER": "502 5.5.2 Error: command not recognized",
}


def main():
    script = dict(DEFAULTS)
    with open(sys.argv[1], encoding="utf-8") as f:
        script.update(json.load(f))
    used = {}
    log = open(sys.argv[2], "wb", buffering=0)

    def reply_for(key):
        value = script.get(key, script["OTHER"])
        if isinstance(value, list):
            n = used.get(key, 0)
            used[key] = n + 1
            return value[min(n, len(value) - 1)]
        return value

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if "DATA_STALL_AFTER" in script:
        # Set before listening so the window the client sees stays small.
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    server.bind((script.get("BIND", "127.0.0.1"), 0))
    server.listen(1)
    server.settimeout(float(script.get("ACCEPT_TIMEOUT", 30)))
    print("PORT", server.getsockname()[1], flush=True)
    try:
        conn, _ = server.accept()
    except socket.timeout:
        return
    conn.settimeout(30)
    stream = conn.makefile("rb")

    def send(reply):
        if reply == "@silent":
            return True
        if reply == "@close":
            conn.close()
            return False
        lines = reply.split("\n")
        for i, line in enumerate(lines):
            conn.sendall(line.encode("utf-8") + b"\r\n")
            if i + 1 < len(lines):
                time.sleep(0.02)
        return True

    if not send(reply_for("GREETING")):
        return
    in_data = False
    auth_data = False
    data_lines = 0
    while True:
        try:
            raw = stream.readline()
        except (socket.timeout, OSError):
            return
        if not raw:
            return
        if not raw.endswith(b"\r\n") or b"\r" in raw[:-2]:
            log.write(b"!BARE\n")  # a line not ended by CRLF, or a CR inside one
        line = raw.rstrip(b"\r\n").decode("utf-8", "replace")
        if in_data and line != ".":
            log.write(b"D:" + raw.rstrip(b"\r\n") + b"\n")
            data_lines += 1
            if data_lines == script.get("DATA_CLOSE_AFTER"):
                conn.close()
                return
            if data_lines == script.get("DATA_STALL_AFTER"):
                time.sleep(float(script.get("STALL_SECONDS", 2)))
                return
            continue
        log.write(raw.rstrip(b"\r\n") + b"\n")
        if in_data:
            in_data = False
            key = "."
        elif auth_data:
            key = "AUTH_DATA"
        elif line.upper().startswith("AUTH PLAIN "):
            key = "AUTH_PLAIN"
        else:
            key = line.split(" ", 1)[0].split(":", 1)[0].upper()
        reply = reply_for(key)
        if not send(reply):
            return
        code = reply[:3]
        in_data = key == "DATA" and code == "354"
        auth_data = code == "334"
        if key == "QUIT":
            conn.close()
            return


if __name__ == "__main__":
    main()
