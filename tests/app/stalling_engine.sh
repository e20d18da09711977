#!/bin/sh
# An engine that says one thing and then does nothing at all, for the stall watch.
echo "Probed 1 files"
exec sleep 600
