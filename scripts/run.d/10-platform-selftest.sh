# Check: the armhf tree runs real processes under qemu-arm
# (fork, shared memory, descriptor passing and eventfd, as the TEE tasks
# use them), so a mis-set emulator shows up here before the TEE boots.
armhf=${QV_BUILD_ARMHF:-$PWD/build/armhf}
selftest=$armhf/platform/selftest/platform_selftest
[ -x "$selftest" ] || { echo "run: the armhf platform self-test is not built ($selftest)"; exit 1; }
out=$(qemu-arm -L / "$selftest" --gtest_brief=1 2>&1)
status=$?
if [ $status -ne 0 ]; then
  [ -n "$out" ] && echo "$out"
  echo "run: the armhf platform self-test failed under qemu-arm (exit status $status)"
  exit 1
fi
echo "run: armhf process primitives under qemu-arm: ok"
