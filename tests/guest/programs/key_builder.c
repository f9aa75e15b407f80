// The program request-key starts for "shared:*" keys: it notes each run in /key_builder.log,
// lingers so that a second requester arrives while the key is still under construction, then
// instantiates the key with its callout information.
// Arguments: key serial, callout information, destination keyring serial.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define KEYCTL_INSTANTIATE 12

int main(int argc, char **argv)
{
	if (argc != 4)
		return 2;
	int fd = open("/key_builder.log", O_WRONLY | O_APPEND | O_CREAT, 0644);
	if (fd < 0 || write(fd, "built\n", 6) != 6)
		return 3;
	close(fd);
	sleep(1);
	long key = strtol(argv[1], NULL, 10);
	long ring = strtol(argv[3], NULL, 10);
	return syscall(SYS_keyctl, KEYCTL_INSTANTIATE, key, argv[2], strlen(argv[2]), ring) == 0 ? 0 : 1;
}
