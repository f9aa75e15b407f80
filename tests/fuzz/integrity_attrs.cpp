// Writes to a protected disk's "integrity" attributes from outside (sysfs), one after another:
// each write is taken whole, touches only its own flag, and every attribute then shows one
// short line that stays in its page. Records: an attribute byte, a length byte, the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host_kernel.h"

#include "../unit/block/block_host.h"

#include <quorv/sysfs.h>

namespace {

constexpr size_t PAGE = 4096;

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

void keep_disk(kobject *) {}
kobj_type disk_ktype = {.release = keep_disk, .sysfs_ops = nullptr, .default_attrs = nullptr};

int no_verify(blk_integrity_exchg *) { return 0; }
void no_generate(blk_integrity_exchg *) {}

// A disk with its directory and a registered profile.
struct World {
	World()
	{
		host_reset();
		block_up();
		q = blk_alloc_queue(GFP_KERNEL);
		disk = new Disk(q);
		kobject_init_and_add(&disk_to_dev(disk->disk)->kobj, &disk_ktype, nullptr, "%s", "fuzzdisk");
		blk_integrity t{};
		t.name = "fuzz-profile";
		t.generate_fn = no_generate;
		t.verify_fn = no_verify;
		t.tuple_size = 8;
		t.tag_size = 2;
		check(blk_integrity_register(disk->disk, &t) == 0);
		bi = disk->disk->integrity;
		for (attribute **a = bi->kobj.ktype->default_attrs; *a; a++)
			attrs[nattrs++] = *a;
		check(nattrs == 4);
	}
	request_queue *q;
	Disk *disk;
	blk_integrity *bi;
	attribute *attrs[8];
	size_t nattrs = 0;
};

unsigned short flag_of(const char *name)
{
	if (!strcmp(name, "read_verify"))
		return INTEGRITY_FLAG_READ;
	if (!strcmp(name, "write_generate"))
		return INTEGRITY_FLAG_WRITE;
	return 0;
}

// What a flag's attribute must make of a text whose first number is plainly zero or not.
void check_obvious(const char *text, bool set)
{
	bool digit_after = text[0] && text[1] >= '0' && text[1] <= '9';
	if (text[0] == '0' && !digit_after)
		check(!set);
	if (text[0] >= '1' && text[0] <= '9' && !digit_after)
		check(set);
	if (!(text[0] >= '0' && text[0] <= '9') && text[0] != '+' && text[0] != '-' && text[0] != ' ')
		check(!set);
}

// Every attribute shows one newline-ended line, in a page whose tail is poisoned.
void show_all(World &w)
{
	static char page[PAGE + 1];
	for (size_t i = 0; i < w.nattrs; i++) {
		memset(page, 0x5a, sizeof(page));
		ssize_t n = w.bi->kobj.ktype->sysfs_ops->show(&w.bi->kobj, w.attrs[i], page);
		check(n > 0 && (size_t)n < 32 && page[n - 1] == '\n' && page[n] == '\0');
		unsigned short flag = flag_of(w.attrs[i]->name);
		if (flag)
			check(!strcmp(page, (w.bi->flags & flag) ? "1\n" : "0\n"));
		else if (!strcmp(w.attrs[i]->name, "format"))
			check(!strcmp(page, "fuzz-profile\n"));
		else
			check(!strcmp(page, "2\n"));
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
	static World w;
	if (size > 8192)
		return 0;
	w.bi->flags = INTEGRITY_FLAG_READ | INTEGRITY_FLAG_WRITE;
	const uint8_t *p = input, *end = input + size;
	while (end - p >= 2) {
		attribute *a = w.attrs[p[0] % w.nattrs];
		size_t len = p[1];
		p += 2;
		if (len > (size_t)(end - p))
			len = (size_t)(end - p);
		// As sysfs hands it over: a terminated copy of exactly what was written, so that
		// reading past the text is caught.
		char *text = (char *)malloc(len + 1);
		memcpy(text, p, len);
		text[len] = '\0';
		p += len;
		unsigned short before = w.bi->flags;
		ssize_t taken = w.bi->kobj.ktype->sysfs_ops->store(&w.bi->kobj, a, text, len);
		unsigned short flag = flag_of(a->name);
		check(taken == (flag ? (ssize_t)len : 0));
		check((w.bi->flags & ~flag) == (before & ~flag));
		if (flag)
			check_obvious(text, (w.bi->flags & flag) != 0);
		free(text);
		show_all(w);
	}
	return 0;
}
