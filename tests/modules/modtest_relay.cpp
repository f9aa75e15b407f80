// A relay channel of four 64-byte sub-buffers with its files in debugfs ("modtest_relay/cpuN").
// Writing N to the parameter "write" logs N numbered records of 19 bytes ("relay record 00001"
// and a newline; three fill a sub-buffer up to 7 bytes of padding), "toobig" logs one record
// larger than a sub-buffer, "flush" publishes the partial sub-buffer.
#include <asm/irqflags.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/relay.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {
constexpr size_t SUBBUF_SIZE = 64;
constexpr size_t N_SUBBUFS = 4;
constexpr size_t RECORD_SIZE = 19;

dentry *dir;
rchan *chan;
unsigned int written;  // records logged so far, numbering the next
unsigned int dropped;  // records the channel refused

dentry *create_buf_file(const char *filename, dentry *parent, int mode, rchan_buf *buf, int *)
{
	return debugfs_create_file(filename, (umode_t)mode, parent, buf, &relay_file_operations);
}

int remove_buf_file(dentry *d)
{
	debugfs_remove(d);
	return 0;
}

// Default switching: a full buffer stops until a reader frees a sub-buffer.
rchan_callbacks callbacks = {
	.create_buf_file = create_buf_file,
	.remove_buf_file = remove_buf_file,
};

void log_record(size_t size)
{
	char text[RECORD_SIZE + 1];
	snprintf(text, sizeof(text), "relay record %05u\n", written + 1);
	// Interrupts off: the CPU and its buffer stay this writer's until the record is written.
	unsigned long flags;
	local_irq_save(flags);
	void *rec = relay_reserve(chan, size);
	if (rec) {
		memcpy(rec, text, RECORD_SIZE);
		if (size > RECORD_SIZE)
			memset((char *)rec + RECORD_SIZE, '.', size - RECORD_SIZE);
		written++;
	} else
		dropped++;
	local_irq_restore(flags);
}

int write_set(const char *val, kernel_param *)
{
	unsigned long n = simple_strtoul(val, nullptr, 10);
	if (n > 1000)
		return -EINVAL;
	while (n--)
		log_record(RECORD_SIZE);
	return 0;
}
int toobig_set(const char *, kernel_param *)
{
	log_record(SUBBUF_SIZE + 1);
	return 0;
}
int flush_set(const char *, kernel_param *)
{
	relay_flush(chan);
	return 0;
}
int none_get(char *buffer, kernel_param *) { return sprintf(buffer, "0"); }

int __init relay_test_init(void)
{
	dir = debugfs_create_dir("modtest_relay", nullptr);
	if (!dir)
		return -ENOMEM;
	chan = relay_open("cpu", dir, SUBBUF_SIZE, N_SUBBUFS, &callbacks, nullptr);
	if (!chan) {
		debugfs_remove(dir);
		return -ENOMEM;
	}
	return 0;
}

void __exit relay_test_exit(void)
{
	relay_close(chan);
	debugfs_remove(dir);
}
}  // namespace

module_param_call(write, write_set, none_get, nullptr, 0200);
module_param_call(toobig, toobig_set, none_get, nullptr, 0200);
module_param_call(flush, flush_set, none_get, nullptr, 0200);
module_param(written, uint, 0444);
module_param(dropped, uint, 0444);
module_init(relay_test_init);
module_exit(relay_test_exit);
MODULE_LICENSE("GPL");
