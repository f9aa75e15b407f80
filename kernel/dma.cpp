// ISA DMA channel ownership (one atomic lock word per channel) and the lock over the controllers.
#include <quorv/dma.h>

#include <quorv/errno.h>
#include <quorv/printk.h>

extern "C" {

DEFINE_SPINLOCK(dma_spin_lock);

// Channel 4 cascades the second controller into the first.
dma_chan_owner dma_chan_busy[MAX_DMA_CHANNELS] = {
	{0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr},
	{1, "cascade"}, {0, nullptr}, {0, nullptr}, {0, nullptr},
};

int request_dma(unsigned int dmanr, const char *device_id)
{
	if (dmanr >= MAX_DMA_CHANNELS)
		return -EINVAL;
	if (__atomic_exchange_n(&dma_chan_busy[dmanr].lock, 1, __ATOMIC_SEQ_CST) != 0)
		return -EBUSY;
	dma_chan_busy[dmanr].device_id = device_id;
	return 0;
}

void free_dma(unsigned int dmanr)
{
	if (dmanr >= MAX_DMA_CHANNELS) {
		printk(KERN_WARNING "Trying to free DMA%d\n", dmanr);
		return;
	}
	if (__atomic_exchange_n(&dma_chan_busy[dmanr].lock, 0, __ATOMIC_SEQ_CST) == 0)
		printk(KERN_WARNING "Trying to free free DMA%d\n", dmanr);
}

} // extern "C"
