#!/usr/bin/python3 -I
"""Runs vsftpd for the download tests inside the test's sandbox, from the
tests' own configuration (tests/support/vsftpd.conf):

  vsftpd_server.py --root DIR --user NAME --password-file FILE --dir DIR
                   --port-file FILE [--port PORT] [--max-rate BYTES_PER_SECOND]

The user is a local user of vsftpd whose home is the served tree, in the
sandbox's private accounts (ftp_accounts.py). Nothing outside the sandbox
changes; outside one, the launcher refuses to run.

Once vsftpd accepts connections, the port follows in --port-file (with a line
feed, in one step). SIGTERM ends vsftpd and the launcher.
"""
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)  # -I leaves the script's own folder out
from ftp_accounts import PAM_SERVICE, free_port, publish_port_once_greeting, start_launcher  # noqa: E402
VSFTPD = "/usr/sbin/vsftpd"


def main():
    args = start_launcher(__doc__, "vsftpd_server.py")
    empty = os.path.join(args.dir, "empty")
    os.makedirs(empty, mode=0o755, exist_ok=True)
    port = args.port or free_port()
    with open(os.path.join(HERE, "vsftpd.conf")) as f:
        config = f.read()
    for key, value in (("PORT", port), ("PAM_SERVICE", PAM_SERVICE), ("EMPTY_DIR", empty),
                       ("MAX_RATE", args.max_rate), ("LOG_FILE", os.path.join(args.dir, "vsftpd.log"))):
        config = config.replace("@%s@" % key, str(value))
    config_file = os.path.join(args.dir, "vsftpd.conf")
    with open(config_file, "w") as f:
        f.write(config)

    server = subprocess.Popen([VSFTPD, config_file])
    signal.signal(signal.SIGTERM, lambda signum, frame: (server.kill(), os._exit(0)))
    publish_port_once_greeting(server, port, args.port_file, "vsftpd")
    return server.wait()


if __name__ == "__main__":
    sys.exit(main())
