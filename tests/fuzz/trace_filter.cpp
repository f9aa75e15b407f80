// Event filter expressions over fields of every kind, built into an event and run on a record:
// an expression is accepted or refused with a report, and the program judges any record
// without reading outside it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../../kernel/trace/trace_filter.h"

#include <quorv/ctype.h>
#include <quorv/errno.h>

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

constexpr size_t RECORD_SIZE = 128;
constexpr int DYN_LOC = 60, PTR_AT = 64, DATA_AT = 92;

struct field_def {
	const char *type, *name;
	int offset, size, is_signed, filter_type;
};

// A record with numbers of each width and sign, a character array, a text stored after the
// fixed part, a pointer to a text and an array of another kind.
const field_def fields[] = {
	{"unsigned char", "u8", 12, 1, 0, FILTER_OTHER},
	{"signed char", "s8", 13, 1, 1, FILTER_OTHER},
	{"unsigned short", "u16", 14, 2, 0, FILTER_OTHER},
	{"short", "s16", 16, 2, 1, FILTER_OTHER},
	{"unsigned int", "u32", 20, 4, 0, FILTER_OTHER},
	{"int", "s32", 24, 4, 1, FILTER_OTHER},
	{"u64", "u64", 28, 8, 0, FILTER_OTHER},
	{"s64", "s64", 36, 8, 1, FILTER_OTHER},
	{"char[16]", "name", 44, 16, 0, FILTER_OTHER},
	{"__data_loc char[]", "dyn", DYN_LOC, 4, 0, FILTER_OTHER},
	{"const char *", "ptr", PTR_AT, 4, 0, FILTER_PTR_STRING},
	{"u8[24]", "args", 68, 24, 0, FILTER_OTHER},
};

ftrace_event_call *make_event()
{
	static ftrace_event_call call = {};
	INIT_LIST_HEAD(&call.fields);
	check(trace_define_common_fields(&call) == 0);
	for (const field_def &f : fields)
		check(trace_define_field(&call, f.type, f.name, f.offset, f.size, f.is_signed,
					 f.filter_type) == 0);
	return &call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static ftrace_event_call *call = make_event();
	if (size < RECORD_SIZE || size - RECORD_SIZE >= 4096)
		return 0;
	// The record in a block of its own, so that a read past it is caught.
	char *rec = static_cast<char *>(malloc(RECORD_SIZE));
	memcpy(rec, data, RECORD_SIZE);
	unsigned off = DATA_AT + data[DYN_LOC] % (RECORD_SIZE - DATA_AT);
	unsigned len = data[DYN_LOC + 1] % (RECORD_SIZE - off + 1);
	*(uint32_t *)(rec + DYN_LOC) = (uint32_t)(len << 16 | off);
	static char pointed[] = "pointed text";
	*(char **)(rec + PTR_AT) = pointed;

	size_t text_len = size - RECORD_SIZE;
	char *text = static_cast<char *>(malloc(text_len + 1));
	memcpy(text, data + RECORD_SIZE, text_len);
	text[text_len] = '\0';
	int ret = apply_event_filter(call, text);
	check(ret == 0 || ret == -EINVAL || ret == -ENOSPC);
	const char *word = text;
	// The kernel's own idea of white space (it counts the Latin-1 no-break space).
	while (isspace(*word))
		word++;
	if (ret == 0 && strcmp(word, "0") != 0)
		check(call->filter_active == 1);

	static trace_seq s;
	trace_seq_init(&s);
	print_event_filter(call, &s);
	s.buffer[s.len < TRACE_SEQ_SIZE ? s.len : TRACE_SEQ_SIZE - 1] = '\0';
	// A text too long for the sequence with its report prints nothing.
	if (ret && text_len < 2048)
		check(strstr((char *)s.buffer, "^\nparse_error: ") != nullptr);

	int match = filter_match_preds(call, rec);
	check(match == 0 || match == 1);
	free(text);
	free(rec);
	return 0;
}
