#!/bin/sh
# An engine that says one thing and then does nothing at all, for the stall watch; it does not
# even listen to SIGTERM.
echo "Probed 1 files"
trap '' TERM
exec sleep 600
