// The container manager's records: a command word and the bytes of a record. A command is
// taken only with its own direction and size; an accepted record has its veid in range,
// no flags, and every string terminated within its field (absolute where it is a path); a
// device grant names a device number the kernel can hold and a mask it can grant.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "../../substitutes/vemgmt/vemgmt_abi.h"

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

static bool terminated(const char *s, size_t size) { return memchr(s, 0, size) != nullptr && s[0]; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	unsigned int cmd;
	memcpy(&cmd, data, 4);
	// Half the runs aim at the manager's type byte.
	if (cmd & 0x80)
		cmd = (cmd & ~0xff00u) | (VEMGMT_TYPE << 8);
	vemgmt_record rec;
	memset(&rec, 0, sizeof(rec));
	const size_t len = size - 4 < sizeof(rec) ? size - 4 : sizeof(rec);
	memcpy(&rec, data + 4, len);

	const int nr = vemgmt_command(cmd);
	if (nr < 0) {
		check(nr == VEMGMT_UNKNOWN || nr == VEMGMT_BAD);
		check(nr != VEMGMT_UNKNOWN || ((cmd >> 8) & 0xff) != VEMGMT_TYPE || (cmd & 0xff) == 0 ||
		      (cmd & 0xff) > 7);
		return 0;
	}
	check(nr >= 1 && nr <= 7 && ((cmd >> 16) & 0x3fff) <= sizeof(rec));
	if (vemgmt_check(nr, &rec) != nr)
		return 0;
	switch (nr) {
	case 1:
		check(rec.create.veid && rec.create.veid <= 0x7fffffffu && !rec.create.flags);
		check(terminated(rec.create.root, sizeof(rec.create.root)) && rec.create.root[0] == '/');
		check(terminated(rec.create.hostname, sizeof(rec.create.hostname)));
		break;
	case 2:
		check(rec.start.veid && !rec.start.flags);
		check(terminated(rec.start.init, sizeof(rec.start.init)) && rec.start.init[0] == '/');
		break;
	case 6:
		break;
	case 7: {
		const vemgmt_devperms &d = rec.devperms;
		check(d.veid && d.veid <= 0x7fffffffu && (d.type == 'c' || d.type == 'b'));
		check(d.mask && (d.mask & 0xe) == d.mask);
		check(d.major == VEMGMT_ANY ? d.minor == VEMGMT_ANY : d.major < 0x1000);
		check(d.minor == VEMGMT_ANY || d.minor < 0x100000);
		break;
	}
	default:
		check(rec.id.veid && rec.id.veid <= 0x7fffffffu && !rec.id.flags);
	}
	return 0;
}
