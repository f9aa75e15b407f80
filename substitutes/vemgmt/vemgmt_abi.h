// The records of the tree's own container manager (the module vemgmt and the program vectl),
// reached through the container control device under the type byte 'Q'. Every record has a
// fixed size, which the command's size field must give exactly. Shared by the module, the
// program and the fuzz target, so it uses only the language's own types.
#pragma once

#define VEMGMT_TYPE 'Q'
// dir: 1 the caller writes the record, 2 the caller reads it.
#define VEMGMT_CMD(dir, nr, size) (((dir) << 30) | ((size) << 16) | (VEMGMT_TYPE << 8) | (nr))

struct vemgmt_create {
	unsigned int veid;  // 1 to 2^31-1; 0 is the host
	unsigned int flags;  // none yet: 0
	char root[128];  // an absolute directory, the container's root
	char hostname[64];
};
struct vemgmt_start {
	unsigned int veid;
	unsigned int flags;  // 0
	char init[128];  // the program run as pid 1, an absolute path within the root
};
struct vemgmt_id {
	unsigned int veid;
	unsigned int flags;  // 0
};
// A device granted to a container in the old mask form (4 read, 2 write, 8 quota; mknod is
// never granted this way): type 'c' or 'b', and a major and a minor, either of which may be
// VEMGMT_ANY (a minor given with any major is refused).
#define VEMGMT_ANY 0xffffffffu
struct vemgmt_devperms {
	unsigned int veid;
	unsigned int type;
	unsigned int major;
	unsigned int minor;
	unsigned int mask;
};
// Filled by the module: the containers, newest first.
struct vemgmt_list {
	unsigned int count;
	unsigned int veids[31];
};

// The commands' numbers, the low byte of their command words.
enum vemgmt_nr {
	VEMGMT_NR_CREATE = 1,
	VEMGMT_NR_START,
	VEMGMT_NR_ENTER,
	VEMGMT_NR_STOP,
	VEMGMT_NR_DESTROY,
	VEMGMT_NR_LIST,
	VEMGMT_NR_DEVPERMS,
	VEMGMT_NR_LAST = VEMGMT_NR_DEVPERMS,
};

#define VEMGMT_CREATE VEMGMT_CMD(1u, VEMGMT_NR_CREATE, (unsigned)sizeof(vemgmt_create))
#define VEMGMT_START VEMGMT_CMD(1u, VEMGMT_NR_START, (unsigned)sizeof(vemgmt_start))
#define VEMGMT_ENTER VEMGMT_CMD(1u, VEMGMT_NR_ENTER, (unsigned)sizeof(vemgmt_id))
#define VEMGMT_STOP VEMGMT_CMD(1u, VEMGMT_NR_STOP, (unsigned)sizeof(vemgmt_id))
#define VEMGMT_DESTROY VEMGMT_CMD(1u, VEMGMT_NR_DESTROY, (unsigned)sizeof(vemgmt_id))
#define VEMGMT_LIST VEMGMT_CMD(2u, VEMGMT_NR_LIST, (unsigned)sizeof(vemgmt_list))
#define VEMGMT_DEVPERMS VEMGMT_CMD(1u, VEMGMT_NR_DEVPERMS, (unsigned)sizeof(vemgmt_devperms))

// What the module makes of a command and its record.
enum vemgmt_verdict {
	VEMGMT_UNKNOWN = -2,  // no such command: ENOTTY
	VEMGMT_BAD = -1,  // wrong size, direction or field: EINVAL
};

union vemgmt_record {
	vemgmt_create create;
	vemgmt_start start;
	vemgmt_id id;
	vemgmt_list list;
	vemgmt_devperms devperms;
};

// The command's number (a vemgmt_nr) when cmd's direction and size are its own, else a verdict.
inline int vemgmt_command(unsigned int cmd)
{
	static const unsigned int cmds[] = {VEMGMT_CREATE, VEMGMT_START, VEMGMT_ENTER, VEMGMT_STOP,
					    VEMGMT_DESTROY, VEMGMT_LIST, VEMGMT_DEVPERMS};
	static_assert(sizeof(cmds) / sizeof(cmds[0]) == VEMGMT_NR_LAST, "one word per command");
	const unsigned int nr = cmd & 0xff;
	if (((cmd >> 8) & 0xff) != VEMGMT_TYPE || nr < VEMGMT_NR_CREATE || nr > VEMGMT_NR_LAST)
		return VEMGMT_UNKNOWN;
	return cmd == cmds[nr - 1] ? (int)nr : VEMGMT_BAD;
}

namespace vemgmt_detail {
// A terminated, non-empty string within its field; absolute when asked.
inline bool field_ok(const char *s, unsigned int size, bool absolute)
{
	unsigned int len = 0;
	while (len < size && s[len])
		len++;
	return len > 0 && len < size && (!absolute || s[0] == '/');
}
inline bool veid_ok(unsigned int veid) { return veid != 0 && veid <= 0x7fffffffu; }
}  // namespace vemgmt_detail

// Checks a record the caller wrote for command nr (from vemgmt_command): nr, or VEMGMT_BAD.
inline int vemgmt_check(int nr, const vemgmt_record *rec)
{
	using namespace vemgmt_detail;
	bool ok;
	switch (nr) {
	case VEMGMT_NR_CREATE:
		ok = veid_ok(rec->create.veid) && rec->create.flags == 0 &&
		     field_ok(rec->create.root, sizeof(rec->create.root), true) &&
		     field_ok(rec->create.hostname, sizeof(rec->create.hostname), false);
		break;
	case VEMGMT_NR_START:
		ok = veid_ok(rec->start.veid) && rec->start.flags == 0 &&
		     field_ok(rec->start.init, sizeof(rec->start.init), true);
		break;
	case VEMGMT_NR_ENTER:
	case VEMGMT_NR_STOP:
	case VEMGMT_NR_DESTROY:
		ok = veid_ok(rec->id.veid) && rec->id.flags == 0;
		break;
	case VEMGMT_NR_LIST:
		ok = true;  // written by the module
		break;
	case VEMGMT_NR_DEVPERMS: {
		const vemgmt_devperms &d = rec->devperms;
		ok = veid_ok(d.veid) && (d.type == 'c' || d.type == 'b') && d.mask && !(d.mask & ~0xeu) &&
		     (d.major != VEMGMT_ANY || d.minor == VEMGMT_ANY) &&
		     (d.major == VEMGMT_ANY || d.major < 0x1000) && (d.minor == VEMGMT_ANY || d.minor < 0x100000);
		break;
	}
	default:
		ok = false;
	}
	return ok ? nr : VEMGMT_BAD;
}
