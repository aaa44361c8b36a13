# Step 3: the dump daemon turns a real native crash into a package
# (oxu_oxd in the device sandbox). A small program crashes at a null address; it is
# held at its fatal signal as the kernel holds it during a core dump (the
# kernel's and the exception driver's part is played by oxu_held_victim),
# and the core forwarder announces it to the daemon. Shows the package's
# slot, its history line and its entries, which are checked with 7z under
# the archive password of the setting "ro.vendor.oxu.db_secret". The
# password comes from $QV_RUN_DIR/oxu/db_secret (made at random when
# missing, mode 0600) and is never printed or put on a command line.
# With QV_SERVE=1 the daemon keeps serving after the showing.
host=${QV_BUILD_HOST:-$PWD/build/host}
run=${QV_RUN_DIR:-$PWD/build/run}
sandbox=$host/platform/android/sandbox/device_sandbox
daemon=$host/android/oxu/oxu_oxd
testing=$host/android/oxu/testing
for program in "$sandbox" "$daemon" "$testing/oxu_held_victim" "$testing/oxu_core_forwarder" \
               "$testing/oxu_crashing_program" "$testing/oxu_package_plain"; do
  [ -x "$program" ] || { echo "run: $program is not built"; exit 1; }
done
mkdir -p "$run/oxu"
if [ ! -s "$run/oxu/db_secret" ]; then
  (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '\n' > "$run/oxu/db_secret") || exit 1
fi
chmod 600 "$run/oxu/db_secret"
rm -rf "$run/oxu/device" "$run/oxu/device.tar"

inside=$(cat <<'SCRIPT'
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
SCRIPT
)

box=(
  "$sandbox" --bind "$host" --bind "$testing/oxu_core_forwarder:/system/bin/oxu_core_forwarder"
  --prop ro.crypto.type=file --prop sys.boot_completed=1 --prop ro.vendor.oxu.basic=yes
  --prop persist.vendor.qrn.oxu.explevel=4 --prop ro.build.type=userdebug
  -- /bin/bash -c "$inside" sh "$testing" "$daemon" "${QV_SERVE:-0}"
)
if [ "${QV_SERVE:-0}" = 1 ]; then
  # Shown lines pass through until the daemon serves on; the sandbox then
  # stays up in a session of its own, which the runner ends.
  coproc BOX { OXD_NODE_ROOT=/dev/__nodes__ exec setsid "${box[@]}" \
                 7<"$run/oxu/db_secret" 9>"$run/oxu/device.tar" 2>&1; }
  echo "$BOX_PID" > "$run/oxu/serving.pid"
  serving=0
  while IFS= read -r line <&"${BOX[0]}"; do
    [ "$line" = @serving ] && { serving=1; break; }
    echo "$line"
  done
  [ $serving = 1 ] || exit 1
else
  OXD_NODE_ROOT=/dev/__nodes__ "${box[@]}" 7<"$run/oxu/db_secret" 9>"$run/oxu/device.tar" 2>&1 \
    || exit 1
fi
mkdir -p "$run/oxu/device" && tar -C "$run/oxu/device" -xf "$run/oxu/device.tar" && rm -f "$run/oxu/device.tar"
echo "run: the device's exception folder is copied to $run/oxu/device/oxu_exp"
echo "oxu/device/oxu_exp   the device's exception folder: package slots, db_history" >> "$run/summary.txt"
echo "oxu/db_secret        the archive password setting of the run (mode 0600)" >> "$run/summary.txt"
