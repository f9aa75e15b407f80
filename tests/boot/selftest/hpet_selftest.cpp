// "selftest=hpet" (early): hands QEMU's HPET block at its fixed address to the clock code, as
// the firmware's table would, so that the tick moves to it and /dev/hpet gets its spare
// comparator.
#include <asm/hpet.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>

namespace {

constexpr unsigned long QEMU_HPET_BASE = 0xfed00000;

void hpet_handover()
{
	hpet_address = QEMU_HPET_BASE;
	printk(KERN_INFO "hpet: block at 0x%lx handed to the clock code\n", hpet_address);
}
BOOT_SELFTEST("hpet", hpet_handover);

}  // namespace
