#!/bin/sh
# Core files on the running kernel: /proc/crypto lists the built-in MD5 after its self-test,
# crypto/fips_enabled reads 0 and refuses writes, and vm/scan_unevictable_pages takes a scan
# request and reads 0 again. Each check prints "check NAME: ok" or "check NAME: FAIL ...".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh

echo "core files: start"
mount -t proc proc /proc
cat /proc/crypto > /tmp/crypto
check crypto_md5 has /tmp/crypto '^name +: md5$'
check crypto_driver has /tmp/crypto '^driver +: md5-generic$'
check crypto_module has /tmp/crypto '^module +: kernel$'
check crypto_tested has /tmp/crypto '^selftest +: passed$'
check crypto_type has /tmp/crypto '^type +: shash$'
check crypto_digestsize has /tmp/crypto '^digestsize +: 16$'
check fips_off same 0 "$(cat /proc/sys/crypto/fips_enabled)"
check fips_read_only sh -c "! echo 1 > /proc/sys/crypto/fips_enabled 2>/dev/null"
V=/proc/sys/vm/scan_unevictable_pages
check scan_request sh -c "echo 1 > $V"
check scan_reads_zero same 0 "$(cat $V)"
echo "core files: done"
reboot -f
