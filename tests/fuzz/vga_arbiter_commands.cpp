// Arbitrary command lines to /dev/vga_arbiter from two open files, over three VGA devices (two
// on the root bus, one behind a bridge that forwards VGA): a line may name any device, set,
// or nothing at all. A command is taken whole or refused with the protocol's codes, the
// status line stays one line, and once both files are closed no device holds a lock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../unit/vgaarb/vga_world.h"

#include <quorv/errno.h>

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

}  // namespace

// Input: lines; a line's first byte picks the file (bit 0), the rest is the command.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static vga_world world;
	check(world.ops != nullptr && vga_count == 3);
	const file_operations *ops = world.ops;
	if (size > 4096)
		return 0;
	// Every device decodes both resources again, as after boot.
	for (vga_device *v : list_entries(&vga_list, &vga_device::list))
		__vga_set_legacy_decoding(v->pdev, VGA_RSRC_LEGACY_MASK, true);
	inode node{};
	file files[2] = {};
	for (file &f : files)
		check(ops->open(&node, &f) == 0);
	std::string input((const char *)data, size);
	size_t at = 0;
	while (at < input.size()) {
		size_t end = input.find('\n', at);
		if (end == std::string::npos)
			end = input.size();
		std::string line = input.substr(at, end - at);
		at = end + 1;
		if (line.empty())
			continue;
		file &f = files[line[0] & 1];
		std::string cmd = line.substr(1);
		// A waiting lock behind another lock would wait for ever in one thread: try instead.
		if (!cmd.compare(0, 5, "lock ") && vga_any_locks())
			cmd = "try" + cmd;
		loff_t pos = 0;
		ssize_t rc = ops->write(&f, cmd.data(), cmd.size(), &pos);
		check(rc == (ssize_t)cmd.size() || rc == -EPROTO || rc == -ENODEV || rc == -EINVAL ||
		      rc == -EBUSY || rc == -ENOMEM);
		char status[128];
		ssize_t n = ops->read(&f, status, sizeof(status), &pos);
		check(n > 0 && n <= (ssize_t)sizeof(status));
		check(memchr(status, '\n', (size_t)n) == nullptr ||
		      memchr(status, '\n', (size_t)n) == status + n - 1);
	}
	for (file &f : files)
		ops->release(&node, &f);
	check(!vga_any_locks());
	return 0;
}
