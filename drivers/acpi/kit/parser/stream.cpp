// Reading AML's encodings: package lengths, name strings and opcode numbers, each checked
// against the end of the block it is read from.
#include "../aml_internal.h"

extern "C" {

acpi_status aml_parse_pkg_length(aml_stream *s, const u8 **end)
{
	const u8 *start = s->pc;
	if (s->pc >= s->end)
		return AE_AML_BAD_OPCODE;
	u8 lead = *s->pc++;
	u32 follow = lead >> 6;
	u32 length = follow ? (lead & 0x0f) : (lead & 0x3f);
	if ((u32)(s->end - s->pc) < follow)
		return AE_AML_BAD_OPCODE;
	for (u32 i = 0; i < follow; i++)
		length |= (u32)*s->pc++ << (4 + 8 * i);
	// The length counts itself: the package ends length bytes after its first byte.
	if (length < (u32)(s->pc - start) || length > (u32)(s->end - start))
		return AE_AML_BAD_OPCODE;
	*end = start + length;
	return AE_OK;
}

bool aml_is_name_start(u8 b)
{
	return b == '\\' || b == '^' || b == '_' || (b >= 'A' && b <= 'Z') || b == 0x2e || b == 0x2f ||
	       b == 0x00;
}

static bool lead_char(u8 b) { return b == '_' || (b >= 'A' && b <= 'Z'); }
static bool name_char(u8 b) { return lead_char(b) || (b >= '0' && b <= '9'); }

static acpi_status copy_segments(aml_stream *s, u32 count, char *path, u32 *pos, u32 size)
{
	if ((u32)(s->end - s->pc) < count * 4)
		return AE_AML_BAD_NAME;
	for (u32 i = 0; i < count; i++) {
		if (*pos + 5 >= size)
			return AE_AML_BAD_NAME;
		if (i)
			path[(*pos)++] = '.';
		if (!lead_char(s->pc[0]))
			return AE_AML_BAD_NAME;
		for (int c = 0; c < 4; c++) {
			if (!name_char(s->pc[c]))
				return AE_AML_BAD_NAME;
			path[(*pos)++] = (char)s->pc[c];
		}
		s->pc += 4;
	}
	return AE_OK;
}

acpi_status aml_parse_name(aml_stream *s, char *path, u32 size)
{
	u32 pos = 0;
	if (s->pc < s->end && *s->pc == '\\') {
		path[pos++] = '\\';
		s->pc++;
	} else {
		while (s->pc < s->end && *s->pc == '^') {
			if (pos + 1 >= size)
				return AE_AML_BAD_NAME;
			path[pos++] = '^';
			s->pc++;
		}
	}
	if (s->pc >= s->end)
		return AE_AML_BAD_NAME;
	u8 b = *s->pc;
	acpi_status status = AE_OK;
	if (b == 0x00) {
		s->pc++;  // the null name
	} else if (b == 0x2e) {
		s->pc++;
		status = copy_segments(s, 2, path, &pos, size);
	} else if (b == 0x2f) {
		s->pc++;
		if (s->pc >= s->end || !*s->pc)
			return AE_AML_BAD_NAME;
		u32 count = *s->pc++;
		status = copy_segments(s, count, path, &pos, size);
	} else {
		status = copy_segments(s, 1, path, &pos, size);
	}
	path[pos] = 0;
	return status;
}

// The opcode at pc (0x5bXX for extended ones) and its size in bytes; 0xffff at the end.
u16 aml_peek_op(aml_stream *s, u32 *size)
{
	if (s->pc >= s->end) {
		*size = 0;
		return 0xffff;
	}
	if (s->pc[0] == 0x5b && s->pc + 1 < s->end) {
		*size = 2;
		return (u16)(0x5b00 | s->pc[1]);
	}
	if (s->pc[0] == 0x92 && s->pc + 1 < s->end && s->pc[1] >= 0x93 && s->pc[1] <= 0x95) {
		// LNotEqual, LLessEqual, LGreaterEqual: LNot over a comparison, read as one.
		*size = 1;
		return 0x92;
	}
	*size = 1;
	return s->pc[0];
}

}  // extern "C"
