// Sequences of operations on a C2 port's files over the software target: "access",
// "reset", the id reads, "flash_access", "flash_erase" and flash block reads and writes at
// any offset and size. Each step answers a count or one of the errors the port gives; a
// read gives the target's own bytes, a write changes only the bytes it claims, and nothing
// reaches past the flash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_kernel.h"
#include "input_reader.h"
#include "sysfs_files_host.h"

#include <quorv/c2port.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/sched.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

#include "../modules/c2board/c2_target.h"

extern "C" int init_module(void);

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

c2sim::target *chip;
// Until a transfer fails half-way the target's flash engine follows the port; after that it
// may take the next command's bytes as the last one's, so only the answers are checked.
bool in_step;

void line_access(c2port_device *, int) {}
void line_dir(c2port_device *, int dir) { chip->dir(dir); }
int line_get(c2port_device *) { return chip->get(); }
void line_set(c2port_device *, int level) { chip->set(level); }
void line_ck(c2port_device *, int level) { chip->ck(level); }

// The target's flash is 1024 bytes: two blocks of 512, as the test board has.
c2port_ops ops = {
	.block_size = 512,
	.blocks_num = 2,
	.access = line_access,
	.c2d_dir = line_dir,
	.c2d_get = line_get,
	.c2d_set = line_set,
	.c2ck_set = line_ck,
};
constexpr unsigned kTotal = 1024;
static_assert(kTotal == c2sim::target::kFlash);

void start_once()
{
	static bool started;
	if (started)
		return;
	started = true;
	current->ve_task_info.exec_env = &ve0;
	idr_init_cache();
	check(devices_init() == 0);
	check(classes_init() == 0);
	check(init_module() == 0);
}

// Text for an integer file: a short run of input bytes, or a number, both with the newline
// a shell adds.
std::string text_of(input_reader &in)
{
	unsigned pick = in.byte();
	if (pick & 0x80)
		return std::to_string((int)(pick & 0x7f) - 8) + "\n";
	std::string text;
	for (unsigned n = pick & 7; n && !in.empty(); n--)
		text += (char)in.byte();
	return text;
}

void flash_read(c2port_device *port, bin_attribute *bin, input_reader &in, bool usable)
{
	loff_t offset = in.word() % (kTotal + 64);
	size_t count = in.word() % 4097;
	char *buffer = static_cast<char *>(malloc(count ? count : 1));  // exactly count: overruns show
	ssize_t rc = bin->read(&port->dev->kobj, bin, buffer, offset, count);
	if (!usable) {
		check(rc == -EBUSY);
	} else if (rc >= 0) {
		size_t room = offset >= (loff_t)kTotal ? 0 : kTotal - (size_t)offset;
		size_t want = count < room ? count : room;
		check((size_t)rc == (want < 128 ? want : 128));
		check(!in_step || !rc || !memcmp(buffer, chip->flash + offset, (size_t)rc));
	} else {
		check(one_of(rc, {-EIO, -EBUSY}));
		in_step = false;
	}
	free(buffer);
}

void flash_write(c2port_device *port, bin_attribute *bin, input_reader &in, bool usable)
{
	loff_t offset = in.word() % (kTotal + 64);
	size_t count = in.word() % 4097;
	char *buffer = static_cast<char *>(malloc(count ? count : 1));
	for (size_t i = 0; i < count; i++)
		buffer[i] = (char)in.byte();
	unsigned char before[kTotal];
	memcpy(before, chip->flash, kTotal);
	ssize_t rc = bin->write(&port->dev->kobj, bin, buffer, offset, count);
	if (!usable) {
		check(rc == -EBUSY);
	} else if (offset >= (loff_t)kTotal) {
		check(rc == -EINVAL);
	} else if (rc >= 0) {
		size_t room = kTotal - (size_t)offset;
		size_t want = count < room ? count : room;
		check((size_t)rc == (want < 128 ? want : 128));
		for (size_t i = 0; in_step && i < kTotal; i++) {
			bool written = i >= (size_t)offset && i < (size_t)offset + (size_t)rc;
			unsigned char expect = written ? before[i] & (unsigned char)buffer[i - offset] : before[i];
			check(chip->flash[i] == expect);
		}
	} else {
		check(one_of(rc, {-EIO, -EBUSY}));
		in_step = false;
	}
	free(buffer);
}

void step(c2port_device *port, bin_attribute *bin, input_reader &in)
{
	kobject *kobj = &port->dev->kobj;
	bool usable = port->access && port->flash_access;
	switch (in.byte() % 9) {
	case 0: {
		std::string text = text_of(in);
		long rc = host_sysfs_write(kobj, "access", text.data(), text.size());
		check(rc == (long)text.size() || rc == -EINVAL);
		break;
	}
	case 1: {
		long rc = host_sysfs_write(kobj, "reset", "1\n");
		check(port->access ? rc == 2 && !port->flash_access : rc == -EBUSY);
		break;
	}
	case 2: {
		bool dev = in.byte() & 1;
		std::string shown = host_sysfs_read(kobj, dev ? "dev_id" : "rev_id");
		if (!port->access)
			check(shown == "<error -16>");
		else if (chip->silent)
			check(shown == "<error -5>");
		else
			check(shown == std::to_string(dev ? c2sim::kDeviceId : c2sim::kRevisionId) + "\n");
		break;
	}
	case 3: {
		std::string text = text_of(in);
		long rc = host_sysfs_write(kobj, "flash_access", text.data(), text.size());
		check(rc == (long)text.size() || one_of(rc, {-EINVAL, -EBUSY, -EIO}));
		if (rc == -EBUSY)
			check(!port->access);
		if (rc == -EIO)
			in_step = false;
		break;
	}
	case 4: {
		long rc = host_sysfs_write(kobj, "flash_erase", "1\n");
		if (!usable) {
			check(rc == -EBUSY);
		} else if (rc == 2) {
			for (unsigned i = 0; in_step && i < kTotal; i++)
				check(chip->flash[i] == 0xFF);
		} else {
			check(one_of(rc, {-EIO, -EBUSY}));
			in_step = false;
		}
		break;
	}
	case 5:
		flash_read(port, bin, in, usable);
		break;
	case 6:
		flash_write(port, bin, in, usable);
		break;
	case 7:
		chip->silent = !chip->silent;
		break;
	default: {
		std::string shown = host_sysfs_read(kobj, "flash_access");
		check(shown == (port->flash_access ? "1\n" : "0\n"));
		check(host_sysfs_read(kobj, "flash_size") == "1024\n");
		break;
	}
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096)
		return 0;
	start_once();
	c2sim::target target;
	target.reset_flash();
	chip = &target;
	in_step = true;
	c2port_device *port = c2port_device_register("fuzzboard", &ops, nullptr);
	check(!IS_ERR(port));
	bin_attribute *bin = host_sysfs_bin(&port->dev->kobj, "flash_data");
	check(bin && bin->size == kTotal);
	input_reader in{data, data + size};
	while (!in.empty())
		step(port, bin, in);
	c2port_device_unregister(port);
	chip = nullptr;
	return 0;
}
