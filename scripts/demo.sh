#!/bin/sh
# The main job: a simulated player, in a sandbox, reports its status to the
# development heartbeat server through the library, driven by qvhost as the
# player's agent would drive it. The server's lines ("[hbserver] #N ...") show
# the fields it received, beside the library's own console lines. Every
# comparison and check decides the exit status; the last line is the verdict,
# "demo: all N checks passed" or "demo: FAILED: WHAT".
#   scripts/demo.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

if [ "${QV_SANDBOX:-}" != 1 ]; then
    log="$root/build-install-deps.log"
    echo "demo: installing what is missing and building (output in $log)"
    "$root/scripts/install-deps.sh" >"$log" 2>&1 || { echo "demo: FAILED: installing the packages (see $log)"; exit 1; }
    { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
      cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target qvagent qvhost; } >>"$log" 2>&1 ||
        { echo "demo: FAILED: building (see $log)"; exit 1; }
    exec "$root/tools/sandbox.sh" "$0" "$build"
fi

# ---- inside the sandbox: private /mnt, /tmp, System V IPC and loopback ----
checks=0
failed=""
step="setting up the simulated player"
# check WHAT COMMAND...: one check; a failed one is named in the verdict.
check() {
    what=$1
    shift
    checks=$((checks + 1))
    "$@" && return 0
    echo "demo: check failed: $what"
    failed="${failed:+$failed; }$what"
}
# Operations the server received, in order, one word each.
received_operations() {
    python3 -c 'import json, sys; print(" ".join(json.loads(l)["operation"] for l in open(sys.argv[1])))' \
        /tmp/hb/requests.jsonl
}
# Every request the server received was well-formed SOAP with the service's namespaces.
requests_well_formed() {
    python3 -c 'import json, sys
sys.exit(any(r.get("xml_error") or not r.get("namespaces_ok") for r in map(json.loads, open(sys.argv[1]))))' \
        /tmp/hb/requests.jsonl
}
state=/tmp/player.state
cat >"$state" <<'STATE'
device_name    = Lobby 3
player_name    = Entrance screen
company        = Café Nord
location       = Ground floor
description    = Demo player
time_zone      = GMT+1
date           = 2026-12-22 09:30:00
server_port    = 8080
kernel_version = 2.6
loader_version = 1.12
fw_version     = 4.2.1
space_total    = 4194304
space_used     = 1048576
memory_usage   = 37
# timer flags (all days on) and times, network type: wireless
eeprom.6       = 0x8F
eeprom.85      = 1
STATE
export QV_SIM_STATE="$state"

# What the player has on its disks: a system image, two programs with their
# media, and an emergency feed.
mkdir -p /mnt/system/media/Morning /mnt/system/media/Evening
truncate -s 48M /mnt/system/firmware.img
echo morning >/mnt/system/media/Morning/intro.mpg
echo morning >/mnt/system/media/Morning/menu.png
echo evening >/mnt/system/media/Evening/close.jpg
echo "<program/>" >/mnt/system/media/Morning.xml
echo "<program/>" >/mnt/system/media/Evening.xml
cat >/tmp/et.rss <<'RSS'
<rss><channel><title>Fire drill at 10:00</title><ttl>15</ttl></channel></rss>
RSS

python3 "$root/tools/hbserver.py" --port 0 --port-file /tmp/hb.port --record-dir /tmp/hb --print &
server=$!
ftp_server=""
manager=""
verdict=""
stop() {
    status=$?
    kill $server $ftp_server $manager 2>/dev/null || true
    [ -n "$verdict" ] || echo "demo: FAILED: stopped while $step (status $status)"
}
trap stop EXIT
tries=0
until [ -s /tmp/hb.port ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "demo: the heartbeat server did not start" >&2; exit 1; }
    sleep 0.1
done
port=$(cat /tmp/hb.port)

step="sending the reports"
"$build/tools/qvhost" --lib "$build/libqvagent.so" call \
    GetInfoFunInit "127.0.0.1:$port" -- \
    GetStorageInfo -- GetSysInfo -- \
    GetTimeInfo -- GetTimerInfo -- \
    GetMonitorInfo -- GetFirmwareInfo -- GetLANInfo -- \
    GetEmergencyInfo -- GetPlayerPlayInfo -- \
    SendSchedulePublishedFlagStartToServer -- GetSchedulePublishedInfo -- SendSchedulePublishedFlagEndToServer -- \
    GetScheduleUpdateStatusInfo OK -- GetFWUpdateStatusInfo failed -- \
    GetPlayerFileListAndSend PFL-0001 Operators -- \
    SendPlayerAllLogsFlagToServer "Lobby 3" 1
reports="StorageInfoService SystemInfoService TimeInfoService TimerInfoService MonitorInfoService"
reports="$reports FirmwareInfoService LANInfoService EmergencyService PlayerPlayService"
reports="$reports SchedulePublished SchedulePublished SchedulePublished UpdateStatusInfoService"
reports="$reports UpgradeFirmwareStatusService GetPlayerFileList GetPlayerAllLogs"
check "the server received one request per call, in order" test "$(received_operations)" = "$reports"

# ---- Initial report, event-log uploads and the schedule upload ----
# The player's event-log ring (the platform writes slot 3 now, so slot 2 is
# the newest complete one), its memory event log and its current schedule.
cat >>"$state" <<'STATE'
eeprom.71      = 3
syslog_file    = /tmp/eventlog_mem.xml
schedule_file  = week.she
STATE
event_log() {  # event_log FILE FIRST COUNT: a platform event log with COUNT untagged events
    {
        printf '<?xml version="1.0" encoding="utf-8" ?>\n<EventLog Count="%s">\n' "$3"
        i=$2
        while [ "$i" -lt $(($2 + $3)) ]; do
            printf '    <Event>\n        <Type>%s</Type>\n        <Time>2026-12-22 %02d:%02d:00</Time>\n' \
                $((i % 4)) $((i / 60 % 24)) $((i % 60))
            printf '        <Text>Played program Morning, item %s (Caf\303\251 Nord)</Text>\n    </Event>\n' "$i"
            i=$((i + 1))
        done
        printf '</EventLog>\n'
    } >"$1"
}
event_log /mnt/sd/config/eventlog_0.xml 0 5
event_log /mnt/sd/config/eventlog_1.xml 5 5
event_log /mnt/sd/config/eventlog_2.xml 10 120
event_log /tmp/eventlog_mem.xml 130 3
cat >/mnt/system/media/week.she <<'SCHEDULE'
<?xml version="1.0" encoding="utf-8"?>
<Schedule name="week" nProgram="2" priority="1" nCommand="0">
  <Program name="Morning" start="08:00" end="12:00"/>
  <Program name="Evening" start="17:00" end="22:00"/>
</Schedule>
SCHEDULE

echo
echo "demo: in the lines above, ServerIP is the management server configured in the simulated player's"
echo "demo: settings (server_ip and server_port), not this development server's port; TotalSpace is the"
echo "demo: storage's total less the system image under /mnt/system."
echo "demo: now the initial report, event-log tagging and export, the single-file and the full event-log"
echo "demo: upload, and the schedule upload; \"[hbserver] file ...\" is a file the server reassembled."
echo
step="sending the initial report and the uploads"
"$build/tools/qvhost" --lib "$build/libqvagent.so" call \
    GetInfoFunInit "127.0.0.1:$port" -- \
    GetPlayerInitInfo -- \
    AddTagintoSysLogFile /mnt/sd/config/eventlog_2.xml -- NewTempSysLogFile /mnt/sd/config/eventlog_2.xml -- \
    GetAllSystemLog "" -- \
    GetScheduleFile UID-0001

echo
echo "demo: what the server reassembled, file by file, against the player's own file:"
for received in /tmp/hb/files/*; do
    name=${received##*/}
    case $name in
        eventlog_*_mem.xml) original=/tmp/eventlog_mem.xml ;;
        eventlog_*.xml) slot=${name##*_}; original=/mnt/sd/config/eventlog_${slot%.xml}.xml ;;
        default.she) original="" ;;
        *) original=/mnt/system/media/$name ;;
    esac
    size=$(wc -c <"$received")
    if [ -z "$original" ]; then
        echo "demo:   $name ($size bytes): the default schedule"
    elif cmp -s "$received" "$original"; then
        echo "demo:   $name ($size bytes): the same bytes as $original"
        checks=$((checks + 1))
    else
        check "$name as the server reassembled it is the same as $original" false
    fi
done
for name in "eventlog_Lobby 3_0.xml" "eventlog_Lobby 3_1.xml" "eventlog_Lobby 3_2.xml" \
            "eventlog_Lobby 3_mem.xml" week.she; do
    check "the server reassembled $name" test -f "/tmp/hb/files/$name"
done
echo "demo: the server recorded $(wc -l </tmp/hb/requests.jsonl) requests"
check "every request was well-formed SOAP with the service's namespaces" requests_well_formed
echo "demo: \"Send to RI-Zizedu ==> NAME\" is the library's line that begins the file transfer of NAME."

# ---- Schedule download from the development FTP server, and a resume ----
# The fetch command is the stand-in sim/zxwget (GNU Wget underneath); the
# server is tools/ftpserver.py on loopback in this sandbox. Its password has
# blanks, quotes and a semicolon; it reaches the fetch command only as its
# "--password=" argument, and the end of this part checks that it never
# appeared on the console.
export PATH="$root/sim:$PATH"
ftp_user=player
ftp_password='De mo "pa$$" ;w0rd'
printf '%s' "$ftp_password" >/tmp/ftp.password
content=/tmp/ftproot/content
mkdir -p "$content/Lunch/sub" "$content/Evening" /tmp/ftproot/vp/shared/Promo
/usr/bin/python3 -I "$root/tools/ftpserver.py" --root /tmp/ftproot --user "$ftp_user" \
    --password-file /tmp/ftp.password --port 0 --port-file /tmp/ftp.port 2>/tmp/ftpserver.log &
ftp_server=$!
tries=0
until [ -s /tmp/ftp.port ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "demo: the FTP server did not start" >&2; exit 1; }
    sleep 0.1
done
ftp="127.0.0.1:$(cat /tmp/ftp.port)"
step="downloading"

# On the server: schedule week2 with an ordinary program (its XML and its
# folder, one sub-folder deep) and a virtual program that lives elsewhere on
# the server, under the path the schedule names for it; schedule week3 with
# one more ordinary program, for the resume.
cat >"$content/week2.she" <<SCHEDULE
<?xml version="1.0" encoding="utf-8"?>
<Schedule name="week2" nProgram="2" priority="1" nCommand="0">
  <Program name="Lunch" nFile="2"/>
  <Program name="Promo" nFile="1" ftpAddr="$ftp" ftpPath="/vp/shared/Promo.xml"
           ftpUser="$ftp_user" ftpPwd="De mo &quot;pa\$\$&quot; ;w0rd" ftpMode="1"/>
</Schedule>
SCHEDULE
echo "<program/>" >"$content/Lunch.xml"
echo lunch >"$content/Lunch/menu.mpg"
echo logo >"$content/Lunch/sub/logo.png"
echo "<program/>" >/tmp/ftproot/vp/shared/Promo.xml
echo promo >/tmp/ftproot/vp/shared/Promo/clip.mpg
cat >"$content/week3.she" <<'SCHEDULE'
<?xml version="1.0" encoding="utf-8"?>
<Schedule name="week3" nProgram="1" priority="1" nCommand="0">
  <Program name="Evening" nFile="1"/>
</Schedule>
SCHEDULE
echo "<program/>" >"$content/Evening.xml"
echo evening >"$content/Evening/close.jpg"

staging=/mnt/system/upgrade/stemp
mkdir -p "$staging"
out=/tmp/demo-downloads.out
{
    # The manager zaDidurud, told by signal 40 when a resumed download completes.
    /usr/bin/python3 -I -c '
import signal
signal.pthread_sigmask(signal.SIG_BLOCK, [40])
print("demo: zaDidurud is waiting for signal 40", flush=True)
signal.sigwait([40])
print("demo: zaDidurud received signal 40", flush=True)
' &
    manager=$!
    echo "$manager" >/tmp/zaDidurud.pid

    echo
    echo "demo: now the schedule week2 with its programs, fetched from the FTP server at $ftp (passive mode)"
    echo
    "$build/tools/qvhost" --lib "$build/libqvagent.so" call \
        download_schedulefile week2 "" "$ftp/content" "$ftp_user" "$ftp_password" 1 -- \
        download_programs week2 "" "$ftp/content" "$ftp_user" "$ftp_password" 1

    # A download of week3 cut short: the host had recorded it in the resume
    # file and stopped with only the first bytes of the schedule on disk.
    echo
    echo "demo: now a download of week3 (active mode) cut short: the resume file written, 40 bytes of the"
    echo "demo: schedule on disk. CheckRedownload, in a new process, starts the resume thread: it continues the"
    echo "demo: schedule (-c), fetches its program, deletes the resume file and signals zaDidurud"
    echo
    "$build/tools/qvhost" --lib "$build/libqvagent.so" call \
        WriteInfoFile week3 "" "$ftp/content" "$ftp_user" "$ftp_password" 0
    head -c 40 "$content/week3.she" >"$staging/week3.she"
    "$build/tools/qvhost" --lib "$build/libqvagent.so" --wait-gone "$staging/info.txt" call CheckRedownload
    [ ! -e "$staging/info.txt" ] || kill "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
    manager=""
    "$build/tools/qvhost" shm get 1
} >"$out" 2>&1
cat "$out"
echo
echo "demo: the number after each \"cmd = ...\" line is the length of the command as shown there."
echo "demo: \"nTotalCount : 0\" after \"--- 2 files\": a virtual program's result is always 0; its count is that line."
for call in download_schedulefile download_programs WriteInfoFile; do
    check "$call returned 1" grep -qx "qvhost: $call returned 1" "$out"
done
check "CheckRedownload started the resume thread" grep -qx "qvhost: CheckRedownload returned 0" "$out"
check "zaDidurud received signal 40" grep -qx "demo: zaDidurud received signal 40" "$out"
check "the resume flag stayed 1" grep -qx "qvhost: shm 1 = 1" "$out"

echo
echo "demo: what landed where, under the staging directory $staging:"
(cd "$staging" && find . -mindepth 1 | while read -r entry; do
    if [ -d "$entry" ]; then
        echo "${entry#./}/"
    else
        echo "${entry#./} ($(wc -c <"$entry") bytes)"
    fi
done | LC_ALL=C sort | sed 's/^/demo:   /')
for fetched in week2.she:content/week2.she Lunch.xml:content/Lunch.xml Lunch/menu.mpg:content/Lunch/menu.mpg \
               Lunch/logo.png:content/Lunch/sub/logo.png Promo.xml:vp/shared/Promo.xml \
               Promo/clip.mpg:vp/shared/Promo/clip.mpg Evening.xml:content/Evening.xml \
               Evening/close.jpg:content/Evening/close.jpg; do
    check "${fetched%%:*} is the server's ${fetched#*:}" cmp -s "$staging/${fetched%%:*}" "/tmp/ftproot/${fetched#*:}"
done
check "week3.she, continued from its first 40 bytes, is the same as the server's" \
    cmp -s "$staging/week3.she" "$content/week3.she"
check "the resume file is gone" test ! -e "$staging/info.txt"
check "the FTP password appears nowhere in what the downloads printed" sh -c '! grep -F -q -e "$1" "$2"' - \
    "$ftp_password" "$out"

verdict=given
if [ -n "$failed" ]; then
    echo "demo: FAILED: $failed"
    exit 1
fi
echo "demo: all $checks checks passed"
