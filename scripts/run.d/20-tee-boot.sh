# Step 1: the TEE boots under qemu-arm
# (the armhf tree with the init configuration tee.cfg: the secure monitor
# and normal-world driver simulators, the key server, the gate, the storage
# server, the loader and the two start-up phases). Shows each phase and
# each monitor call the gate and the storage server made, one line each.
# The TEE is stopped afterwards; with QV_SERVE=1 it keeps serving, and
# with QV_TEE_KEEP=1 it keeps serving for the next step, which stops it.
# QV_TEE_CALL_TIMEOUT_MS sets the loader's call bound and QV_NW_GIVE_UP_MS
# the normal-world driver's give-up time (tests of other bounds);
# QV_TEE_TEST_TAS=1 boots the tests' build of the loader, which also serves
# the tests' own TAs from the boot modules only the tests boot (the tests of
# the serving TEE). scripts/run leaves all three unset.
bin=${QV_BUILD_ARMHF:-$PWD/build/armhf}
run=${QV_RUN_DIR:-$PWD/build/run}
launch=$bin/platform/l4re/l4re_launch
loader=$bin/l4/pkg/qVztaLoader/server/src/qVztaLoader
rom=$bin/rom
if [ "${QV_TEE_TEST_TAS:-0}" = 1 ]; then
  loader=$bin/l4/pkg/qVztaLoader/server/src/tests/qVztaLoader_test_tas
  rom="$bin/rom $bin/test_rom"
fi
. "$(dirname "${BASH_SOURCE[0]}")/tee-paths.bash"
tee_path_ok "the armhf tree" "$bin" && tee_path_ok "the run folder" "$run" &&
  tee_path_ok "the checkout" "$PWD" || exit 1
[ -x "$launch" ] && [ -x "$bin/l4/pkg/qVgate/server/src/qVgate" ] && [ -x "$loader" ] ||
  { echo "run: the TEE is not built"; exit 1; }
work=$run/tee
rm -rf "$work"
mkdir -p "$work/nw/mnt/vendor/persist" "$work/nw/data/vendor/vsk"
# The simulated device's own key material, kept from run to run as a
# device keeps it: the security manager's RPMB key (made at random once,
# mode 0600, never shown) and its RPMB device, outside the normal world's
# folder.
device=$run/device
(umask 077 && mkdir -p "$device") || exit 1
if [ ! -s "$device/rpmb.key" ]; then
  (umask 077 && head -c 32 /dev/urandom | xxd -p -c 64 > "$device/rpmb.key") || exit 1
fi
chmod 600 "$device/rpmb.key"
# The boot loader looks at the RPMB device before the TEE starts and tells
# it, through the monitor's RPMB-mode answer, whether the key is programmed:
# a device never keyed (no state yet, or its key-programmed word 0) is
# reported so, and only then does the security manager's RPMB library key
# it at its first open.
boot_rpmb=
state=$device/rpmb/rpmb.state
if [ ! -s "$state" ] || [ "$(od -An -tx1 -j4 -N4 "$state" | tr -d ' \n')" = 00000000 ]; then
  boot_rpmb=" rpmb-key=none"
fi
sed -e "s|@BIN@|$bin|g" -e "s|@LOADER@|$loader|g" -e "s|@ROM@|$rom|g" -e "s|@NW@|$work/nw|g" -e "s|@RECORD@|$work/monitor.record|g" \
  -e "s|@SST_TABLE@|$PWD/scripts/run.d/sst_partition.tbl|g" -e "s|@CLIENT@|$work/client.sock|g" \
  -e "s|@RPMB_DIR@|$device/rpmb|g" -e "s|@RPMB_KEY@|$device/rpmb.key|g" -e "s|@BOOT_RPMB@|$boot_rpmb|g" \
  scripts/run.d/tee.cfg > "$work/tee.cfg"
# QV_TEE_CALL_TIMEOUT_MS, when set, is the loader's bound on a client call
# (its QVZTA_CALL_TIMEOUT_MS) in this TEE; unset, the loader keeps its own.
if [ -n "${QV_TEE_CALL_TIMEOUT_MS:-}" ]; then
  case $QV_TEE_CALL_TIMEOUT_MS in
    *[!0-9]*) echo "run: QV_TEE_CALL_TIMEOUT_MS is not a number of milliseconds"; exit 1 ;;
  esac
  echo "set ztaloader QVZTA_CALL_TIMEOUT_MS=$QV_TEE_CALL_TIMEOUT_MS" >> "$work/tee.cfg"
fi
# QV_NW_GIVE_UP_MS, when set, is the driver's NW_GIVE_UP_MS in this TEE
# (the driver itself refuses a value out of its range).
if [ -n "${QV_NW_GIVE_UP_MS:-}" ]; then
  case $QV_NW_GIVE_UP_MS in
    *[!0-9]*) echo "run: QV_NW_GIVE_UP_MS is not a number of milliseconds"; exit 1 ;;
  esac
  echo "set nw NW_GIVE_UP_MS=$QV_NW_GIVE_UP_MS" >> "$work/tee.cfg"
fi

# The launcher leads a process group of its own: stopping the group stops
# every task it started. It runs in the build tree, where the emulator
# finds the TA interpreter "rom/libld-l4.so" the task runtime names.
echo "run: booting the TEE under qemu-arm (a few seconds)"
# The device's policy word, as a device starts: the anti-rollback counter
# check on (bits 0xC0). The boot flags word, as the boot loader of a device
# in use reports it: log threshold 2 (bits 2-4), so the TEE's details print
# and the per-call debug lines of level 1 do not.
# The launcher's group lies out of reach of a Ctrl-C, so serving.pid names
# it at once, for the runner to stop: until then an interrupt is held off
# (the step goes on, and the runner stops what it left once it ends).
trap '' INT
(cd "$bin" && L4RE_KIP_POLICY=0xC0 L4RE_BOOT_FLAGS=0x8 L4RE_EXEC_WRAPPER="qemu-arm -L /" exec setsid qemu-arm -L / "$launch" "$work/tee.cfg" \
  > "$work/launch.out" 2>&1) &
leader=$!
# setsid made the launcher the leader of a new group (this script's
# background jobs lead none, so it did not fork): the group is $leader,
# and its tasks stay in it when the launcher is gone.
pgid=$leader
echo "$pgid" > "$work/serving.pid"
trap - INT
stop() { kill -- "-$pgid" 2>/dev/null; wait "$leader" 2>/dev/null; rm -f "$work/serving.pid"; }
# The launcher prints the end marker of phase 0 when the core TEE is up,
# the normal world's client service its socket once it can call the TEE;
# wait for both at most 120 s.
up() { grep -q 'end marker 0x55aa' "$work/launch.out" && grep -q '^nw_client_service: serving' "$work/launch.out"; }
tries=0
until up 2>/dev/null; do
  if ! kill -0 "$leader" 2>/dev/null || grep -q 'start-up failed' "$work/launch.out"; then
    echo "run: the TEE did not start:"; sed 's/^/       /' "$work/launch.out"; stop; exit 1
  fi
  tries=$((tries + 1))
  if [ $tries -ge 600 ]; then
    echo "run: the TEE did not finish its start-up in 120 s:"; sed 's/^/       /' "$work/launch.out"
    stop; exit 1
  fi
  sleep 0.2
done
grep -E '^init: | stand-in: |start core (service|tee)|start sst server loop|^nw_client_service: ' "$work/launch.out" | sed 's/^/       /'

name_of() {
  case "$1" in
    0x33000000) echo SMC_NQ_YIELD ;; 0x33000002) echo SMC_NQ_NOTIFY ;;
    0x33000008) echo SMC_NQ_GET_QUEUE_MEM ;; 0x3300000a) echo SMC_NQ_BOOT_FAILED ;;
    0x33000100) echo SMC_NQ_GET_IRQ ;; 0xb2000007) echo SMC_CORE_TEE_START ;;
    0xb2000008) echo SMC_GET_SECKEY_PAGE ;; 0xb2000010) echo SMC_GET_FEATURES ;;
    0x10) echo SMC_SET_LOG_LEVEL ;; 0xb2000032) echo SMC_GET_ENTROPY ;;
    0x82000020) echo SMC_GET_ROT_INFO ;; 0xb200000f) echo SMC_GET_RPMB_MODE ;; *) echo "$1" ;;
  esac
}
echo "run: the monitor calls of the gate and the storage server, in order (yields not listed):"
while read -r fid a b; do echo "       $(name_of "$fid") ($a, $b)"; done < "$work/monitor.record"
{
  echo "tee/launch.out       what the TEE's tasks printed"
  echo "tee/monitor.record   the monitor calls"
  echo "tee/nw               the normal world's folder"
  echo "device/rpmb          the security manager's RPMB device (kept from run to run)"
  echo "device/rpmb.key      its key, the simulated device's (mode 0600, made at random once)"
} >> "$run/summary.txt"
if [ "${QV_SERVE:-0}" = 1 ] || [ "${QV_TEE_KEEP:-0}" = 1 ]; then
  echo "run: the TEE serves; the normal world's client socket is $work/client.sock"
else
  stop
  echo "run: the TEE started (key server, gate, storage server, loader, both phases) and was stopped"
fi
