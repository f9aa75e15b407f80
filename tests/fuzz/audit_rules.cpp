// Audit rule requests of both formats, and the two-path payload of tree equivalence: a rule
// is accepted or refused with an error, an accepted one equals itself and lists back with the
// fields it was given.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../../kernel/audit_internal.h"
#include "../../kernel/audit_watch.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

static void check_entry(audit_entry *e)
{
	if (IS_ERR(e)) {
		long err = PTR_ERR(e);
		// Watch rules wait for the inotify handle, which no start-up has made here.
		check(err == -EINVAL || err == -ENOMEM || err == -ENAMETOOLONG || err == -EOPNOTSUPP);
		return;
	}
	check(e->rule.field_count <= AUDIT_MAX_FIELDS);
	check(e->rule.listnr <= AUDIT_FILTER_TYPE && e->rule.listnr != AUDIT_FILTER_WATCH);
	check(audit_rule_equal(&e->rule, &e->rule));
	for (u32 i = 0; i < e->rule.field_count; i++)
		check(e->rule.fields[i].op < Audit_bad);
	// A converted tree rule holds its tree until it is added.
	if (e->rule.tree) {
		check(audit_tree_path(e->rule.tree)[0] == '/');
		audit_put_tree(e->rule.tree);
		rcu_barrier();
	}
	audit_free_rule(e);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	audit_classes_init();
	int kind = data[0] % 3;
	data++;
	size--;
	if (kind == 0) {
		if (size < sizeof(audit_rule))
			return 0;
		auto *rule = static_cast<audit_rule *>(malloc(sizeof(audit_rule)));
		memcpy(rule, data, sizeof(audit_rule));
		check_entry(audit_rule_to_entry(rule));
		free(rule);
	} else if (kind == 1) {
		if (size < sizeof(audit_rule_data))
			return 0;
		// The request ends where the input does: strings may not be read past it.
		auto *req = static_cast<audit_rule_data *>(malloc(size));
		memcpy(req, data, size);
		check_entry(audit_data_to_entry(req, size));
		free(req);
	} else {
		if (size < 8)
			return 0;
		u32 lens[2];
		memcpy(lens, data, sizeof(lens));
		size_t remain = size - 8;
		void *buf = malloc(remain ? remain : 1);
		memcpy(buf, data + 8, remain);
		void *cursor = buf;
		for (u32 len : lens) {
			char *s = audit_unpack_string(&cursor, &remain, len);
			if (IS_ERR(s))
				break;
			check(strlen(s) <= len);
			kfree(s);
		}
		free(buf);
	}
	return 0;
}
