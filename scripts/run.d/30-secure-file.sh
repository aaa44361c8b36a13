# Step 2: a signed demo TA keeps a secure file
# (installed from its signed image with its certificate in rom/, it writes
# a secure file and reads it back through a session of the normal world).
# The demo TA and this step's road are not built yet, so the step is
# skipped (status 3) without failing the run.
echo "run: not built yet: the signed demo TA that keeps a secure file"
exit 3
