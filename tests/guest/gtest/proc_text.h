// Reading /proc files whole and splitting them into lines, for the guest suites of /proc.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

// The whole file, or "" with *err set (when asked) to the open's or the read's error.
inline std::string read_file(const std::string &path, int *err = nullptr)
{
	int fd = open(path.c_str(), O_RDONLY);
	if (err)
		*err = fd < 0 ? errno : 0;
	if (fd < 0)
		return "";
	std::string out;
	char buf[1024];
	ssize_t n;
	// Small reads on purpose: a record cut between two reads must come out whole.
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		out.append(buf, (size_t)n);
	if (n < 0 && err)
		*err = errno;
	close(fd);
	return out;
}

// Whether a task's stat file shows it asleep (state S); false too when it cannot be read.
inline bool stat_shows_asleep(const std::string &stat_path)
{
	std::string stat = read_file(stat_path);
	size_t paren = stat.rfind(')');
	return paren != std::string::npos && stat.compare(paren, 3, ") S") == 0;
}

inline std::vector<std::string> lines_of(const std::string &s)
{
	std::vector<std::string> out;
	std::istringstream in(s);
	std::string l;
	while (std::getline(in, l))
		out.push_back(l);
	return out;
}
