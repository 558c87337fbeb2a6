#!/usr/bin/python3 -I
"""Runs pure-ftpd for the download tests inside the test's sandbox: Debian's
package unpacked by scripts/install-deps.sh into .deps/pure-ftpd, never
installed as a service:

  pureftpd_server.py --root DIR --user NAME --password-file FILE --dir DIR
                     --port-file FILE [--port PORT] [--max-rate BYTES_PER_SECOND]

The user is a local user whose home is the served tree, in the sandbox's
private accounts (ftp_accounts.py), checked by pure-ftpd's own Unix login;
every user is kept in its home (chroot). Once pure-ftpd greets, the port
follows in --port-file. SIGTERM ends pure-ftpd and the launcher.
"""
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)  # -I leaves the script's own folder out
from ftp_accounts import free_port, publish_port_once_greeting, start_launcher  # noqa: E402

PURE_FTPD = os.path.join(HERE, "..", "..", ".deps", "pure-ftpd", "usr", "sbin", "pure-ftpd")


def main():
    args = start_launcher(__doc__, "pureftpd_server.py")
    if not os.access(PURE_FTPD, os.X_OK):
        sys.exit("pure-ftpd not unpacked: run scripts/install-deps.sh")
    port = args.port or free_port()
    command = [PURE_FTPD, "--bind", "127.0.0.1,%d" % port, "--login", "unix", "--chrooteveryone",
               "--noanonymous", "--dontresolve", "--ipv4only", "--syslogfacility", "none",
               "--altlog", "clf:" + os.path.join(args.dir, "pureftpd.log"), "--minuid", "100"]
    if args.max_rate > 0:
        command += ["--userbandwidth", str(max(1, args.max_rate // 1024))]
    server = subprocess.Popen(command)
    signal.signal(signal.SIGTERM, lambda signum, frame: (server.kill(), os._exit(0)))
    publish_port_once_greeting(server, port, args.port_file, "pure-ftpd")
    return server.wait()


if __name__ == "__main__":
    sys.exit(main())
