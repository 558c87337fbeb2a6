#!/usr/bin/python3 -I
"""Runs vsftpd for the download tests inside the test's sandbox, from the
tests' own configuration (tests/support/vsftpd.conf):

  vsftpd_server.py --root DIR --user NAME --password-file FILE --dir DIR
                   --port-file FILE [--port PORT] [--max-rate BYTES_PER_SECOND]

The user is a local user of vsftpd whose home is the served tree: the
sandbox's private mount namespace gets its own /etc/passwd and /etc/shadow
(copies with that user added, the password hashed with SHA-512 crypt) and
its own /etc/pam.d with one service checking them through pam_unix. Nothing
outside the sandbox changes; outside one, the launcher refuses to run.

Once vsftpd accepts connections, the port follows in --port-file (with a line
feed, in one step). SIGTERM ends vsftpd and the launcher.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAM_SERVICE = "qvagent-test-ftp"
VSFTPD = "/usr/sbin/vsftpd"


def free_port():
    # The sandbox's network is its own: no other process can take the port meanwhile.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def bind_over(private, system):
    subprocess.run(["mount", "--bind", private, system], check=True)


def private_accounts(work, user, password, home):
    pam_dir = os.path.join(work, "pam.d")
    os.makedirs(pam_dir, exist_ok=True)
    with open(os.path.join(pam_dir, PAM_SERVICE), "w") as f:
        f.write("auth required pam_unix.so nodelay\naccount required pam_unix.so\n")
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password.encode(), check=True,
                            stdout=subprocess.PIPE).stdout.decode().strip()
    for name, line in (("passwd", "%s:x:4321:4321:download tests:%s:/usr/sbin/nologin\n" % (user, home)),
                       ("shadow", "%s:%s:19000:0:99999:7:::\n" % (user, hashed))):
        copy = os.path.join(work, name)
        with open("/etc/" + name) as f:
            kept = [entry for entry in f if not entry.startswith(user + ":")]
        with open(copy, "w") as f:
            f.writelines(kept + [line])
        os.chmod(copy, 0o644 if name == "passwd" else 0o640)
        bind_over(copy, "/etc/" + name)
    bind_over(pam_dir, "/etc/pam.d")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--max-rate", type=int, default=0)
    args = parser.parse_args()
    if not os.environ.get("QV_SANDBOXED"):
        sys.exit("vsftpd_server.py: runs inside tools/sandbox.sh only (it replaces /etc/passwd there)")

    with open(args.password_file, encoding="utf-8") as f:
        password = f.read()
    root = os.path.abspath(args.root)
    # vsftpd refuses a chroot the user could write to, and the user must read the tree.
    os.chmod(root, 0o755)
    private_accounts(args.dir, args.user, password, root)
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
    deadline = time.monotonic() + 10
    while True:
        try:
            # Ready once it greets: by then it has logged this check's connection too.
            with socket.create_connection(("127.0.0.1", port), timeout=5) as probe:
                if probe.recv(64).startswith(b"220"):
                    break
        except OSError:
            if server.poll() is not None or time.monotonic() > deadline:
                sys.exit("vsftpd did not start")
            time.sleep(0.01)
    temp = args.port_file + ".part"
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.rename(temp, args.port_file)
    return server.wait()


if __name__ == "__main__":
    sys.exit(main())
