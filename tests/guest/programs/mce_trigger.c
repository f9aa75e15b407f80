// The machine-check trigger program: the kernel runs it after logging records; it leaves a
// mark that /bin/mce looks for.
#include <fcntl.h>
#include <unistd.h>

int main(void)
{
	int fd = open("/mce-trigger-ran", O_WRONLY | O_CREAT, 0644);
	return fd < 0;
}
