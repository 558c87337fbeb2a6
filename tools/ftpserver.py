#!/usr/bin/python3
"""Development FTP server for the download tests and the demo: pyftpdlib
serving one directory tree to one user, on loopback, in active and passive
mode.

  ftpserver.py --root DIR --user NAME --password-file FILE [--port N]
               [--port-file FILE] [--host ADDR] [--misbehave HOW]
               [--max-rate BYTES_PER_SECOND]

The password is read from a file (its whole content, without a final line
feed) so that it never stands on a command line. With --port 0 a free port is
taken; --port-file receives it followed by a line feed, written in one step
once the server listens. SIGTERM ends the server with status 0.

--max-rate sends every download at no more than that many bytes a second.

--misbehave makes it a hostile server for the tests, in one of these ways:
  silent          accepts every connection and never sends a byte, not even
                  its greeting
  drop-data       never sends a file past its middle: the data connection of
                  a download is closed there with "426", on every try and
                  resumption alike
  dotdot-listing  every directory listing also names the entries above the
                  directory as "../NAME", "../../NAME", ... up to the root
"""
import argparse
import errno
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class HalfFile:
    """A file opened for download that reads as failing at its middle."""

    def __init__(self, file, size):
        self._file = file
        self._size = size
        self._middle = size // 2
        self.name = file.name
        self.closed = False

    def seek(self, offset, whence=0):
        return self._file.seek(offset, whence)

    def tell(self):
        return self._file.tell()

    def read(self, size=-1):
        at = self._file.tell()
        if at >= self._size:
            return b""
        left = self._middle - at
        if left <= 0:
            raise OSError(errno.ECONNABORTED, "data connection dropped")
        return self._file.read(left if size < 0 else min(size, left))

    def close(self):
        self.closed = True
        self._file.close()


class DropDataFS(AbstractedFS):
    def open(self, filename, mode):
        file = super().open(filename, mode)
        if "r" in mode and "+" not in mode:
            return HalfFile(file, os.fstat(file.fileno()).st_size)
        return file


class DotDotListingFS(AbstractedFS):
    def listdir(self, path):
        names = super().listdir(path)
        up, above = "", path
        while os.path.normpath(above) != os.path.normpath(self.root):
            up, above = up + "../", os.path.dirname(os.path.normpath(above))
            names += [up + name for name in super().listdir(above)]
        return names


def misbehave(handler, how):
    if how == "silent":
        handler.handle = lambda self: None
    elif how == "drop-data":
        handler.abstracted_fs = DropDataFS
        # Downloads go through read(), where the file fails at its middle.
        handler.use_sendfile = False
    elif how == "dotdot-listing":
        handler.abstracted_fs = DotDotListingFS


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--misbehave", choices=["silent", "drop-data", "dotdot-listing"])
    parser.add_argument("--max-rate", type=int, default=0)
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
    if args.max_rate > 0:
        class Throttled(ThrottledDTPHandler):
            write_limit = args.max_rate

        Handler.dtp_handler = Throttled
    if args.misbehave:
        misbehave(Handler, args.misbehave)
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
        # Ends the process at once: an exception raised here would be lost
        # whenever the signal lands inside a callback whose exceptions Python
        # ignores, and the server would stay. Every log line is already flushed.
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    server.serve_forever(handle_exit=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
