"""An SMTP server that holds each message's final reply until told: it prints "DATA n" when the
n-th message has arrived and answers it once a line comes on standard input, so a test can act
while a send is under way. Delivered messages are counted in "DELIVERED n" lines.

usage: held_smtp.py   (prints "PORT n" once listening on 127.0.0.1)
"""
import socket
import sys
import threading

released = threading.Semaphore(0)
count = 0
lock = threading.Lock()


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def serve(conn):
    global count
    f = conn.makefile("rb")
    conn.sendall(b"220 held.test ESMTP\r\n")
    while True:
        line = f.readline()
        if not line:
            return
        verb = line.strip().split(b" ")[0].upper()
        if verb in (b"EHLO", b"HELO"):
            conn.sendall(b"250 held.test\r\n")
        elif verb == b"DATA":
            conn.sendall(b"354 go ahead\r\n")
            while f.readline().rstrip(b"\r\n") != b".":
                pass
            with lock:
                count += 1
                n = count
            say("DATA %d" % n)
            released.acquire()
            try:
                conn.sendall(b"250 2.0.0 queued\r\n")
            except OSError:
                pass  # the client is gone
            say("DELIVERED %d" % n)
        elif verb == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            return
        else:
            conn.sendall(b"250 ok\r\n")


def release():
    for _ in sys.stdin:
        released.release()


def main():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    say("PORT %d" % server.getsockname()[1])
    threading.Thread(target=release, daemon=True).start()
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
