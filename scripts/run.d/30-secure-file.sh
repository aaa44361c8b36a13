# Step 2: a signed demo TA keeps a secure file
# (secure_file_ta, signed by the build; its certificate is the boot module
# rom/<uuid>.cert). Installed in the normal world's folder, it is opened
# through the TEE step 1 left serving; command 1 writes the file, command 2
# reads it back. Shows the results, the file's enciphered name and bytes as
# they lie in the normal world's folder, and that they decipher only with
# the TA's partition key. The TEE is stopped afterwards unless QV_SERVE=1.
bin=${QV_BUILD_ARMHF:-$PWD/build/armhf}
run=${QV_RUN_DIR:-$PWD/build/run}
work=$run/tee
uuid=08010203000000000000000000000000
uuid_text=08010203-0000-0000-0000-000000000000
image=$bin/scripts/run.d/secure_file_ta.signed
client_bin=$bin/platform/normal_world/nw_tee_client
[ -f "$image" ] && [ -x "$client_bin" ] || { echo "run: the demo TA or the client is not built"; exit 1; }
[ -S "$work/client.sock" ] && [ -f "$work/serving.pid" ] || { echo "run: the TEE is not serving (step 1)"; exit 1; }

finish() {
  if [ "${QV_SERVE:-0}" != 1 ]; then
    kill -- "-$(cat "$work/serving.pid")" 2>/dev/null
    rm -f "$work/serving.pid"
    echo "run: the TEE was stopped"
  fi
  exit "$1"
}
fail() { echo "run: $1"; sed 's/^/       /' "$work/step2.out"; finish 1; }
# One client run; its calls are separated by --, and a session ends with
# the run. timeout bounds a run whose answers never come (a minute a call).
client() {
  local calls=1 a
  for a in "$@"; do [ "$a" = -- ] && calls=$((calls + 1)); done
  timeout $((60 * calls)) qemu-arm -L / "$client_bin" "$work/client.sock" "$@" > "$work/step2.out" 2>&1
}
# Result block N (from 1) of the last run: from its Nth "ret " line on.
block() { awk -v n="$1" '/^ret /{k++} k==n' "$work/step2.out"; }
succeeded() { block "$1" | head -n 1 | grep -q '^ret 0x00000000 '; }

# Installed where the loader looks for a TA that is not built in.
folder=$work/nw/data/vendor/vsk/ta/$uuid
mkdir -p "$folder"
install -m 0644 "$image" "$folder/$uuid.ta"
echo "run: installed the signed demo TA as ${folder#$run/}/$uuid.ta"

input=$work/secure_file.in
printf 'A secure file, kept by the demo TA through a session of the normal world.\n' > "$input"
size=$(stat -c %s "$input")

# The security manager's lines from here on tell of this step's checks.
seen=$(wc -l < "$work/launch.out")
# The TEE's lines reach launch.out through the launcher's relay: wait for
# the line at most 10 s.
manager_says() {
  local tries=0 line=
  while [ $tries -lt 100 ]; do
    line=$(tail -n +"$((seen + 1))" "$work/launch.out" | grep -o "$1" | tail -n 1)
    [ -n "$line" ] && break
    tries=$((tries + 1))
    sleep 0.1
  done
  printf '%s' "$line"
}
# Open, write (command 1), read back (command 2) and close in one run.
client open "$uuid_text" -- invoke - 1 mem-in:@"$input" value-out -- invoke - 2 mem-out:"$size" -- close -
succeeded 1 || fail "opening a session to the demo TA failed:"
session=$(block 1 | sed -n 's/.* session \(0x[0-9a-f]*\)$/\1/p')
echo "run: open $uuid_text: $(block 1)"
succeeded 2 || fail "writing the secure file failed:"
echo "run: invoke 1 (write $size bytes): $(block 2 | tr '\n' ' ')"
succeeded 3 || fail "reading the secure file back failed:"
echo "run: invoke 2 (read back): $(block 3 | head -n 1)"
back=$(block 3 | sed -n 's/^param 0 memory [0-9]* bytes //p')
echo "       read back: $(printf '%s' "$back" | xxd -r -p)"
[ "$back" = "$(xxd -p -c 100000 "$input")" ] || fail "the bytes read back differ from those written:"
succeeded 4 || fail "closing the session failed:"
echo "run: close $session: $(block 4)"

# The counter check is on (policy bits 0xC0): verification compared the
# image's anti-rollback counter (3) with the one the security manager's RPMB
# device holds for the TA and stored the image's there.
passed=$(manager_says 'VERIFY Counter Passed, image([0-9-]*) >= storage([0-9-]*)')
[ -n "$passed" ] || fail "the security manager did not check the demo TA's anti-rollback counter:"
stored=$(printf '%s' "$passed" | sed 's/.*image(\([0-9-]*\)).*/\1/')
echo "run: the security manager stored anti-rollback counter $stored for the demo TA in its RPMB device ($passed)"
# An image of the same TA signed (ta_sign, the build's key of the TA) with
# counter 2 is now refused; the image of counter 3 is put back.
older=$work/secure_file_ta.counter2
l4/tools/ta_sign/ta_sign --key "$bin/ta_keys/$uuid.key" --cert "$bin/rom/$uuid.cert" --uuid "$uuid" \
  --name secure_file_ta --counter 2 --protocol 2 "$bin/scripts/run.d/secure_file_ta" "$older" \
  > "$work/step2.out" 2>&1 || fail "signing the demo TA with counter 2 failed:"
install -m 0644 "$older" "$folder/$uuid.ta"
seen=$(wc -l < "$work/launch.out")
if client open "$uuid_text"; then
  fail "an image of the demo TA signed with counter 2 was opened after counter 3:"
fi
refused=$(manager_says 'VERIFY COUNTER Failed: image([0-9-]*) < storage([0-9-]*)')
[ -n "$refused" ] || fail "the image of counter 2 was not refused for its counter:"
echo "run: an image of the demo TA signed with counter 2 was refused: $(head -n 1 "$work/step2.out") ($refused)"
install -m 0644 "$image" "$folder/$uuid.ta"

# The TA's file partition is named by its UUID and a full stop; libqVfs
# enciphers names and bytes with AES-256-CTR under the partition key, which
# the key server derives from the key page's root secret (the simulated
# monitor's pattern 0x40..0x4f) and the partition's name.
part=$work/nw/data/vendor/vsk/$uuid.
files=("$part"/*)
[ ${#files[@]} = 1 ] && [ -f "${files[0]}" ] || fail "the partition folder ${part#$run/} does not hold one file"
stored=${files[0]}
constant=$(sed -n 's/^QVSECKEY_KDF_CONSTANT:STRING=//p' "$bin/CMakeCache.txt" | cut -c1-6)
kdf() {
  { printf '%s00000000' "$1" | xxd -r -p; printf '%s%s' "$constant" "$2"; } | openssl dgst -sha256 -binary | xxd -p -c 64
}
key=$(kdf "$(kdf 404142434445464748494a4b4c4d4e4f qrnrot)" "$uuid.")
other=$(kdf "$(kdf 404142434445464748494a4b4c4d4e4f qrnrot)" sst_client)
iv=00000000000000000000000000000000
decipher() { openssl enc -d -aes-256-ctr -K "$1" -iv "$iv"; }
echo "run: the file as it lies in the normal world's folder (${part#$run/}):"
echo "       enciphered name: $(basename "$stored")"
echo "       enciphered bytes: $(xxd -p -c 100000 "$stored")"
name=$(basename "$stored" | xxd -r -p | decipher "$key")
bytes=$(decipher "$key" < "$stored" | xxd -p -c 100000)
echo "run: deciphered with the partition key (openssl enc -d -aes-256-ctr): name \"$name\", bytes:"
echo "       $(decipher "$key" < "$stored")"
[ "$name" = secure_file ] && [ "$bytes" = "$(xxd -p -c 100000 "$input")" ] ||
  { echo "run: the file did not decipher to what was written"; finish 1; }
if [ "$(decipher "$other" < "$stored" | xxd -p -c 100000)" = "$bytes" ]; then
  echo "run: the file also deciphers with another partition's key"; finish 1
fi
echo "run: with another partition's key (sst_client) the bytes do not decipher"
echo "tee/nw/data/vendor/vsk/$uuid.   the demo TA's secure file, enciphered" >> "$run/summary.txt"
finish 0
