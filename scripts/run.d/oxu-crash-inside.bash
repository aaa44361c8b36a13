# Inside the device sandbox, for 40-oxu-crash.sh: starts oxu_oxd, has a
# program crash, and shows the package the daemon made.
#   oxu-crash-inside.bash TESTING_DIR DAEMON SERVE
# Descriptor 7 holds the archive password, 9 takes a tar stream of the
# device's exception folder. With SERVE 1 it prints "@serving" and waits
# on the daemon.
set -u
testing=$1 daemon=$2 serve=$3
props=/dev/__properties__ log=/dev/__log__/main.log
fail() { echo "run: $*"; [ -f "$log" ] && tail -n 20 "$log" | sed 's/^/       /'; exit 1; }
# Waits (at most 60 s) until the command succeeds.
await() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1)); [ $tries -lt 600 ] || return 1
    sleep 0.1
  done
}
# The archive password of this device, preset before the daemon starts.
tr -d '\n' <&7 > "$props/ro.vendor.oxu.db_secret" || fail "cannot preset the archive password"
exec 7<&-
mkdir -p /data/oxu_exp /data/local/tmp /data/tombstones
OXD_NODE_ROOT=/dev/__nodes__ "$daemon" & pid=$!
daemon_free() {
  kill -0 "$pid" 2>/dev/null || fail "oxu_oxd exited"
  [ "$(cat "$props/vendor.debug.qrn.oxu.status64" 2>/dev/null)" = free ]
}
await daemon_free || fail "oxu_oxd never reported free"
echo "run: oxu_oxd (pid $pid) serves in the device sandbox; status $(cat "$props/vendor.debug.qrn.oxu.status64")"

# The crash: the program, under a name of its own, dies of SIGSEGV.
program=/data/local/tmp/crashing_demo
cp "$testing/oxu_crashing_program" "$program"
mkfifo /data/local/tmp/hold /data/local/tmp/held
OXD_NODE_ROOT=/dev/__nodes__ "$testing/oxu_held_victim" "$program" \
  < /data/local/tmp/hold > /data/local/tmp/held & holder=$!
exec 8> /data/local/tmp/hold   # the crash is held while this stays open
read -r crashed signal < /data/local/tmp/held || fail "the program did not crash"
echo "run: $program (pid $crashed) crashed with signal $signal; the core forwarder announces it"
answer=$(/system/bin/oxu_core_forwarder oxu:oxd_crash_64 "$crashed" "$signal" tid "$crashed")
echo "$answer" | sed 's/^/       forwarder: /'
case $answer in "answer 0 "*) ;; *) fail "the daemon did not take the crash" ;; esac
await grep -q "oxd_report_complete: OK find db slot" "$log" || fail "the package was not completed"
exec 8>&-; wait "$holder"

slot=$(find /data/oxu_exp -maxdepth 1 -name 'db.*' -type d | sort | head -n 1)
[ -n "$slot" ] || fail "no package slot under /data/oxu_exp"
archive=$(find "$slot" -maxdepth 1 -name '*.dbg' | head -n 1)
[ -n "$archive" ] || fail "no archive in $slot"
echo "run: package slot $slot"
echo "       history: $(tail -n 1 /data/oxu_exp/db_history)"

# The entries: a plain copy of the archive, its stored names turned back,
# and 7z's check of every entry with the setting's password (on 7z's
# standard input, never on its command line).
plain=/data/local/tmp/package.zip
"$testing/oxu_package_plain" "$archive" "$plain" || fail "cannot read $archive"
7z l -slt -ba "$plain" > /data/local/tmp/listing || fail "7z cannot list $archive"
sed -n 's/^Path = //p' /data/local/tmp/listing > /data/local/tmp/stored
sed -n 's/^Size = //p' /data/local/tmp/listing > /data/local/tmp/sizes
"$testing/oxu_package_plain" --names < /data/local/tmp/stored > /data/local/tmp/names
echo "run: $(wc -l < /data/local/tmp/names) entries in $(basename "$archive"):"
paste /data/local/tmp/names /data/local/tmp/sizes | awk -F'\t' '{printf "       %-40s %s bytes\n", $1, $2}'
password() { cat "$props/ro.vendor.oxu.db_secret"; echo; }
password | 7z t "$plain" > /data/local/tmp/test.out 2>&1 \
  || fail "7z: the entries do not decipher with the setting's password"
echo "run: 7z: every entry deciphers with the setting's password and matches its CRC"
main=$(grep -n '^__exp_main.txt$' /data/local/tmp/names | cut -d: -f1)
if [ -n "$main" ]; then
  stored=$(sed -n "${main}p" /data/local/tmp/stored)
  password | 7z x -so "$plain" "$stored" 2>/dev/null \
    | grep -E '^Exception Type:|pid: [0-9]+, tid: |#0[0-2] pc ' | sed 's/^/       __exp_main.txt: /'
fi
# The device's exception folder, for the summary.
tar -C /data -cf - oxu_exp >&9 || fail "cannot copy /data/oxu_exp out of the sandbox"
exec 9>&-

if [ "$serve" = 1 ]; then
  echo "@serving"
  wait "$pid"
else
  kill "$pid"; wait "$pid" 2>/dev/null; true
fi
