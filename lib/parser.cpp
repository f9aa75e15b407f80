// Matching of option words against patterns with %s, %d, %u, %o, %x and %% conversions.
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/parser.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Whether all of s matches the pattern p; the conversions' text goes into args.
bool match_one(char *s, const char *p, substring_t args[])
{
	// Counts the captures made so far, so a pattern with more than MAX_OPT_ARGS conversions fails
	// before it can write past args.
	int argc = 0;

	// The null pattern that ends a table matches any word.
	if (!p)
		return true;
	for (;;) {
		const char *meta = strchr(p, '%');
		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, meta - p))
			return false;
		s += meta - p;
		p = meta + 1;

		long width = -1;
		if (isdigit(*p)) {
			width = (long)simple_strtoul(p, (char **)&p, 10);
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}
		if (argc >= MAX_OPT_ARGS)
			return false;

		substring_t *arg = &args[argc];
		arg->from = s;
		switch (*p++) {
		case 's': {
			size_t rest = strlen(s);
			if (rest == 0)
				return false;
			// Without a width, %s takes all that is left; %3s on "abcdef" captures "abc" and
			// leaves "def" for the rest of the pattern.
			if (width < 0 || (size_t)width > rest)
				width = (long)rest;
			arg->to = s + width;
			break;
		}
		case 'd':
			simple_strtol(s, &arg->to, 0);
			goto number;
		case 'u':
			simple_strtoul(s, &arg->to, 0);
			goto number;
		case 'o':
			simple_strtoul(s, &arg->to, 8);
			goto number;
		case 'x':
			simple_strtoul(s, &arg->to, 16);
		number:
			if (arg->to == arg->from)
				return false;
			break;
		default:
			return false;
		}
		s = arg->to;
		argc++;
	}
}

// The captured range has no terminator of its own, so it is copied out before parsing; *result
// stays unchanged on error.
int match_number(substring_t *s, int *result, int base)
{
	size_t len = s->to - s->from;
	char *buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	memcpy(buf, s->from, len);
	buf[len] = '\0';

	char *endp;
	long val = simple_strtol(buf, &endp, base);
	int ret = 0;
	if (endp == buf)
		ret = -EINVAL;
	else
		*result = (int)val;
	kfree(buf);
	return ret;
}

} // namespace

extern "C" {

// The first matching entry wins, so order matters, and the table must end with a null pattern or
// the scan runs on. Failed attempts may leave stale captures in args.
int match_token(char *s, const match_table_t table, substring_t args[])
{
	const struct match_token *p;
	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

int match_int(substring_t *s, int *result) { return match_number(s, result, 0); }
int match_octal(substring_t *s, int *result) { return match_number(s, result, 8); }
int match_hex(substring_t *s, int *result) { return match_number(s, result, 16); }

// Returns the full source length, so a result of size or more means truncation: five characters
// with size 4 store three plus the terminator and return 5.
size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	size_t ret = src->to - src->from;
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const substring_t *s)
{
	size_t size = s->to - s->from + 1;
	char *p = (char *)kmalloc(size, GFP_KERNEL);
	if (p)
		match_strlcpy(p, s, size);
	return p;
}
}
