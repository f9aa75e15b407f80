// The names of a block trace's categories: a mask as the list "write,sync" and back.
#include "blktrace_internal.h"

#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Translates between category bits and names through one table searched in both directions.
// Parsing ORs the bits of the names it finds; printing walks the table, so names come out in table
// order, whatever order they were given in.
struct mask_map {
	int mask;
	const char *str;
};
const mask_map mask_maps[] = {
	{BLK_TC_READ, "read"},	   {BLK_TC_WRITE, "write"},   {BLK_TC_BARRIER, "barrier"},
	{BLK_TC_SYNC, "sync"},	   {BLK_TC_QUEUE, "queue"},   {BLK_TC_REQUEUE, "requeue"},
	{BLK_TC_ISSUE, "issue"},   {BLK_TC_COMPLETE, "complete"}, {BLK_TC_FS, "fs"},
	{BLK_TC_PC, "pc"},	   {BLK_TC_AHEAD, "ahead"},   {BLK_TC_META, "meta"},
	{BLK_TC_DISCARD, "discard"}, {BLK_TC_DRV_DATA, "drv_data"},
};

}  // namespace

extern "C" {

int blk_trace_str2mask(const char *str)
{
	// strsep writes zeros into the string, so it works on a copy; buf keeps the start for kfree
	// while s moves on.
	char *buf = kstrdup(str, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	char *s = strstrip(buf);
	int mask = 0;
	for (char *token; (token = strsep(&s, ",")) != nullptr;) {
		if (!*token)
			continue;
		size_t i = 0;
		while (i < ARRAY_SIZE(mask_maps) && strcasecmp(token, mask_maps[i].str))
			i++;
		if (i == ARRAY_SIZE(mask_maps)) {
			mask = -EINVAL;
			break;
		}
		mask |= mask_maps[i].mask;
	}
	kfree(buf);
	return mask;
}

// The caller's buffer must hold the full list, as no size is passed. Write and sync give
// "write,sync" and a newline, length 11; a zero mask gives the newline alone.
ssize_t blk_trace_mask2str(char *buf, int mask)
{
	char *p = buf;
	for (const mask_map &m : mask_maps)
		if (mask & m.mask)
			p += sprintf(p, "%s%s", p == buf ? "" : ",", m.str);
	*p++ = '\n';
	*p = '\0';
	return p - buf;
}

}  // extern "C"
