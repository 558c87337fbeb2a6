#!/bin/sh
# Runs a command as if on a player: /mnt and /tmp are fresh tmpfs mounts, and
# System V IPC and the network (loopback only) are private, so nothing touches
# this machine's own /mnt, /tmp, shared memory or ports, and any number of
# sandboxes run side by side.
#   tools/sandbox.sh COMMAND [ARGS...]
set -eu
if [ "${QV_SANDBOXED:-}" != "$$" ]; then
    userns=""
    [ "$(id -u)" = 0 ] || userns="--user --map-root-user"
    # The inner shell gets a new pid; QV_SANDBOXED carries "enter once" across exec.
    exec unshare $userns --mount --ipc --net --propagation private \
        sh -c 'QV_SANDBOXED=$$ exec sh "$0" "$@"' "$0" "$@"
fi
mount -t tmpfs -o mode=0755 qv-mnt /mnt
mount -t tmpfs -o mode=1777 qv-tmp /tmp
mkdir -p /mnt/system/config /mnt/system/media /mnt/sd/config
ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null || true
export QV_SYSTEM_PATH="${QV_SYSTEM_PATH:-/mnt/system}"
export QV_SANDBOX=1
exec "$@"
