// Expansion of the core-file name pattern from values the driver gathers; kept apart from the
// driver so that it depends on nothing but formatting.
#include <cstdarg>

#include <quorv/coredump.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {
// The output buffer: CORENAME_MAX_SIZE characters and the terminator.
struct name_buf {
	char *out;
	size_t used;

	size_t room() const { return CORENAME_MAX_SIZE - used; }

	// A field goes in whole or not at all; false when it does not fit.
	bool add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		char field[CORENAME_MAX_SIZE + 1];
		va_list args;
		va_start(args, fmt);
		int n = vsnprintf(field, sizeof(field), fmt, args);
		va_end(args);
		if (n < 0 || (size_t)n > room())
			return false;
		memcpy(out + used, field, n);
		used += n;
		return true;
	}

	// Names user space controls must not lead the core into another directory.
	bool add_name(const char *name)
	{
		size_t start = used;
		if (!add("%s", name))
			return false;
		for (size_t i = start; i < used; i++)
			if (out[i] == '/')
				out[i] = '!';
		return true;
	}
};
}  // namespace

extern "C" {

int coredump_expand_name(char *name, const char *pattern, const corename_fields *f, int uses_pid)
{
	name_buf buf = {name, 0};
	const char *p = pattern;
	int ispipe = *p == '|';
	bool pid_in_pattern = false;

	while (*p) {
		if (buf.room() == 0)
			goto out;
		if (*p != '%') {
			buf.out[buf.used++] = *p++;
			continue;
		}
		p++;
		bool fits = true;
		switch (*p) {
		case 0:
			goto out;  // a lone '%' at the end
		case '%':
			fits = buf.add("%%");
			break;
		case 'p':
			pid_in_pattern = true;
			fits = buf.add("%d", f->pid);
			break;
		case 'u':
			fits = buf.add("%u", f->uid);
			break;
		case 'g':
			fits = buf.add("%u", f->gid);
			break;
		case 's':
			fits = buf.add("%ld", f->signr);
			break;
		case 't':
			fits = buf.add("%lu", f->seconds);
			break;
		case 'h':
			fits = buf.add_name(f->nodename);
			break;
		case 'e':
			fits = buf.add_name(f->comm);
			break;
		case 'c':
			fits = buf.add("%lu", f->limit);
			break;
		default:
			break;  // unknown pairs are dropped
		}
		if (!fits)
			goto out;
		p++;
	}
	// Without a pid of its own a file name gets one appended, so that dumps of different
	// processes in one directory do not overwrite each other.
	if (!ispipe && !pid_in_pattern && uses_pid)
		buf.add(".%d", f->pid);
out:
	buf.out[buf.used] = 0;
	return ispipe;
}
}
