"""An SMTP sink for the scheduler benchmark: aiosmtpd on 127.0.0.1 that keeps no message, only
counts them per Subject and per Message-ID (and those without one), and can refuse every n-th
message it receives with 554 at the end of the data.

usage: count_sink.py --counts FILE [--refuse-every N] [--limit BYTES]
Prints "PORT n" once listening; on SIGTERM writes the counts to FILE as JSON and exits.
"""
import argparse
import asyncio
import collections
import json
import signal
from email.parser import BytesHeaderParser

from aiosmtpd.smtp import SMTP


class Handler:
    def __init__(self, refuse_every):
        self.refuse_every = refuse_every
        self.received = 0
        self.delivered = collections.Counter()  # subject -> messages accepted
        self.refused = collections.Counter()  # subject -> messages refused
        self.message_ids = collections.Counter()
        self.without_message_id = 0
        self.largest = 0

    async def handle_DATA(self, server, session, envelope):
        self.received += 1
        data = envelope.original_content
        head = data.split(b"\r\n\r\n", 1)[0]
        headers = BytesHeaderParser().parsebytes(head + b"\r\n\r\n")
        subject = str(headers.get("Subject", ""))
        self.largest = max(self.largest, len(data))
        if self.refuse_every and self.received % self.refuse_every == 0:
            self.refused[subject] += 1
            return "554 5.6.0 Refused by the benchmark sink"
        self.delivered[subject] += 1
        message_id = headers.get("Message-ID")
        if message_id:
            self.message_ids[str(message_id)] += 1
        else:
            self.without_message_id += 1
        return "250 2.0.0 Ok: counted"

    def report(self):
        return {
            "received": self.received,
            "delivered": dict(self.delivered),
            "refused": dict(self.refused),
            "duplicate_message_ids": sum(1 for n in self.message_ids.values() if n > 1),
            "without_message_id": self.without_message_id,
            "largest_bytes": self.largest,
        }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--counts", required=True)
    ap.add_argument("--refuse-every", type=int, default=0)
    ap.add_argument("--limit", type=int, default=1 << 30)
    args = ap.parse_args()
    handler = Handler(args.refuse_every)

    def factory():
        return SMTP(handler, data_size_limit=args.limit, enable_SMTPUTF8=False, decode_data=False,
                    hostname="sink.test", timeout=120, auth_exclude_mechanism=["LOGIN", "PLAIN"])

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))

    def stop():
        with open(args.counts, "w", encoding="utf-8") as f:
            json.dump(handler.report(), f)
        loop.stop()

    loop.add_signal_handler(signal.SIGTERM, stop)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
