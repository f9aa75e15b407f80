// One word per write call for the control files that take lists of words; a word cut by the
// end of a write continues in the next.
#include "trace.h"

#include <quorv/ctype.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/uaccess.h>

extern "C" {

char *trace_text_from_user(const char __user *ubuf, size_t cnt)
{
	char *buf = (char *)kmalloc(cnt + 1, GFP_KERNEL);
	if (!buf)
		return (char *)ERR_PTR(-ENOMEM);
	if (copy_from_user(buf, ubuf, cnt)) {
		kfree(buf);
		return (char *)ERR_PTR(-EFAULT);
	}
	buf[cnt] = '\0';
	return buf;
}

int trace_parser_get_init(trace_parser *parser, int size)
{
	*parser = {};
	parser->buffer = (char *)kmalloc((size_t)size, GFP_KERNEL);
	if (!parser->buffer)
		return 1;
	parser->size = (unsigned)size;
	return 0;
}

void trace_parser_put(trace_parser *parser)
{
	kfree(parser->buffer);
	parser->buffer = nullptr;
}

int trace_get_user(trace_parser *parser, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	if (!*ppos)
		trace_parser_clear(parser);
	if (!cnt)
		return 0;
	size_t read = 0;
	char ch;
	if (get_user(ch, ubuf++))
		return -EFAULT;
	read++;
	cnt--;
	if (!parser->cont) {
		while (cnt && isspace(ch)) {
			if (get_user(ch, ubuf++))
				return -EFAULT;
			read++;
			cnt--;
		}
		// Only white space: consumed, no word.
		if (isspace(ch)) {
			*ppos += (loff_t)read;
			return (int)read;
		}
		parser->idx = 0;
	}
	while (cnt && !isspace(ch)) {
		if (parser->idx >= parser->size - 1)
			return -EINVAL;
		parser->buffer[parser->idx++] = ch;
		if (get_user(ch, ubuf++))
			return -EFAULT;
		read++;
		cnt--;
	}
	if (isspace(ch)) {
		parser->buffer[parser->idx] = 0;
		parser->cont = false;
	} else {
		if (parser->idx >= parser->size - 1)
			return -EINVAL;
		parser->cont = true;
		parser->buffer[parser->idx++] = ch;
		parser->buffer[parser->idx] = 0;
	}
	*ppos += (loff_t)read;
	return (int)read;
}

}  // extern "C"
