"""A real SMTP server (aiosmtpd) for the e-mail channel's tests.

It listens on a free loopback port, writes that port to DIR/port, appends every command line
it receives to DIR/transcript (AUTH arguments masked by aiosmtpd) and stores each accepted
message as DIR/msg-N.json. While DIR/fail exists, DATA is refused with a 451.
"""
import argparse
import asyncio
import base64
import json
import logging
import os
import signal
import ssl

from aiosmtpd.smtp import SMTP, AuthResult


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--auth-without-tls", action="store_true")
    p.add_argument("--refuse-ehlo", action="store_true")
    p.add_argument("--smtputf8", action="store_true")
    a = p.parse_args()

    transcript = open(os.path.join(a.dir, "transcript"), "a", buffering=1)

    class Lines(logging.Handler):
        def emit(self, record):
            if record.msg == "%r >> %r":
                line = record.args[1]
                transcript.write(line.decode("utf-8", "replace") + "\n")

    log = logging.getLogger("mail.log")
    log.setLevel(logging.INFO)
    log.addHandler(Lines())
    log.propagate = False

    count = [0]

    class Handler:
        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            if a.refuse_ehlo:
                return ["502 5.5.1 EHLO not implemented"]
            session.host_name = hostname
            return responses

        async def handle_DATA(self, server, session, envelope):
            if os.path.exists(os.path.join(a.dir, "fail")):
                return "451 4.3.0 try again later"
            count[0] += 1
            record = {
                "mail_from": envelope.mail_from,
                "mail_options": envelope.mail_options,
                "rcpt_tos": envelope.rcpt_tos,
                "content": base64.b64encode(envelope.original_content).decode(),
                "tls": server.transport.get_extra_info("ssl_object") is not None,
                "authenticated": bool(session.authenticated),
            }
            path = os.path.join(a.dir, "msg-%d.json" % count[0])
            with open(path + ".tmp", "w") as f:
                json.dump(record, f)
            os.rename(path + ".tmp", path)
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == a.user and
              auth_data.password.decode() == a.password)
        return AuthResult(success=ok, handled=False)

    tls = None
    if a.mode != "plain":
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(a.cert, a.key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return SMTP(
            Handler(),
            hostname="corvane-test",
            tls_context=tls if a.mode == "starttls" else None,
            authenticator=authenticator,
            auth_require_tls=not a.auth_without_tls,
            enable_SMTPUTF8=a.smtputf8,
            loop=loop,
        )

    server = loop.run_until_complete(
        loop.create_server(factory, host=a.host, port=a.port,
                           ssl=tls if a.mode == "implicit" else None))
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(a.dir, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(a.dir, "port.tmp"), os.path.join(a.dir, "port"))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()


if __name__ == "__main__":
    main()
