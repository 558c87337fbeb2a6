#!/bin/sh
# Checks from outside that the sandbox keeps files under /mnt and /tmp,
# System V shared memory and the network to itself, and that it hands on the
# status of the command it ran: a failing test inside it is a failing test.
set -eu
sandbox="$(dirname "$0")/../tools/sandbox.sh"
tag="qv-sandbox-check-$$"
key=$(( 0x51560000 + ($$ % 65536) ))
"$sandbox" sh -c "touch /mnt/$tag /tmp/$tag && test -e /mnt/$tag &&
    python3 -c 'import sys; from ctypes import CDLL; libc=CDLL(None);
sys.exit(0 if libc.shmget($key, 4096, 0o1666) >= 0 else 1)' &&
    ipcs -m | grep -qi \"$(printf '0x%08x' $key)\""
if [ -e "/mnt/$tag" ] || [ -e "/tmp/$tag" ]; then
    echo "FAIL: a file made in the sandbox appeared on the machine"; exit 1
fi
if ipcs -m | grep -qi "$(printf '0x%08x' $key)"; then
    ipcrm -M "$key" 2>/dev/null || true
    echo "FAIL: shared memory made in the sandbox appeared on the machine"; exit 1
fi

# The command's own status, a failure or a signal, comes out of the sandbox.
for expected in 0 1 7 143; do
    case $expected in
        143) command='kill -TERM $$' ;;
        *) command="exit $expected" ;;
    esac
    status=0
    "$sandbox" sh -c "$command" || status=$?
    if [ "$status" != "$expected" ]; then
        echo "FAIL: a command ending with status $expected in the sandbox gave $status"; exit 1
    fi
done

# A network namespace of its own with loopback alone: no route to any other
# address. A UDP connect only looks the route up; it sends nothing.
outside_net=$(readlink /proc/self/ns/net)
"$sandbox" python3 -c '
import errno, os, socket, sys
def fail(what):
    print("FAIL:", what); sys.exit(1)
if os.readlink("/proc/self/ns/net") == sys.argv[1]:
    fail("the sandbox shares the machine'"'"'s network namespace")
interfaces = [line.split(":")[0].strip() for line in open("/proc/net/dev").readlines()[2:]]
if interfaces != ["lo"]:
    fail("interfaces other than loopback: %s" % interfaces)
probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    probe.connect(("192.0.2.1", 9))
    fail("a route to 192.0.2.1 exists in the sandbox")
except OSError as e:
    if e.errno != errno.ENETUNREACH:
        fail("connecting to 192.0.2.1: %s" % e)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
client = socket.create_connection(server.getsockname(), timeout=5)
' "$outside_net"

echo "sandbox keeps /mnt, /tmp, IPC and the network private and hands on the command's status"
