// Known-answer vectors of the self-tests: the test suite of RFC 1321 for MD5. The suites of
// algorithms not built into this kernel are empty; their table entries still carry their
// test kind and whether FIPS mode allows them.
#pragma once

#include <quorv/crypto_testmgr.h>

#define MD5_TEST_VECTORS 7

static const hash_testvec md5_tv_template[] = {
	{
		.key = nullptr,
		.plaintext = "",
		.digest = "\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec\xf8\x42\x7e",
		.tap = {},
		.psize = 0,
		.np = 0,
		.ksize = 0,
	},
	{
		.key = nullptr,
		.plaintext = "a",
		.digest = "\x0c\xc1\x75\xb9\xc0\xf1\xb6\xa8\x31\xc3\x99\xe2\x69\x77\x26\x61",
		.tap = {},
		.psize = 1,
		.np = 0,
		.ksize = 0,
	},
	{
		.key = nullptr,
		.plaintext = "abc",
		.digest = "\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72",
		.tap = {},
		.psize = 3,
		.np = 0,
		.ksize = 0,
	},
	{
		.key = nullptr,
		.plaintext = "message digest",
		.digest = "\xf9\x6b\x69\x7d\x7c\xb7\x93\x8d\x52\x5a\x2f\x31\xaa\xf1\x61\xd0",
		.tap = {},
		.psize = 14,
		.np = 0,
		.ksize = 0,
	},
	{
		.key = nullptr,
		.plaintext = "abcdefghijklmnopqrstuvwxyz",
		.digest = "\xc3\xfc\xd3\xd7\x61\x92\xe4\x00\x7d\xfb\x49\x6c\xca\x67\xe1\x3b",
		.tap = {},
		.psize = 26,
		.np = 0,
		.ksize = 0,
	},
	{
		.key = nullptr,
		.plaintext = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
		.digest = "\xd1\x74\xab\x98\xd2\x77\xd9\xf5\xa5\x61\x1c\x2c\x9f\x41\x9d\x9f",
		.tap = {20, 22, 20},
		.psize = 62,
		.np = 3,
		.ksize = 0,
	},
	{
		.key = nullptr,
		.plaintext = "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		.digest = "\x57\xed\xf4\xa2\x2b\xe3\xc9\x55\xac\x49\xda\x2e\x21\x07\xb6\x7a",
		.tap = {40, 40},
		.psize = 80,
		.np = 2,
		.ksize = 0,
	},
};
