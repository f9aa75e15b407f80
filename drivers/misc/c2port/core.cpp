// The loadable module core: C2 ports. The two-wire protocol is clocked here in software over
// the board driver's line operations; each port is a "c2port%d" device whose attributes
// connect the lines, reset the target, read its ids and erase, read and write its flash.
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <quorv/c2port.h>
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

// Reaches a target's flash over a clock line and a data line, using callbacks from the board
// driver. Strobes and bits make up frames that access the address or data register, frames make up
// flash commands, and the sysfs files start those. A new port begins disconnected: writing access
// connects the lines, and flash_access must then be turned on before the flash can be erased, read
// or written. Operations that send frames hold the port's mutex from the check of these flags to
// their end, so frames from two callers cannot mix.
#define DRIVER_NAME "c2port"
#define DRIVER_VERSION "0.51.0"

namespace {

// Target registers, flash commands and answers.
constexpr u8 C2PORT_DEVICEID = 0x00;
constexpr u8 C2PORT_REVID = 0x01;
constexpr u8 C2PORT_FPCTL = 0x02;
constexpr u8 C2PORT_FPDAT = 0xB4;
constexpr u8 C2PORT_DEVICE_ERASE = 0x03;
constexpr u8 C2PORT_BLOCK_READ = 0x06;
constexpr u8 C2PORT_BLOCK_WRITE = 0x07;
constexpr u8 C2PORT_COMMAND_OK = 0x0D;
constexpr u8 C2PORT_OUT_READY = 0x01;
constexpr u8 C2PORT_IN_BUSY = 0x02;
// The most one block command moves; it has to fit the single length byte sent by block_command.
constexpr unsigned int C2PORT_FLASH_CHUNK = 128;

// Guards c2port_idr, from which the port numbers come.
DEFINE_SPINLOCK(c2port_idr_lock);
DEFINE_IDR(c2port_idr);
class_ *c2port_class;

// --- Line protocol ---------------------------------------------------------------------

// Interrupts off so that the low phase is not stretched.
void c2port_strobe_ck(c2port_device *dev)
{
	unsigned long flags;
	local_irq_save(flags);
	dev->ops->c2ck_set(dev, 0);
	udelay(1);
	dev->ops->c2ck_set(dev, 1);
	local_irq_restore(flags);
	udelay(1);
}

void send_bits(c2port_device *dev, unsigned int value, int bits)
{
	for (int i = 0; i < bits; i++) {
		// Lowest bit first, with the data line set before the strobe: value 0x2 in 2 bits goes out
		// as 0, then 1.
		dev->ops->c2d_set(dev, (value >> i) & 1);
		c2port_strobe_ck(dev);
	}
}

u8 receive_byte(c2port_device *dev)
{
	u8 data = 0;
	for (int i = 0; i < 8; i++) {
		// A new bit enters at the top and later rounds shift it down, so the first one received
		// ends up as bit 0: 1,0,1,1,0,0,0,0 gives 0x0D.
		data >>= 1;
		c2port_strobe_ck(dev);
		if (dev->ops->c2d_get(dev))
			data |= 0x80;
	}
	return data;
}

// START, the data line ours, then the instruction (and the one-byte length for data).
void frame_start(c2port_device *dev, unsigned int ins, bool with_length)
{
	c2port_strobe_ck(dev);
	// 0 makes the data line an output of the port, 1 an input. The frames switch to 1 as soon as
	// their own bits are out, so that the target can drive the line.
	dev->ops->c2d_dir(dev, 0);
	send_bits(dev, ins, 2);
	if (with_length)
		send_bits(dev, 0, 2);
}

// The target holds the data line low until it is done.
int frame_wait(c2port_device *dev)
{
	// A target that keeps the line low for 20 strobes counts as failed, so the wait always ends.
	for (int i = 0; i < 20; i++) {
		c2port_strobe_ck(dev);
		if (dev->ops->c2d_get(dev))
			return 0;
		udelay(1);
	}
	return -EIO;
}

void c2port_write_ar(c2port_device *dev, u8 addr)
{
	// An address frame has no wait step, so there is no error to return; a target that does not
	// answer is noticed in the data frames or polls that follow.
	frame_start(dev, 0x3, false);
	send_bits(dev, addr, 8);
	dev->ops->c2d_dir(dev, 1);
	c2port_strobe_ck(dev);  // STOP
}

u8 c2port_read_ar(c2port_device *dev)
{
	frame_start(dev, 0x2, false);
	dev->ops->c2d_dir(dev, 1);
	u8 addr = receive_byte(dev);
	c2port_strobe_ck(dev);  // STOP
	return addr;
}

int c2port_write_dr(c2port_device *dev, u8 data)
{
	frame_start(dev, 0x1, true);
	send_bits(dev, data, 8);
	dev->ops->c2d_dir(dev, 1);
	if (frame_wait(dev))
		return -EIO;
	c2port_strobe_ck(dev);  // STOP
	return 0;
}

int c2port_read_dr(c2port_device *dev, u8 *data)
{
	frame_start(dev, 0x0, true);
	dev->ops->c2d_dir(dev, 1);
	// The wait comes before the byte here, after it in c2port_write_dr. On failure *data is left
	// untouched.
	if (frame_wait(dev))
		return -EIO;
	*data = receive_byte(dev);
	c2port_strobe_ck(dev);  // STOP
	return 0;
}

// Reads the address register as status until the bit has the wanted state. With bit 0x02 and set
// false, status 0x03 keeps it waiting and 0x01 ends it with 0. After the given number of tries the
// result is -EIO.
int c2port_poll_status(c2port_device *dev, u8 bit, bool set, int tries)
{
	for (int i = 0; i < tries; i++) {
		u8 status = c2port_read_ar(dev);
		if (!!(status & bit) == set)
			return 0;
		udelay(1);
	}
	return -EIO;
}

int c2port_poll_in_busy(c2port_device *dev) { return c2port_poll_status(dev, C2PORT_IN_BUSY, false, 20); }
// Output gets a far larger limit because the target may have to finish an erase or a block first:
// 10000 tries spend at least 10 ms in udelay alone, against 20 µs for the input side.
int c2port_poll_out_ready(c2port_device *dev) { return c2port_poll_status(dev, C2PORT_OUT_READY, true, 10000); }

// A byte to the flash data register, and the target's wait for it.
int write_and_settle(c2port_device *dev, u8 value)
{
	int ret = c2port_write_dr(dev, value);
	return ret ? ret : c2port_poll_in_busy(dev);
}

// The answer to a flash command, once it is ready: anything but "accepted" is -EBUSY.
int read_command_status(c2port_device *dev)
{
	int ret = c2port_poll_out_ready(dev);
	if (ret)
		return ret;
	u8 status;
	ret = c2port_read_dr(dev, &status);
	if (ret)
		return ret;
	return status == C2PORT_COMMAND_OK ? 0 : -EBUSY;
}

// A block command with its address and length, up to the target's acceptance of them.
int block_command(c2port_device *dev, u8 command, loff_t offset, size_t n)
{
	// The address register stays on C2PORT_FPDAT afterwards, so the data bytes that the callers
	// transfer next need no new address frame.
	c2port_write_ar(dev, C2PORT_FPDAT);
	int ret = write_and_settle(dev, command);
	if (!ret)
		ret = read_command_status(dev);
	// High address byte, low address byte, length: offset 0x0280 with 128 bytes sends 0x02, 0x80,
	// 0x80.
	u8 params[3] = {(u8)(offset >> 8), (u8)offset, (u8)n};
	// Steps run only while ret is 0, so the first error ends the sequence and is the one returned.
	for (int i = 0; !ret && i < 3; i++)
		ret = write_and_settle(dev, params[i]);
	if (!ret)
		ret = read_command_status(dev);
	return ret;
}

// --- Operations --------------------------------------------------------------------------

unsigned int flash_total(c2port_device *dev) { return (unsigned int)dev->ops->block_size * dev->ops->blocks_num; }

void c2port_reset(c2port_device *dev)
{
	unsigned long flags;
	local_irq_save(flags);
	dev->ops->c2ck_set(dev, 0);
	// Low for 25 µs, against 1 µs in c2port_strobe_ck; the longer pulse is what sets a reset apart
	// from a clock strobe.
	udelay(25);
	dev->ops->c2ck_set(dev, 1);
	local_irq_restore(flags);
	udelay(1);
	// After a reset, flash access must be enabled again with the sequence in c2port_enable_flash.
	dev->flash_access = 0;
}

int c2port_read_id(c2port_device *dev, u8 reg, u8 *value)
{
	c2port_write_ar(dev, reg);
	return c2port_read_dr(dev, value);
}

int c2port_enable_flash(c2port_device *dev)
{
	c2port_write_ar(dev, C2PORT_FPCTL);
	// Two writes in this order, then 25 ms before the first flash command. Sleeping is possible
	// because the caller holds a mutex, not a spinlock.
	int ret = c2port_write_dr(dev, 0x02);
	if (!ret)
		ret = c2port_write_dr(dev, 0x01);
	if (!ret)
		msleep(25);
	return ret;
}

int c2port_flash_erase(c2port_device *dev)
{
	c2port_write_ar(dev, C2PORT_FPDAT);
	int ret = write_and_settle(dev, C2PORT_DEVICE_ERASE);
	if (!ret)
		ret = read_command_status(dev);
	// Sent once the erase command is accepted; the wait for the erase itself starts only after all
	// three bytes have gone through.
	static const u8 confirm[3] = {0xDE, 0xAD, 0xA5};
	for (int i = 0; !ret && i < 3; i++)
		ret = write_and_settle(dev, confirm[i]);
	if (!ret)
		ret = c2port_poll_out_ready(dev);
	return ret;
}

ssize_t c2port_flash_read(c2port_device *dev, char *buffer, loff_t offset, size_t count)
{
	unsigned int total = flash_total(dev);
	// At or past the end a read returns 0, which readers take as end of file.
	if (offset >= total)
		return 0;
	// One call moves at most 128 bytes and stops at the end of the flash, so callers must expect
	// short counts. With 1000 bytes in total, offset 900 and count 4096 give 100.
	size_t n = min(min((size_t)C2PORT_FLASH_CHUNK, (size_t)(total - offset)), count);
	int ret = block_command(dev, C2PORT_BLOCK_READ, offset, n);
	for (size_t i = 0; !ret && i < n; i++) {
		ret = c2port_poll_out_ready(dev);
		if (!ret)
			ret = c2port_read_dr(dev, reinterpret_cast<u8 *>(buffer) + i);
	}
	return ret ? ret : (ssize_t)n;
}

ssize_t c2port_flash_write(c2port_device *dev, const char *buffer, loff_t offset, size_t count)
{
	unsigned int total = flash_total(dev);
	// An error here, not 0 as in the read: a writer could repeat a call that returns 0 without
	// getting any further.
	if (offset >= total)
		return -EINVAL;
	size_t n = min(min((size_t)C2PORT_FLASH_CHUNK, count), (size_t)(total - offset));
	int ret = block_command(dev, C2PORT_BLOCK_WRITE, offset, n);
	for (size_t i = 0; !ret && i < n; i++)
		ret = write_and_settle(dev, (u8)buffer[i]);
	// The polls above show only that the bytes were taken in; this one waits until the target
	// reports the block done.
	if (!ret)
		ret = c2port_poll_out_ready(dev);
	return ret ? ret : (ssize_t)n;
}

// --- Attributes --------------------------------------------------------------------------

c2port_device *port_of(device *dev) { return static_cast<c2port_device *>(dev_get_drvdata(dev)); }

// An integer as "%d" reads one: optional blanks and sign, then at least one digit.
bool parse_int(const char *buf, int *value)
{
	while (*buf == ' ' || *buf == '\t' || *buf == '\n')
		buf++;
	bool negative = *buf == '-';
	if (*buf == '-' || *buf == '+')
		buf++;
	// One digit is required, and text after the digits is ignored: "1" with a newline gives 1,
	// while "-" alone is refused.
	if (*buf < '0' || *buf > '9')
		return false;
	int v = 0;
	while (*buf >= '0' && *buf <= '9')
		v = v * 10 + (*buf++ - '0');
	*value = negative ? -v : v;
	return true;
}

ssize_t name_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%s\n", port_of(dev)->name); }

ssize_t blocks_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", port_of(dev)->ops->blocks_num);
}

ssize_t block_size_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", port_of(dev)->ops->block_size);
}

ssize_t flash_size_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", (int)flash_total(port_of(dev)));
}

ssize_t access_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%d\n", port_of(dev)->access); }

ssize_t access_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	c2port_device *c2dev = port_of(dev);
	int status;
	if (!parse_int(buf, &status))
		return -EINVAL;
	mutex_lock(&c2dev->mutex);
	// Any number but 0 means on, so "5" and "-1" both store 1.
	c2dev->access = !!status;
	// The clock idles high before the lines are connected.
	if (c2dev->access)
		c2dev->ops->c2ck_set(c2dev, 1);
	// Connecting goes in a fixed order: clock high, lines enabled, then the data line made an
	// input, so that the port does not drive it between frames. Disconnecting needs only this
	// call.
	c2dev->ops->access(c2dev, c2dev->access);
	if (c2dev->access)
		c2dev->ops->c2d_dir(c2dev, 1);
	mutex_unlock(&c2dev->mutex);
	return (ssize_t)count;
}

// Takes the port's mutex for an operation that drives the lines: false, the mutex released, when
// they are not connected (or, with flash, flash access is off). Asked under the mutex: a release
// between the question and the lock would leave the operation driving lines no longer connected.
bool lock_connected(c2port_device *c2dev, bool flash)
{
	mutex_lock(&c2dev->mutex);
	// On true the mutex stays locked, and the caller has to unlock it once its operation is over.
	if (c2dev->access && (!flash || c2dev->flash_access))
		return true;
	mutex_unlock(&c2dev->mutex);
	return false;
}

ssize_t reset_store(device *dev, device_attribute *, const char *, size_t count)
{
	c2port_device *c2dev = port_of(dev);
	if (!lock_connected(c2dev, false))
		return -EBUSY;
	// The written text is not looked at; any write resets the target.
	c2port_reset(c2dev);
	mutex_unlock(&c2dev->mutex);
	return (ssize_t)count;
}

ssize_t show_id(device *dev, u8 reg, char *buf)
{
	c2port_device *c2dev = port_of(dev);
	u8 value = 0;
	if (!lock_connected(c2dev, false))
		return -EBUSY;
	int ret = c2port_read_id(c2dev, reg, &value);
	mutex_unlock(&c2dev->mutex);
	if (ret < 0) {
		dev_err(dev, "cannot read from %s\n", c2dev->name);
		return ret;
	}
	return sprintf(buf, "%d\n", value);
}

ssize_t dev_id_show(device *dev, device_attribute *, char *buf) { return show_id(dev, C2PORT_DEVICEID, buf); }
ssize_t rev_id_show(device *dev, device_attribute *, char *buf) { return show_id(dev, C2PORT_REVID, buf); }

ssize_t flash_access_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", port_of(dev)->flash_access);
}

ssize_t flash_access_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	c2port_device *c2dev = port_of(dev);
	int status;
	if (!parse_int(buf, &status))
		return -EINVAL;
	if (!lock_connected(c2dev, false))
		return -EBUSY;
	c2dev->flash_access = !!status;
	// Turning access off only clears the flag and sends nothing to the target.
	int ret = c2dev->flash_access ? c2port_enable_flash(c2dev) : 0;
	mutex_unlock(&c2dev->mutex);
	if (ret < 0) {
		dev_err(dev, "cannot enable %s flash programming\n", c2dev->name);
		return ret;
	}
	return (ssize_t)count;
}

ssize_t flash_erase_store(device *dev, device_attribute *, const char *, size_t count)
{
	c2port_device *c2dev = port_of(dev);
	// Needs flash access as well as connected lines. As with reset, the written text does not
	// matter.
	if (!lock_connected(c2dev, true))
		return -EBUSY;
	int ret = c2port_flash_erase(c2dev);
	mutex_unlock(&c2dev->mutex);
	if (ret < 0) {
		dev_err(dev, "cannot erase %s flash\n", c2dev->name);
		return ret;
	}
	return (ssize_t)count;
}

// Binary file callbacks get the kobject embedded in the device, so container_of leads back to the
// device and its drvdata to the port.
c2port_device *port_of_kobj(kobject *kobj) { return port_of(container_of(kobj, device, kobj)); }

ssize_t flash_data_read(kobject *kobj, bin_attribute *, char *buffer, loff_t offset, size_t count)
{
	c2port_device *c2dev = port_of_kobj(kobj);
	if (!lock_connected(c2dev, true))
		return -EBUSY;
	ssize_t ret = c2port_flash_read(c2dev, buffer, offset, count);
	mutex_unlock(&c2dev->mutex);
	if (ret < 0)
		dev_err(c2dev->dev, "cannot read %s flash\n", c2dev->name);
	return ret;
}

ssize_t flash_data_write(kobject *kobj, bin_attribute *, char *buffer, loff_t offset, size_t count)
{
	c2port_device *c2dev = port_of_kobj(kobj);
	if (!lock_connected(c2dev, true))
		return -EBUSY;
	ssize_t ret = c2port_flash_write(c2dev, buffer, offset, count);
	mutex_unlock(&c2dev->mutex);
	if (ret < 0)
		dev_err(c2dev->dev, "cannot write %s flash\n", c2dev->name);
	return ret;
}

// Files common to all ports, created with each device through the class. flash_data is not among
// them because its size depends on the port; c2port_device_register adds it.
device_attribute c2port_attrs[] = {
	__ATTR(name, 0444, name_show, nullptr),
	__ATTR(flash_blocks_num, 0444, blocks_show, nullptr),
	__ATTR(flash_block_size, 0444, block_size_show, nullptr),
	__ATTR(flash_size, 0444, flash_size_show, nullptr),
	__ATTR(access, 0644, access_show, access_store),
	__ATTR(reset, 0200, nullptr, reset_store),
	__ATTR(dev_id, 0444, dev_id_show, nullptr),
	__ATTR(rev_id, 0444, rev_id_show, nullptr),
	__ATTR(flash_access, 0644, flash_access_show, flash_access_store),
	__ATTR(flash_erase, 0200, nullptr, flash_erase_store),
	__ATTR_NULL,
};

int get_port_id(int *id)
{
	int ret;
	do {
		// Memory is set aside outside the spinlock, since GFP_KERNEL may sleep. Another caller can
		// use it up before the lock is taken; idr_get_new then returns -EAGAIN and the loop starts
		// over.
		if (!idr_pre_get(&c2port_idr, GFP_KERNEL))
			return -ENOMEM;
		unsigned long flags;
		spin_lock_irqsave(&c2port_idr_lock, flags);
		// Only the number is needed, so no pointer is stored with it.
		ret = idr_get_new(&c2port_idr, nullptr, id);
		spin_unlock_irqrestore(&c2port_idr_lock, flags);
	} while (ret == -EAGAIN);
	return ret;
}

void put_port_id(int id)
{
	unsigned long flags;
	spin_lock_irqsave(&c2port_idr_lock, flags);
	idr_remove(&c2port_idr, id);
	spin_unlock_irqrestore(&c2port_idr_lock, flags);
}

int __init c2port_init(void)
{
	printk(KERN_INFO "Silicon Labs C2 port support v. " DRIVER_VERSION "\n");
	c2port_class = class_create(THIS_MODULE, "c2port");
	if (IS_ERR(c2port_class)) {
		printk(KERN_ERR "c2port: failed to allocate class\n");
		return -ENOMEM;
	}
	// Set before a port can be registered, as device_create makes the files from this array.
	c2port_class->dev_attrs = c2port_attrs;
	return 0;
}

void __exit c2port_exit(void) { class_destroy(c2port_class); }

}  // namespace

extern "C" {

// Creates a port on behalf of a board driver. Errors come back as an ERR_PTR and not as null, so
// callers test with IS_ERR. ops is kept by pointer and must stay valid until the port is
// unregistered.
c2port_device *c2port_device_register(const char *name, c2port_ops *ops, void *devdata)
{
	// These five callbacks are called later without a check, so a missing one is refused here.
	if (!ops || !ops->access || !ops->c2d_dir || !ops->c2d_get || !ops->c2d_set || !ops->c2ck_set)
		return static_cast<c2port_device *>(ERR_PTR(-EINVAL));
	auto *c2dev = static_cast<c2port_device *>(kzalloc(sizeof(c2port_device), GFP_KERNEL));
	if (!c2dev)
		return static_cast<c2port_device *>(ERR_PTR(-ENOMEM));
	int ret = get_port_id(&c2dev->id);
	if (ret < 0)
		goto error_idr_get_new;
	// Passing c2dev as drvdata is what lets port_of find the port from its device.
	c2dev->dev = device_create(c2port_class, nullptr, 0, c2dev, "c2port%d", c2dev->id);
	if (IS_ERR_OR_NULL(c2dev->dev)) {
		ret = -ENOMEM;
		goto error_device_create;
	}
	snprintf(c2dev->name, sizeof(c2dev->name), "%s", name);
	c2dev->ops = ops;
	mutex_init(&c2dev->mutex);
	c2dev->flash_data.attr.name = "flash_data";
	c2dev->flash_data.attr.mode = 0644;
	c2dev->flash_data.size = flash_total(c2dev);
	c2dev->flash_data.read = flash_data_read;
	c2dev->flash_data.write = flash_data_write;
	ret = device_create_bin_file(c2dev->dev, &c2dev->flash_data);
	if (ret)
		goto error_device_create_bin_file;
	c2dev->access = c2dev->flash_access = 0;
	// Puts the lines in the disconnected state that access = 0 stands for.
	ops->access(c2dev, 0);
	dev_info(c2dev->dev, "C2 port %s added\n", name);
	dev_info(c2dev->dev, "%s flash has %d blocks x %d bytes (%d bytes total)\n", name, ops->blocks_num,
		 ops->block_size, (int)flash_total(c2dev));
	return c2dev;

// The labels undo the setup in reverse and fall through, so a jump releases just what was obtained
// before the failure.
error_device_create_bin_file:
	device_unregister(c2dev->dev);
error_device_create:
	put_port_id(c2dev->id);
error_idr_get_new:
	kfree(c2dev);
	return static_cast<c2port_device *>(ERR_PTR(ret));
}

void c2port_device_unregister(c2port_device *c2dev)
{
	// Null is accepted, but the ERR_PTR of a failed registration must not be passed in.
	if (!c2dev)
		return;
	dev_info(c2dev->dev, "C2 port %s removed\n", c2dev->name);
	// The flash file goes first, so no new transfer starts while the port is taken apart; c2dev is
	// freed last because the steps before still use it.
	device_remove_bin_file(c2dev->dev, &c2dev->flash_data);
	put_port_id(c2dev->id);
	device_unregister(c2dev->dev);
	kfree(c2dev);
}

}  // extern "C"

module_init(c2port_init);
module_exit(c2port_exit);
MODULE_DESCRIPTION("Silicon Labs C2 port support v. " DRIVER_VERSION);
MODULE_LICENSE("GPL");
