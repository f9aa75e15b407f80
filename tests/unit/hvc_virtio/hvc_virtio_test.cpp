// The virtio console as the host sees it: output chains taken from the output ring, input
// written into the posted buffer, the console's size from the configuration, and the device
// going away under an open line.
#include <gtest/gtest.h>

#include "fake_sched.h"
#include "host_kernel.h"
#include "kthread_host.h"
#include "tty_world.h"
#include "../../../drivers/base/base.h"

#include <asm/page_types.h>
#include <quorv/cdev.h>
#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/hvc_console.h>
#include <quorv/idr.h>
#include <quorv/kdev_t.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_ldisc.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>
#include <quorv/virtio_console.h>
#include <quorv/virtio_ring.h>
#include <quorv/workqueue.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr unsigned QUEUE_SIZE = 16;
constexpr unsigned QUEUE_ALIGN = 4096;

// One queue as the host holds it: the ring's memory and how far the host has read it.
struct host_queue {
	void *mem = nullptr;
	vring ring{};
	virtqueue *vq = nullptr;
	u16 seen = 0;

	// The next chain the guest made available, or -1.
	int next_chain()
	{
		if (seen == ring.avail->idx)
			return -1;
		return ring.avail->ring[seen++ % QUEUE_SIZE];
	}
	void give_back(int head, u32 len)
	{
		vring_used_elem &e = ring.used->ring[ring.used->idx % QUEUE_SIZE];
		e.id = (u32)head;
		e.len = len;
		__atomic_store_n(&ring.used->idx, (u16)(ring.used->idx + 1), __ATOMIC_RELEASE);
	}
};

// The console device: its size in the configuration, its two queues, what the host took.
struct console_host {
	virtio_device vdev{};
	u32 offered = 0;
	u16 cols = 0, rows = 0;
	u8 status = 0;
	int resets = 0;
	host_queue q[2];
	std::string output;
	// The host's side of the output queue: the kick of the console's poll thread and the test
	// read it at once.
	std::mutex output_lock;
	// Whether the host takes output chains when kicked (else they wait).
	bool takes_output = true;

	host_queue &input() { return q[0]; }
	// The next output chain, taken whole; false when none waits. Caller holds output_lock.
	bool take_chain()
	{
		const int head = q[1].next_chain();
		if (head < 0)
			return false;
		const vring_desc &d = q[1].ring.desc[head];
		output.append((const char *)__va((unsigned long)d.addr), d.len);
		q[1].give_back(head, 0);
		return true;
	}
	void kicked()
	{
		std::lock_guard<std::mutex> g(output_lock);
		while (takes_output && take_chain()) {
		}
	}
	void stop_reading()
	{
		std::lock_guard<std::mutex> g(output_lock);
		takes_output = false;
	}
	// A host that stopped reading takes the chain it held, and no more.
	bool read_late()
	{
		std::lock_guard<std::mutex> g(output_lock);
		return take_chain();
	}
	// Reading again, the host first takes what was made available while it did not read.
	void read_again()
	{
		std::lock_guard<std::mutex> g(output_lock);
		takes_output = true;
		while (take_chain()) {
		}
	}
	std::string taken()
	{
		std::lock_guard<std::mutex> g(output_lock);
		return output;
	}
	// Writes into the posted input buffer and raises the input queue's interrupt.
	bool type(const std::string &text)
	{
		int head = input().next_chain();
		if (head < 0)
			return false;
		const vring_desc &d = input().ring.desc[head];
		if (!(d.flags & VRING_DESC_F_WRITE) || d.len < text.size())
			return false;
		memcpy(__va((unsigned long)d.addr), text.data(), text.size());
		input().give_back(head, (u32)text.size());
		vring_interrupt(0, input().vq);
		return true;
	}
};

console_host *host_of(virtio_device *v) { return container_of(v, console_host, vdev); }

void get(virtio_device *v, unsigned offset, void *buf, unsigned len)
{
	u16 cfg[2] = {host_of(v)->cols, host_of(v)->rows};
	memset(buf, 0, len);
	if (offset + len <= sizeof(cfg))
		memcpy(buf, (const char *)cfg + offset, len);
}
u8 get_status(virtio_device *v) { return host_of(v)->status; }
void set_status(virtio_device *v, u8 s) { host_of(v)->status = s; }
void reset(virtio_device *v)
{
	host_of(v)->status = 0;
	host_of(v)->resets++;
}
u32 get_features(virtio_device *v) { return host_of(v)->offered; }
void finalize_features(virtio_device *v) { vring_transport_features(v); }

void notify(virtqueue *vq)
{
	console_host *h = host_of(vq->vdev);
	if (vq == h->q[1].vq)
		h->kicked();
}

int find_vqs(virtio_device *v, unsigned n, virtqueue *vqs[], vq_callback_t *callbacks[], const char *names[])
{
	console_host *h = host_of(v);
	for (unsigned i = 0; i < n && i < 2; i++) {
		host_queue &q = h->q[i];
		q.mem = aligned_alloc(QUEUE_ALIGN, 2 * QUEUE_ALIGN);
		memset(q.mem, 0, 2 * QUEUE_ALIGN);
		vring_init(&q.ring, QUEUE_SIZE, q.mem, QUEUE_ALIGN);
		q.seen = 0;
		q.vq = vqs[i] = vring_new_virtqueue(QUEUE_SIZE, QUEUE_ALIGN, v, q.mem, notify, callbacks[i], names[i]);
		if (!vqs[i])
			return -ENOMEM;
	}
	return 0;
}

void del_vqs(virtio_device *v)
{
	virtqueue *vq, *tmp;
	list_for_each_entry_safe(vq, tmp, &v->vqs, list)
		vring_del_virtqueue(vq);
	for (host_queue &q : host_of(v)->q) {
		free(q.mem);
		q = {};
	}
}

const virtio_config_ops console_ops = {
	.get = get,
	.set = nullptr,
	.get_status = get_status,
	.set_status = set_status,
	.reset = reset,
	.find_vqs = find_vqs,
	.del_vqs = del_vqs,
	.get_features = get_features,
	.finalize_features = finalize_features,
};


// The device core and the bus with the console's driver, once; the terminal layer per test
// (each test's threads end with it).
bool bus_up()
{
	static bool up = [] {
		idr_init_cache();
		return !devices_init() && !buses_init() && !classes_init() && !bus_register(&virtio_bus) &&
		       !virtio_cons_init();
	}();
	return up;
}

class HvcVirtio : public recorded_line_test {
protected:
	// Devices live as long as the program: the device core may still hold one it removed.
	static inline std::vector<std::unique_ptr<console_host>> all_devs;
	std::vector<console_host *> devs;
	console_host *dev = nullptr;

	void SetUp() override
	{
		ASSERT_TRUE(bus_up());
		ASSERT_NO_FATAL_FAILURE(start_recorded_tty());
		fresh_device();
	}
	void TearDown() override
	{
		close_line();
		for (console_host *d : devs)
			if (d->vdev.dev.driver)
				unregister_virtio_device(&d->vdev);
		flush_scheduled_work();
		hvc_exit();
		stop_recorded_tty();
	}
	void fresh_device()
	{
		all_devs.push_back(std::make_unique<console_host>());
		dev = all_devs.back().get();
		devs.push_back(dev);
		dev->vdev.id = {3, 0x1af4};
		dev->vdev.config = &console_ops;
	}
	void plug()
	{
		ASSERT_EQ(register_virtio_device(&dev->vdev), 0);
		ASSERT_NE(dev->vdev.dev.driver, nullptr);
	}
	void open_line() { open_recorded_line(MKDEV(HVC_MAJOR, 0)); }
};

TEST_F(HvcVirtio, OutputGoesAsChainsTheHostTakesAndInputComesBackThroughTheBuffer)
{
	plug();
	EXPECT_EQ(dev->status, VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_DRIVER_OK);
	open_line();
	tty_struct *tty = line->tty();
	const unsigned char text[] = "hello, host\n";
	EXPECT_EQ(tty->ops->write(tty, text, 12), 12);
	flush_scheduled_work();
	EXPECT_EQ(dev->output, "hello, host\n");

	// The one posted buffer: the host writes, the interrupt polls it into the line, and the
	// buffer is posted again for the next input.
	ASSERT_TRUE(dev->type("ls\n"));
	EXPECT_EQ(received(), "ls\n");
	ASSERT_TRUE(dev->type("pwd\n"));
	EXPECT_EQ(received(), "ls\npwd\n");
	// One buffer, posted at the probe and again after each input.
	EXPECT_EQ(dev->input().ring.avail->idx, 3);
}

TEST_F(HvcVirtio, TheConsoleTakesItsSizeFromTheHostWhenOffered)
{
	struct {
		u32 offered;
		unsigned short cols, rows;
	} cases[] = {
		{1u << 0, 132, 43},  // the size feature
		{0, 0, 0},           // no size: the line keeps its own
	};
	for (auto &c : cases) {
		dev->offered = c.offered;
		dev->cols = 132;
		dev->rows = 43;
		plug();
		open_line();
		flush_scheduled_work();
		EXPECT_EQ(line->tty()->winsize.ws_col, c.cols) << c.offered;
		EXPECT_EQ(line->tty()->winsize.ws_row, c.rows) << c.offered;
		// A later change reaches the open line.
		dev->cols = 100;
		dev->rows = 30;
		container_of(dev->vdev.dev.driver, virtio_driver, driver)->config_changed(&dev->vdev);  // as the transport does
		flush_scheduled_work();
		EXPECT_EQ(line->tty()->winsize.ws_col, c.offered ? 100 : 0) << c.offered;
		close_line();
		unregister_virtio_device(&dev->vdev);
		fresh_device();
	}
}

TEST_F(HvcVirtio, TheConsoleWritesThroughTheDeviceUntilItGoesAway)
{
	plug();
	open_line();
	// Console slot 0 went with the terminal: kernel messages reach the host.
	console con = hvc_con_driver;
	con.index = 0;
	con.write(&con, "boot\n", 5);
	EXPECT_EQ(dev->output, "boot\r\n");
	unregister_virtio_device(&dev->vdev);
	EXPECT_GE(dev->resets, 1);
	flush_scheduled_work();
	EXPECT_TRUE(tty_hung_up_p(&line->filp) || test_bit(TTY_HUPPED, &line->tty()->flags));
	// With the device gone a message goes nowhere.
	con.write(&con, "late\n", 5);
	EXPECT_EQ(dev->output, "boot\r\n");
	// The device again: the same line.
	close_line();
	fresh_device();
	plug();
	open_line();
	EXPECT_EQ(line->tty()->index, 0);
}

// A host that stops reading output costs one bounded wait, not the processor: while it holds
// that chain the console's lines are dropped and the line's output waits in the terminal. Read
// late, the chain still holds what was written; then the waiting output follows.
TEST_F(HvcVirtio, AHostThatStopsReadingCostsOneBoundedWait)
{
	plug();
	open_line();
	tty_struct *tty = line->tty();
	console con = hvc_con_driver;
	con.index = 0;
	dev->stop_reading();
	con.write(&con, "held\n", 5);
	con.write(&con, "dropped\n", 8);
	EXPECT_EQ(tty->ops->write(tty, (const unsigned char *)"kept\n", 5), 5);
	EXPECT_EQ(dev->q[1].ring.avail->idx, 1) << "one chain out";
	EXPECT_EQ(dev->taken(), "");

	// Once the chain is back the console's poll thread may send the waiting output at any
	// time, so the host reads only the held chain, then all that waits.
	ASSERT_TRUE(dev->read_late());
	EXPECT_EQ(dev->taken(), "held\r\n");
	dev->read_again();
	EXPECT_EQ(tty->ops->write(tty, (const unsigned char *)"more\n", 5), 5);
	EXPECT_EQ(dev->taken(), "held\r\nkept\nmore\n");
}

// A guest that prints before the virtio bus exists: console slot 0 writes through the given
// function until the device's probe takes the slot with its terminal.
std::string early_text;
int early_put(u32 vtermno, const char *buf, int count)
{
	EXPECT_EQ(vtermno, 0u);
	early_text.append(buf, (size_t)count);
	return count;
}

TEST_F(HvcVirtio, AnEarlyConsolePrintsUntilTheDeviceTakesTheSlot)
{
	early_text.clear();
	ASSERT_EQ(virtio_cons_early_init(early_put), 0);
	console con = hvc_con_driver;
	con.index = 0;
	con.write(&con, "early\n", 6);
	EXPECT_EQ(early_text, "early\r\n");
	EXPECT_EQ(virtio_cons_early_init(early_put), -1);  // the slot is taken

	plug();
	con.write(&con, "probed\n", 7);
	EXPECT_EQ(dev->output, "probed\r\n");
	EXPECT_EQ(early_text, "early\r\n");
	open_line();
	EXPECT_EQ(line->tty()->index, 0);
}

}  // namespace
