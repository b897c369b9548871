"""A real SMTP server for delivery tests and the benchmark: aiosmtpd on 127.0.0.1.

usage: aiosmtpd_server.py --mode plain|starttls|implicit [--cert PEM --key KEY]
                          [--auth USER:PASSWORD [--mechanisms LOGIN,PLAIN]] [--out DIR]
                          [--limit BYTES]
Prints "PORT n" once listening. Each delivered message goes to DIR/msg-N.eml (the bytes after
transparency was undone) with DIR/msg-N.json (envelope and login); without --out it is dropped.
"""
import argparse
import asyncio
import json
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, out):
        self.out = out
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
        return "250 2.0.0 Ok: queued"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="plain")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--auth")
    ap.add_argument("--mechanisms", default="LOGIN,PLAIN")
    ap.add_argument("--out")
    ap.add_argument("--limit", type=int, default=33554432)
    args = ap.parse_args()
    handler = Handler(args.out)

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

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
        factory, "127.0.0.1", 0, ssl=context if args.mode == "implicit" else None))
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
