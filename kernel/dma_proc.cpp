// /proc/dma: the ISA DMA channels taken and by whom.
#include <quorv/dma.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>

namespace {

// Lists the taken DMA channels in /proc/dma, one line each, straight from the ownership table when
// the file is read; a channel with a null name shows an empty one.
int proc_dma_show(seq_file *m, void *)
{
	for (unsigned int i = 0; i < MAX_DMA_CHANNELS; i++) {
		// Channel 4 starts out taken, which gives the line " 4: cascade".
		if (__atomic_load_n(&dma_chan_busy[i].lock, __ATOMIC_ACQUIRE))
			seq_printf(m, "%2d: %s\n", i, dma_chan_busy[i].device_id ? dma_chan_busy[i].device_id : "");
	}
	return 0;
}

int proc_dma_open(inode *, file *file) { return single_open(file, proc_dma_show, nullptr); }

const file_operations proc_dma_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_dma_open,
	.release = single_release,
};

int __init proc_dma_init(void)
{
	proc_create("dma", 0, nullptr, &proc_dma_operations);
	return 0;
}
__initcall(proc_dma_init);

}  // namespace
