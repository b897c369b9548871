"""A real SMTP server for delivery tests and the benchmark: aiosmtpd on 127.0.0.1.

usage: aiosmtpd_server.py --mode plain|starttls|implicit [--cert PEM --key KEY]
                          [--auth USER:PASSWORD [--mechanisms LOGIN,PLAIN]] [--out DIR]
                          [--limit BYTES] [--oauth TOKENS_JSON [--oauth-mechanisms XOAUTH2,OAUTHBEARER]]
                          [--max-tls 1.0|1.1] [--bind ADDRESS] [--delay SECONDS]
Prints "PORT n" once listening. With --oauth, AUTH XOAUTH2 and OAUTHBEARER take the bearer tokens
listed (with their expiry) in TOKENS_JSON, as token_server.py writes it, offered even without TLS so
that the client is the one to refuse; every attempt goes to DIR/auth.jsonl. Each delivered message goes to DIR/msg-N.eml (the bytes after
transparency was undone) with DIR/msg-N.json (envelope and login); without --out it is dropped.
--max-tls makes an old server that speaks nothing newer than TLS 1.0 or 1.1; --bind listens on another
address than 127.0.0.1 (0.0.0.0 for every one), for tests that need a peer off the loopback.
--delay holds each message's reply after the message is queued: a client killed meanwhile has sent it.
"""
import argparse
import asyncio
import base64
import collections
import json
import os
import ssl
import time

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, out, delay=0.0):
        self.out = out
        self.delay = delay
        self.count = 0
        self.logins = []

    async def handle_DATA(self, server, session, envelope):
        if self.out:
            name = os.path.join(self.out, "msg-%d" % self.count)
            with open(name + ".eml", "wb") as f:
                f.write(envelope.original_content)
            with open(name + ".json", "w", encoding="utf-8") as f:
                json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                           "logins": self.logins}, f)
        self.count += 1
        # Queued before the reply, as real servers do: a client cut off meanwhile has sent it.
        if self.delay:
            await asyncio.sleep(self.delay)
        return "250 2.0.0 Ok: queued"


class OAuthHandler(Handler):
    """Checks bearer tokens (RFC 7628 3.2.2 answers a refusal with a JSON challenge)."""

    def __init__(self, out, tokens_file):
        super().__init__(out)
        self.tokens_file = tokens_file

    def token_valid(self, token):
        try:
            with open(self.tokens_file, encoding="utf-8") as f:
                tokens = json.load(f)
        except OSError:
            return False
        return token in tokens and tokens[token] > time.time()

    async def check(self, server, args, mechanism):
        if len(args) > 1:
            blob = base64.b64decode(args[1], validate=True)
        else:
            blob = await server.challenge_auth("")
            if blob is MISSING:
                return AuthResult(success=False, handled=True)
        fields = blob.split(b"\x01")
        user, token = None, None
        if mechanism == "OAUTHBEARER":
            header = fields[0].decode("utf-8").split(",")  # "n,a=user,"
            if len(header) >= 2 and header[0] == "n" and header[1].startswith("a="):
                user = header[1][2:].replace("=2C", ",").replace("=3D", "=")
        elif fields[0].startswith(b"user="):
            user = fields[0][5:].decode("utf-8")
        for field in fields[1:]:
            if field.startswith(b"auth=Bearer "):
                token = field[len(b"auth=Bearer "):].decode("ascii")
        ok = user is not None and token is not None and self.token_valid(token)
        self.logins.append([mechanism, user, token])
        if self.out:
            with open(os.path.join(self.out, "auth.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps({"mechanism": mechanism, "user": user, "token": token, "ok": ok,
                                    "tls": server._tls_protocol is not None}) + "\n")
        if ok:
            return AuthResult(success=True, auth_data=user)
        answer = await server.challenge_auth(json.dumps({"status": "401", "schemes": "bearer",
                                                         "scope": "https://mail.example/"}))
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        # XOAUTH2 ends with an empty answer, OAUTHBEARER with a lone ^A (RFC 7628 3.2.3).
        if answer != (b"\x01" if mechanism == "OAUTHBEARER" else b""):
            return AuthResult(success=False, handled=False, message="501 5.5.2 Wrong end of exchange")
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")

    async def auth_XOAUTH2(self, server, args):
        return await self.check(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await self.check(server, args, "OAUTHBEARER")


class LongLineSMTP(SMTP):
    # RFC 4954 4 lets an AUTH line run to 12288 octets; a token the size of a real one needs it.
    line_length_limit = 16384
    command_size_limits = collections.defaultdict(lambda: 12288)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="plain")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--auth")
    ap.add_argument("--mechanisms", default="LOGIN,PLAIN")
    ap.add_argument("--out")
    ap.add_argument("--delay", type=float, default=0.0, help="seconds before each message's reply")
    ap.add_argument("--limit", type=int, default=33554432)
    ap.add_argument("--oauth")
    ap.add_argument("--oauth-mechanisms", default="XOAUTH2,OAUTHBEARER")
    ap.add_argument("--max-tls", choices=["1.0", "1.1"])
    ap.add_argument("--bind", default="127.0.0.1")
    args = ap.parse_args()
    handler = OAuthHandler(args.out, args.oauth) if args.oauth else Handler(args.out, args.delay)

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        if args.max_tls:
            # OpenSSL 3 refuses these versions at its default security level.
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = (ssl.TLSVersion.TLSv1 if args.max_tls == "1.0"
                                       else ssl.TLSVersion.TLSv1_1)

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8")
        password = auth_data.password.decode("utf-8")
        handler.logins.append([mechanism, login, password])
        user, _, expected = (args.auth or ":").partition(":")
        # handled=False: a refusal gets its 535 reply instead of none at all.
        return AuthResult(success=(login == user and password == expected), handled=False)

    def factory():
        kwargs = dict(data_size_limit=args.limit, enable_SMTPUTF8=False, decode_data=False,
                      hostname="aiosmtpd.test", timeout=60)
        if args.oauth:
            offered = args.oauth_mechanisms.split(",")
            kwargs.update(auth_require_tls=False, auth_exclude_mechanism=[
                m for m in ("LOGIN", "PLAIN", "XOAUTH2", "OAUTHBEARER") if m not in offered])
            if args.mode == "starttls":
                kwargs.update(tls_context=context, require_starttls=True)
            return LongLineSMTP(handler, **kwargs)
        if args.auth:
            offered = args.mechanisms.split(",")
            kwargs.update(authenticator=authenticator, auth_require_tls=args.mode == "starttls",
                          auth_exclude_mechanism=[m for m in ("LOGIN", "PLAIN") if m not in offered])
        else:
            kwargs.update(auth_exclude_mechanism=["LOGIN", "PLAIN"])
        if args.mode == "starttls":
            kwargs.update(tls_context=context, require_starttls=True)
        return SMTP(handler, **kwargs)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        factory, args.bind, 0, ssl=context if args.mode == "implicit" else None))
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
