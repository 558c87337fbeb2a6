"""What the download tests' system FTP servers (vsftpd_server.py,
pureftpd_server.py) share inside the test's sandbox: a free port, the test
user as a local user of the sandbox's private /etc/passwd, /etc/shadow and
/etc/pam.d (bound over the system's files in the sandbox's own mount
namespace, the password hashed with SHA-512 crypt, its shell listed in a
private /etc/shells), and the wait for the
server's greeting before the port is published."""
import argparse
import os
import socket
import subprocess
import sys
import time

PAM_SERVICE = "qvagent-test-ftp"


def start_launcher(doc, name):
    """The launchers' shared start: their command line (the same for both),
    the sandbox check, and the test user set up with the served tree as its
    home. Gives the arguments."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--max-rate", type=int, default=0)
    args = parser.parse_args()
    refuse_outside_sandbox(name)
    with open(args.password_file, encoding="utf-8") as f:
        password = f.read()
    root = os.path.abspath(args.root)
    # vsftpd refuses a chroot the user could write to, and the user must read the tree.
    os.chmod(root, 0o755)
    private_accounts(args.dir, args.user, password, root)
    return args


def refuse_outside_sandbox(name):
    if not os.environ.get("QV_SANDBOXED"):
        sys.exit("%s: runs inside tools/sandbox.sh only (it replaces /etc/passwd there)" % name)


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
    # pure-ftpd lets in only users whose shell /etc/shells lists.
    shells = os.path.join(work, "shells")
    with open("/etc/shells") as f:
        listed = f.read()
    with open(shells, "w") as f:
        f.write(listed + ("" if listed.endswith("\n") or not listed else "\n") + "/usr/sbin/nologin\n")
    bind_over(shells, "/etc/shells")


def publish_port_once_greeting(server, port, port_file, what):
    """Waits until the server greets (by then it has logged this check's
    connection too), then writes the port with a line feed, in one step."""
    deadline = time.monotonic() + 10
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as probe:
                if probe.recv(64).startswith(b"220"):
                    break
        except OSError:
            if server.poll() is not None or time.monotonic() > deadline:
                sys.exit("%s did not start" % what)
            time.sleep(0.01)
    temp = port_file + ".part"
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.rename(temp, port_file)
