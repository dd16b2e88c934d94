/*
 * Loaded into fusefat by the simulated card mount (LD_PRELOAD), to make its
 * writes of the FAT32 FSINFO sector those of the kernel's vfat.
 *
 * fusefat keeps the FSINFO sector it read at mount time and writes that copy
 * back whenever it flushes: a sector that another writer repaired meanwhile
 * (the daemon's label code, through the device) gets its bad signatures
 * again. The kernel reads the sector anew at each flush and, when its
 * signatures are right, writes only the free-cluster count and the next-free
 * hint into it; a sector with bad signatures it leaves alone. Every write of
 * fusefat that touches the sector is changed accordingly: the bytes of the
 * sector become what is on the device, with fusefat's two counts when the
 * device's signatures are right.
 *
 * VYM_SIM_FSINFO names the device and the sector: "<st_dev>:<st_ino>:<byte
 * offset>". Without it every write passes unchanged.
 */
/* The interposed calls are the plain ones and their 64-bit twins, each with
 * its own offset type: no renaming of pwrite to pwrite64. Offsets are
 * handled as off64_t inside. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define SECTOR 512
#define COUNTS_AT 488 /* free-cluster count and next-free hint: 8 bytes */
#define COUNTS_LEN 8

static dev_t fsinfoDev;
static ino_t fsinfoIno;
static off64_t fsinfoAt = -1;

static ssize_t (*realWrite)(int, const void *, size_t);
static ssize_t (*realPwrite64)(int, const void *, size_t, off64_t);

__attribute__((constructor)) static void readTarget(void) {
  realWrite = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  realPwrite64 = (ssize_t(*)(int, const void *, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
  const char *target = getenv("VYM_SIM_FSINFO");
  unsigned long long dev, ino;
  long long at;
  if (target != NULL && sscanf(target, "%llu:%llu:%lld", &dev, &ino, &at) == 3 && at > 0) {
    fsinfoDev = (dev_t)dev;
    fsinfoIno = (ino_t)ino;
    fsinfoAt = (off64_t)at;
  }
}

static uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int signaturesRight(const uint8_t *s) {
  return le32(s) == 0x41615252 && le32(s + 484) == 0x61417272 && le32(s + 508) == 0xaa550000;
}

/* The bytes to write instead of buf[0..n) at offset `at`, or NULL when the
 * write does not touch the FSINFO sector of the device. The caller frees. */
static uint8_t *asTheKernelWould(int fd, const void *buf, size_t n, off64_t at) {
  struct stat st;
  if (fsinfoAt < 0 || n == 0 || at + (off64_t)n <= fsinfoAt || at >= fsinfoAt + SECTOR)
    return NULL;
  if (fstat(fd, &st) != 0 || st.st_dev != fsinfoDev || st.st_ino != fsinfoIno)
    return NULL;
  uint8_t sector[SECTOR], wanted[SECTOR];
  if (pread64(fd, sector, SECTOR, fsinfoAt) != SECTOR)
    return NULL;
  uint8_t *out = malloc(n);
  if (out == NULL)
    return NULL;
  memcpy(out, buf, n);
  /* The sector as fusefat means it, over what the device holds. */
  memcpy(wanted, sector, SECTOR);
  off64_t from = at > fsinfoAt ? at : fsinfoAt;
  off64_t to = at + (off64_t)n < fsinfoAt + SECTOR ? at + (off64_t)n : fsinfoAt + SECTOR;
  memcpy(wanted + (from - fsinfoAt), out + (from - at), (size_t)(to - from));
  if (signaturesRight(sector))
    memcpy(sector + COUNTS_AT, wanted + COUNTS_AT, COUNTS_LEN);
  memcpy(out + (from - at), sector + (from - fsinfoAt), (size_t)(to - from));
  return out;
}

ssize_t write(int fd, const void *buf, size_t n) {
  off64_t at = fsinfoAt < 0 ? -1 : lseek64(fd, 0, SEEK_CUR);
  uint8_t *changed = at < 0 ? NULL : asTheKernelWould(fd, buf, n, at);
  ssize_t done = realWrite(fd, changed != NULL ? changed : buf, n);
  free(changed);
  return done;
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at) {
  uint8_t *changed = asTheKernelWould(fd, buf, n, at);
  ssize_t done = realPwrite64(fd, changed != NULL ? changed : buf, n, at);
  free(changed);
  return done;
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
  return pwrite64(fd, buf, n, at);
}
