// Option-string tokens: patterns with conversions ("size=%u", "mode=%o", "name=%10s")
// matched against words of mount options and the like.
#pragma once

#include <quorv/types.h>

#define MAX_OPT_ARGS 3

extern "C" {
// One table entry; the table ends with an entry whose pattern is null (matches anything).
struct match_token {
	int token;
	const char *pattern;
};
typedef struct match_token match_table_t[];

// The text one conversion matched: [from, to).
struct substring_t {
	char *from;
	char *to;
};

// The token of the first pattern that matches all of s; args receive the conversions' text.
int match_token(char *s, const match_table_t table, substring_t args[]);
int match_int(substring_t *s, int *result);
int match_octal(substring_t *s, int *result);
int match_hex(substring_t *s, int *result);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
char *match_strdup(const substring_t *s);
}
