"""A loopback SMTP server for the mail tests.

Listens on 127.0.0.1 (or --host) at a port the system picks, prints "PORT <n>" once it
accepts connections, and writes each accepted message to <folder>/<n>.eml
with the envelope recipients in <n>.rcpt. With --refuse every recipient is
refused (550) and each refusal is counted in <folder>/refused.
"""
import argparse
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder, refuse):
        self.folder = folder
        self.refuse = refuse
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse:
            with open(os.path.join(self.folder, "refused"), "a") as f:
                f.write(address + "\n")
            return "550 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos) + "\n")
            f.write("FROM " + (envelope.mail_from or "") + "\n")
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    sink = Sink(args.folder, args.refuse)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(sink, hostname="localhost"), args.host, 0)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
