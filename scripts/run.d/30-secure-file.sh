# Step 2: a signed demo TA keeps a secure file
# (installed from its signed image with its certificate in rom/, it writes
# a secure file and reads it back through a session of the normal world).
# The pieces it needs are not built yet, so the step is skipped (status 3)
# without failing the run.
echo "run: not built yet: the trusted file library libqVfs and the security manager's TA"
echo "     verification (qVSecManager and its service VSD), which the demo TA's secure"
echo "     file needs"
exit 3
