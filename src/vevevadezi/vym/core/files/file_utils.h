// File-level helpers shared by the daemon: file information for listings and
// uploads, copying with a running CRC, anonymous temporary files, free space,
// the flash partition list and the last line of a log.
//
// Paths are appliance paths (resolved through appPath).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

// The size of the file, 1 for a directory, -1 when stat fails. With timeBuf:
// its modification time in local time, "%Y-%m-%d %H:%M". With archive: its FAT
// archive attribute as 0/1; when the file cannot be opened or is not on a FAT
// volume, perror("fileSize") and *archive is left as it was.
namespace vym::files {

int64_t fileSize(const char *path, char *timeBuf, int timeSize, char *archive);

// 1 when path and target both exist and are the same file (device and inode)
// and path itself is a symbolic link; else 0.
int isSymlinkTo(const char *path, const char *target);

// A descriptor of an anonymous temporary file below "/tmp" (its name is gone
// already), or -1.
int openTempFile();

// Total and free space of the file system holding path, in KiB (clamped to
// 32 bits). 1, or 0 with both 0 when it cannot be asked.
int diskSpaceKb(const char *path, uint32_t *totalKb, uint32_t *freeKb);

// The flash partition list "/proc/product_params": the name (at most 32
// characters, name must hold kMtdNameSize bytes) and the size in KiB of
// partition n. 0 when the list is missing, else 1 (fields not found are left).
constexpr size_t kMtdNameSize = 33;
int readMtdPartition(int n, int *sizeKb, char *name);

// The last line of the file (with its newline) into buf, NUL-terminated, read
// from the last size bytes. 0 when fd < 0, the file is shorter than size, no
// line starts within those bytes, or the line would fill size - 1 bytes or more.
int readLastLine(int fd, char *buf, int size);

// The error callback of glob: prints the failure and lets glob go on (0).
int globErr(const char *path, int err);

// Copies src to dst in blocks of 4096 bytes, with the running CRC of the bytes
// written (crc32Update from 0) into *crc when given. dst is replaced
// atomically (see atomic_file.h) with mode 0644 when src is readable by
// others, else 0600. 1 copied, 0 failed (dst then unchanged, errno that of
// the step that failed, the final flush included).
int copyFile(const char *src, const char *dst, uint32_t *crc);

// The whole file into *out, at most limit bytes. False when it cannot be
// opened or read, or is larger than limit.
bool readFileText(const char *path, std::string *out, size_t limit);

// Removes the file; true when it is gone (also when it was not there).
bool removeFile(const char *path);

} // namespace vym::files
