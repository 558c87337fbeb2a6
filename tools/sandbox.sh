#!/bin/sh
# Runs a command as if on a player: /mnt and /tmp are fresh tmpfs mounts, and
# System V IPC and the network (loopback only) are private, so nothing touches
# this machine's own /mnt, /tmp, shared memory or ports, and any number of
# sandboxes run side by side. Its processes are a pid namespace of their own:
# when the sandbox is killed (ctest's timeout kills it), every process it
# started dies with it, those that left their parent included.
#   tools/sandbox.sh COMMAND [ARGS...]
# The project tree, the working directory and the command's directory stay
# visible at their own paths even when they lie under /tmp or /mnt (a checkout
# in /tmp, say).
set -eu
if [ "${QV_SANDBOXED:-}" != "$$" ]; then
    userns=""
    [ "$(id -u)" = 0 ] || userns="--user --map-root-user"
    # The inner shell is the namespace's first process, killed as soon as
    # unshare dies; QV_SANDBOXED carries "enter once" across exec.
    exec unshare $userns --mount --ipc --net --propagation private \
        --pid --fork --kill-child --mount-proc \
        sh -c 'QV_SANDBOXED=$$ exec sh "$0" "$@"' "$0" "$@"
fi

# Trees to keep, opened before the fresh mounts hide them: fd 5, 6 and 7 hold
# them and are bound back over the new /tmp or /mnt afterwards.
root=$(cd "$(dirname "$0")/.." && pwd -P)
command_dir=$(cd "$(dirname -- "${1:-.}")" 2>/dev/null && pwd -P || echo /)
kept=""
fd=5
for dir in "$root" "$(pwd -P)" "$command_dir"; do
    case "$dir/" in
        /tmp/*|/mnt/*) ;;
        *) continue ;;
    esac
    case " $kept " in *" $dir "*) continue ;; esac
    eval "exec $fd<\"\$dir\""
    kept="$kept $dir"
    eval "keep_$fd=\$dir"
    fd=$((fd + 1))
done

mount -t tmpfs -o mode=0755 qv-mnt /mnt
mount -t tmpfs -o mode=1777 qv-tmp /tmp
for n in 5 6 7; do
    eval "dir=\${keep_$n:-}"
    [ -n "$dir" ] || continue
    mkdir -p "$dir"
    mount --no-canonicalize --bind "/proc/self/fd/$n" "$dir"
    eval "exec $n<&-"
done
cd "$(pwd)" 2>/dev/null || true
mkdir -p /mnt/system/config /mnt/system/media /mnt/sd/config
ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null || true
export QV_SYSTEM_PATH="${QV_SYSTEM_PATH:-/mnt/system}"
export QV_SANDBOX=1
# Not exec'd: the namespace's first process ignores signals it has no handler
# for and adopts every orphan, neither of which a test should see. This shell
# stays first and hands on the command's status.
status=0
"$@" || status=$?
exit "$status"
