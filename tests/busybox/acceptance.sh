#!/bin/sh
echo "acceptance: start"
ls -l /
echo "acceptance: end"
reboot -f
