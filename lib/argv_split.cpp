// Argument vectors from a command line, for user-mode helpers: one allocation per word plus
// the array.
#include <quorv/argv_split.h>
#include <quorv/ctype.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

const char *skip_separators(const char *s)
{
	while (*s && isspace(*s))
		s++;
	return s;
}

const char *skip_word(const char *s)
{
	while (*s && !isspace(*s))
		s++;
	return s;
}

int count_words(const char *s)
{
	int count = 0;
	for (s = skip_separators(s); *s; s = skip_separators(skip_word(s)))
		count++;
	return count;
}

} // namespace

extern "C" {

void argv_free(char **argv)
{
	if (!argv)
		return;
	for (char **p = argv; *p; p++)
		kfree(*p);
	kfree(argv);
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	int argc = count_words(str);
	char **argv = (char **)kzalloc(sizeof(char *) * (argc + 1), gfp);
	if (!argv)
		return nullptr;
	if (argcp)
		*argcp = argc;

	char **argvp = argv;
	for (str = skip_separators(str); *str; str = skip_separators(str)) {
		const char *word = str;
		str = skip_word(str);
		char *copy = kstrndup(word, str - word, gfp);
		if (!copy) {
			argv_free(argv);  // the array is zeroed: it ends at the first missing word
			return nullptr;
		}
		*argvp++ = copy;
	}
	*argvp = nullptr;
	return argv;
}
}
