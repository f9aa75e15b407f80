// A path into a record's text, on its own: what only the printers that show files need of the
// directory cache.
#include <quorv/err.h>
#include <quorv/ftrace_event.h>
#include <quorv/path.h>
#include <quorv/seq_file.h>

extern "C" int trace_seq_path(trace_seq *s, path *p)
{
	if (s->len >= TRACE_SEQ_MAX)
		return 0;
	char *start = (char *)s->buffer + s->len;
	char *name = d_path(p, start, (int)(TRACE_SEQ_MAX - s->len));
	if (!IS_ERR(name)) {
		char *end = mangle_path(start, name, "\n");
		if (end) {
			s->len += (unsigned)(end - start);
			return 1;
		}
	}
	return trace_seq_putc(s, '?');
}
