#!/bin/sh
# Checks from outside that the sandbox keeps files under /mnt and /tmp and
# System V shared memory to itself.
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
    echo "FAIL: shared memory made in the sandbox appeared on the machine"; exit 1
fi
echo "sandbox keeps /mnt, /tmp and IPC private"
