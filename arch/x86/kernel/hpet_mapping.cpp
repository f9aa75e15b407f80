// The HPET register block's uncached mapping.
#include <asm/hpet.h>
#include <asm/io.h>

extern "C" {
volatile u8 *hpet_virt_address;

bool hpet_set_mapping(void)
{
	hpet_virt_address = static_cast<volatile u8 *>(ioremap_nocache(hpet_address, HPET_MMAP_SIZE));
	return hpet_virt_address != nullptr;
}

void hpet_clear_mapping(void)
{
	iounmap(hpet_virt_address);
	hpet_virt_address = nullptr;
}
}
