#!/usr/bin/python3
# An SMTP server for the mail client's tests: STARTTLS required before
# anything else, AUTH LOGIN with the library's own prompts, and every
# delivered mail written as it arrived (dot-stuffing undone) together with its
# envelope and whether the session was encrypted and logged in.
#
#   smtp_peer.py PORT CERT KEY USER PASSWORD OUTDIR [HOST]
#
# HOST is the address to listen on (127.0.0.1 unless given).
import asyncio
import os
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, cert, key, user, password, outdir = sys.argv[1:7]
host = sys.argv[7] if len(sys.argv) > 7 else "127.0.0.1"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
          and auth_data.password == password.encode())
    # A failure carries its reply: without one the library answers nothing.
    return AuthResult(success=ok, handled=False, message=None if ok else "535 5.7.8 Authentication failed")


class Store:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Store.count += 1
        path = os.path.join(outdir, "mail%d" % Store.count)
        with open(path + ".tmp", "wb") as f:
            f.write(b"X-Peer-Tls: %s\r\n" % (b"yes" if session.ssl else b"no"))
            f.write(b"X-Peer-Auth: %s\r\n" % (b"yes" if session.authenticated else b"no"))
            f.write(b"X-Peer-From: %s\r\n" % envelope.mail_from.encode())
            f.write(b"X-Peer-To: %s\r\n" % ",".join(envelope.rcpt_tos).encode())
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 OK"


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
controller = Controller(Store(), hostname=host, port=int(port), tls_context=context,
                        require_starttls=True, authenticator=authenticator, auth_require_tls=True)
controller.start()
print("smtp peer ready", flush=True)
try:
    asyncio.new_event_loop().run_forever()
finally:
    controller.stop()
