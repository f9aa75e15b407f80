// FIPS mode: chosen by the boot option "fips=" (any non-zero number enables it); a failing
// self-test then stops the system, and algorithms not allowed in it are refused.
#include <quorv/crypto_internal.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>

extern "C" {
int fips_enabled;
}

namespace {
int fips_enable(char *str)
{
	fips_enabled = !!simple_strtol(str, nullptr, 0);
	printk(KERN_INFO "fips mode: %s\n", fips_enabled ? "enabled" : "disabled");
	return 1;
}
}

__setup("fips=", fips_enable);
