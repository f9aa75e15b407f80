// The 8237A DMA controllers as a system device: the firmware may leave them in any state after
// a resume, so every channel is reset to a harmless transfer and the cascade is unmasked.
#include <asm/i8237.h>
#include <asm/io.h>
#include <quorv/device.h>
#include <quorv/dma.h>
#include <quorv/init.h>
#include <quorv/spinlock.h>
#include <quorv/sysdev.h>

namespace {

// Address and count registers: channels 0-3 on the first controller, 4-7 on the second.
constexpr u8 dma_addr_port[MAX_DMA_CHANNELS] = {0x00, 0x02, 0x04, 0x06, 0xc0, 0xc4, 0xc8, 0xcc};
constexpr u8 dma_count_port[MAX_DMA_CHANNELS] = {0x01, 0x03, 0x05, 0x07, 0xc2, 0xc6, 0xca, 0xce};
// Channel 4 is the cascade and has no page register.
constexpr u8 dma_page_port[MAX_DMA_CHANNELS] = {0x87, 0x83, 0x81, 0x82, 0, 0x8b, 0x89, 0x8a};

constexpr int DMA1_CLEAR_FF = 0x0c, DMA2_CLEAR_FF = 0xd8;
constexpr int DMA1_MASTER_CLEAR = 0x0d, DMA2_MASTER_CLEAR = 0xda;
constexpr int DMA2_MASK_REG = 0xd4;

int i8237A_suspend(sys_device *, pm_message) { return 0; }

int i8237A_resume(sys_device *)
{
	unsigned long flags;

	spin_lock_irqsave(&dma_spin_lock, flags);
	outb(0, DMA1_MASTER_CLEAR);
	outb(0, DMA2_MASTER_CLEAR);
	for (unsigned int i = 0; i < MAX_DMA_CHANNELS; i++) {
		// Address 0 and a one-byte (one-word) transfer: the count register holds count - 1.
		outb(0, i < 4 ? DMA1_CLEAR_FF : DMA2_CLEAR_FF);
		if (dma_page_port[i])
			outb(0, dma_page_port[i]);
		outb(0, dma_addr_port[i]);
		outb(0, dma_addr_port[i]);
		outb(0, i < 4 ? DMA1_CLEAR_FF : DMA2_CLEAR_FF);
		outb(0, dma_count_port[i]);
		outb(0, dma_count_port[i]);
	}
	// Unmask channel 4 so the first controller's requests pass the cascade.
	outb(4 & 3, DMA2_MASK_REG);
	spin_unlock_irqrestore(&dma_spin_lock, flags);
	return 0;
}

} // namespace

sysdev_class i8237_sysdev_class = {
	.name = "i8237",
	.drivers = {},
	.shutdown = nullptr,
	.suspend = i8237A_suspend,
	.resume = i8237A_resume,
	.kset = {},
};

sys_device device_i8237A = {.id = 0, .cls = &i8237_sysdev_class, .kobj = {}};

int i8237A_init_sysfs(void)
{
	int error = sysdev_class_register(&i8237_sysdev_class);
	if (!error)
		error = sysdev_register(&device_i8237A);
	return error;
}

device_initcall(i8237A_init_sysfs);
