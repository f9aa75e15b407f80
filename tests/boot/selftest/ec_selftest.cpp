// A byte read from the embedded controller of the test SSDT ("selftest=ec", late), which never
// answers: the read must end with a time-out, not hang.
#include <quorv/acpi/ec.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>

namespace {

void ec_selftest()
{
	u8 value = 0;
	int err = ec_read(0x40, &value);
	printk(KERN_INFO "ec: read 0x40 gives %d\n", err);
}

}  // namespace

LATE_BOOT_SELFTEST("ec", ec_selftest);
