// The Simple Boot Flag in CMOS memory (its index from ACPI's BOOT table): tells the firmware
// that a Plug-and-Play operating system booted and that the boot went well.
#include <asm/time.h>
#include <quorv/acpi.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>

namespace {

constexpr u8 SBF_RESERVED = 0x78;
constexpr u8 SBF_PNPOS = 1 << 0;
constexpr u8 SBF_BOOTING = 1 << 1;
constexpr u8 SBF_DIAG = 1 << 2;
constexpr u8 SBF_PARITY = 1 << 7;

bool parity(u8 v)
{
	int x = 0;
	for (int i = 0; i < 8; i++)
		x ^= (v >> i) & 1;
	return x != 0;
}

void sbf_write(u8 v)
{
	if (!parity(v))
		v ^= SBF_PARITY;
	printk(KERN_INFO "Simple Boot Flag at 0x%x set to 0x%x\n", sbf_port, v);
	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(v, (unsigned char)sbf_port);
	spin_unlock_irqrestore(&rtc_lock, flags);
}

u8 sbf_read(void)
{
	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	u8 v = rtc_cmos_read((unsigned char)sbf_port);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return v;
}

bool sbf_value_valid(u8 v) { return !(v & SBF_RESERVED) && parity(v); }

int sbf_init(void)
{
	if (sbf_port == -1)
		return 0;
	u8 v = sbf_read();
	if (!sbf_value_valid(v))
		printk(KERN_WARNING "Simple Boot Flag value 0x%x read from CMOS RAM was invalid\n", v);
	v &= ~SBF_RESERVED;
	v &= ~SBF_BOOTING;
	v &= ~SBF_DIAG;
	v |= SBF_PNPOS;
	sbf_write(v);
	return 0;
}
device_initcall(sbf_init);

}  // namespace
