"""The demo's mail catcher: an SMTP server on 127.0.0.1 that writes every message it receives
as an .eml file into a folder. usage: mailcatcher.py FOLDER [PORT]"""
import asyncio
import os
import sys
import time

from aiosmtpd.controller import Controller


class SaveToFolder:
    def __init__(self, folder):
        self.folder = folder

    async def handle_DATA(self, server, session, envelope):
        name = time.strftime("%Y%m%d-%H%M%S") + "-%d.eml" % (time.time_ns() % 1000000)
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(envelope.original_content)
        return "250 2.0.0 Ok: saved"


def main():
    folder = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 2525
    os.makedirs(folder, exist_ok=True)
    controller = Controller(SaveToFolder(folder), hostname="127.0.0.1", port=port)
    controller.start()
    print("listening on 127.0.0.1:%d, writing to %s" % (port, folder), flush=True)
    try:
        asyncio.get_event_loop().run_forever()
    except KeyboardInterrupt:
        pass
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
