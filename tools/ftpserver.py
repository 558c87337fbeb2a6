#!/usr/bin/python3
"""Development FTP server for the download tests and the demo: pyftpdlib
serving one directory tree to one user, on loopback, in active and passive
mode.

  ftpserver.py --root DIR --user NAME --password-file FILE [--port N]
               [--port-file FILE] [--host ADDR]

The password is read from a file (its whole content, without a final line
feed) so that it never stands on a command line. With --port 0 a free port is
taken; --port-file receives it followed by a line feed, written in one step
once the server listens. SIGTERM ends the server with status 0.
"""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    args = parser.parse_args()

    with open(args.password_file, encoding="utf-8") as f:
        password = f.read()
    if password.endswith("\n"):
        password = password[:-1]

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, os.path.abspath(args.root), perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "qvagent development FTP server"
    # A refused login is answered at once (pyftpdlib waits 3 s by default).
    Handler.auth_failed_timeout = 0
    # The log names commands, never the password (pyftpdlib hides PASS).
    logging.basicConfig(level=logging.INFO, stream=sys.stderr, format="[ftpserver] %(message)s")

    server = FTPServer((args.host, args.port), Handler)
    port = server.socket.getsockname()[1]
    if args.port_file:
        temp = args.port_file + ".part"
        with open(temp, "w") as f:
            f.write("%d\n" % port)
        os.rename(temp, args.port_file)

    def stop(signum, frame):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    server.serve_forever(handle_exit=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
