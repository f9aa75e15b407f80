// The HPET's register access and the state the rest of the kernel asks about, apart from the
// set-up so that the restart path and the chipset quirks reach only this.
#include <asm/hpet.h>

extern "C" {
unsigned long hpet_address;
// Where a chipset quirk switched a hidden HPET on (0: none).
unsigned long force_hpet_address;
int boot_hpet_disable;
int hpet_force_user;
int hpet_legacy_int_enabled;
// Set by chipset quirks whose message delivery is broken.
u8 hpet_msi_disable;

unsigned int hpet_readl(unsigned int a)
{
	return *reinterpret_cast<volatile u32 *>(hpet_virt_address + a);
}

void hpet_writel(unsigned int d, unsigned int a)
{
	*reinterpret_cast<volatile u32 *>(hpet_virt_address + a) = d;
}

int hpet_capable(void) { return !boot_hpet_disable && hpet_address; }

int is_hpet_enabled(void) { return hpet_capable() && hpet_legacy_int_enabled; }

void hpet_disable(void)
{
	if (!hpet_capable() || !hpet_virt_address)
		return;
	unsigned int cfg = hpet_readl(HPET_CFG);
	if (hpet_legacy_int_enabled) {
		cfg &= ~HPET_CFG_LEGACY;
		hpet_legacy_int_enabled = 0;
	}
	cfg &= ~HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}
}
