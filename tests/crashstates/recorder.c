/* The crash-state recorder: loaded with LD_PRELOAD into a program under test,
 * it logs every call that changes what a power cut can leave of the folder
 * CRASHREC_DIR, in the order the calls return, so that the replayer can
 * build each state a crash could leave.
 *
 *   CRASHREC_DIR     the folder watched (files and folders under it)
 *   CRASHREC_LOG     the log, one record a line; the bytes written go to
 *                    CRASHREC_LOG.data.<pid>, the records name their place
 *   CRASHREC_KILL_AT when set to N, the process kills itself (SIGKILL) just
 *                    before the N-th write into the folder: a real kill at
 *                    a known point, with everything before it in the
 *                    kernel's cache
 *
 * Records (paths absolute, %-escaped; F is the process's descriptor):
 *   O pid F flags existed path    an open of a file or folder under the folder
 *   W pid F offset length dataoffset
 *   T pid F length                ftruncate
 *   S pid F                       fsync or fdatasync (of a file or a folder)
 *   C pid F                       close
 *   R pid from to                 rename (either name under the folder)
 *   L pid from to                 link; from "@F" when an unnamed file gets its name
 *   U pid path                    unlink;  D pid path: rmdir;  M pid path: mkdir
 *   P pid text                    a line the program printed (standard output):
 *                                 what it reported done, in order with the rest
 *
 * Calls glibc makes inside itself (stdio's fopen, fwrite and the flush of
 * printf's buffer at exit) are not seen; the program's files go through open,
 * write and the SQLite library's own calls, and the test adds what stdio
 * printed at the end. One process: a child forked by the program would share
 * the data file's offset.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FD 65536
enum { UNTRACKED = 0, TRACKED_FILE = 1, TRACKED_FOLDER = 2 };

static char root[PATH_MAX];
static size_t rootLength;
static int logFd = -1, dataFd = -1;
static off_t dataEnd;
static long killAt, writes;
static unsigned char tracked[MAX_FD];
static ino_t trackedInode[MAX_FD]; // what the descriptor was opened on
static pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

#define REAL(name) static __typeof__(name) *real_##name
REAL(open); REAL(open64); REAL(openat); REAL(openat64); REAL(creat); REAL(creat64);
REAL(write); REAL(pwrite); REAL(pwrite64); REAL(writev); REAL(pwritev); REAL(pwritev64);
REAL(ftruncate); REAL(ftruncate64); REAL(fsync); REAL(fdatasync); REAL(close);
REAL(rename); REAL(renameat); REAL(renameat2); REAL(link); REAL(linkat);
REAL(unlink); REAL(unlinkat); REAL(rmdir); REAL(mkdir); REAL(mkdirat);
REAL(sendfile); REAL(sendfile64); REAL(copy_file_range); REAL(ioctl);
static int (*real___open_2)(const char *, int);
static int (*real___open64_2)(const char *, int);
static int (*real___openat_2)(int, const char *, int);
static int (*real___openat64_2)(int, const char *, int);

static void resolve(void)
{
    static int done;
    if (done)
        return;
#define GET(name) real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name)
    GET(open); GET(open64); GET(openat); GET(openat64); GET(creat); GET(creat64);
    GET(write); GET(pwrite); GET(pwrite64); GET(writev); GET(pwritev); GET(pwritev64);
    GET(ftruncate); GET(ftruncate64); GET(fsync); GET(fdatasync); GET(close);
    GET(rename); GET(renameat); GET(renameat2); GET(link); GET(linkat);
    GET(unlink); GET(unlinkat); GET(rmdir); GET(mkdir); GET(mkdirat);
    GET(sendfile); GET(sendfile64); GET(copy_file_range); GET(ioctl);
    GET(__open_2); GET(__open64_2); GET(__openat_2); GET(__openat64_2);
#undef GET
    done = 1;
}

__attribute__((constructor)) static void start(void)
{
    resolve();
    const char *dir = getenv("CRASHREC_DIR"), *log = getenv("CRASHREC_LOG"), *kill = getenv("CRASHREC_KILL_AT");
    if (!dir || !log || !realpath(dir, root))
        return;
    rootLength = strlen(root);
    logFd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    char data[PATH_MAX + 32];
    snprintf(data, sizeof data, "%s.data.%d", log, (int)getpid());
    dataFd = real_open(data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0 || dataFd < 0)
        rootLength = 0;
    killAt = kill ? atol(kill) : 0;
}

static int active(void) { return rootLength > 0; }

static int under(const char *path)
{
    return strncmp(path, root, rootLength) == 0 && (path[rootLength] == '/' || path[rootLength] == 0);
}

// An absolute name for path as seen from dirfd, its folder resolved (the
// last part is kept: it may not exist yet, or be a link).
static int absolute(int dirfd, const char *path, char *out)
{
    char joined[PATH_MAX * 2];
    if (!path)
        return 0;
    if (path[0] == '/') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base))
                return 0;
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t n = readlink(link, base, sizeof base - 1);
            if (n < 0)
                return 0;
            base[n] = 0;
        }
        snprintf(joined, sizeof joined, "%s/%s", base, path);
    }
    size_t length = strlen(joined);
    while (length > 1 && joined[length - 1] == '/')
        joined[--length] = 0;
    char *slash = strrchr(joined, '/');
    char folder[PATH_MAX];
    *slash = 0;
    if (!realpath(slash == joined ? "/" : joined, folder))
        return 0;
    char whole[PATH_MAX * 2];
    snprintf(whole, sizeof whole, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, slash + 1);
    if (strlen(whole) >= PATH_MAX)
        return 0;
    strcpy(out, whole);
    return 1;
}

static void emit(const char *format, ...)
{
    char line[PATH_MAX * 3 + 256];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        real_write(logFd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

// Spaces, % and control characters as %XX, so that a record stays one line.
static const char *escaped(const char *text, char *out, size_t size)
{
    size_t j = 0;
    for (const unsigned char *c = (const unsigned char *)text; *c && j + 4 < size; ++c) {
        if (*c <= ' ' || *c == '%' || *c == 127)
            j += (size_t)snprintf(out + j, size - j, "%%%02X", *c);
        else
            out[j++] = (char)*c;
    }
    out[j] = 0;
    return out;
}

static void emitPath(char op, const char *path)
{
    char e[PATH_MAX * 3];
    emit("%c %d %s\n", op, (int)getpid(), escaped(path, e, sizeof e));
}

static void emitTwo(char op, const char *from, const char *to)
{
    char e1[PATH_MAX * 3], e2[PATH_MAX * 3];
    emit("%c %d %s %s\n", op, (int)getpid(), escaped(from, e1, sizeof e1), escaped(to, e2, sizeof e2));
}

// A descriptor of a file under the folder. The inode is compared, so that a
// number closed unseen and given to a pipe or socket is not taken for it.
static int isTracked(int fd)
{
    if (!active() || fd < 0 || fd >= MAX_FD || !tracked[fd])
        return 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_ino == trackedInode[fd])
        return 1;
    tracked[fd] = UNTRACKED;
    return 0;
}

// Called before each write into the folder: the kill at the N-th.
static void countWrite(void)
{
    if (killAt > 0 && ++writes >= killAt)
        raise(SIGKILL);
}

static void recordBytes(int fd, off_t offset, const struct iovec *parts, int count, ssize_t written)
{
    if (written <= 0)
        return;
    const off_t at = dataEnd;
    ssize_t left = written;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t n = (size_t)left < parts[i].iov_len ? (size_t)left : parts[i].iov_len;
        for (size_t done = 0; done < n;) {
            const ssize_t w = real_write(dataFd, (const char *)parts[i].iov_base + done, n - done);
            if (w <= 0)
                break;
            done += (size_t)w;
        }
        left -= (ssize_t)n;
    }
    dataEnd += written;
    emit("W %d %d %lld %lld %lld\n", (int)getpid(), fd, (long long)offset, (long long)written, (long long)at);
}

// What a copy in the kernel (sendfile, copy_file_range, a clone) put into
// fd: read back from the file itself.
static void recordCopied(int fd, off_t offset, ssize_t written)
{
    if (written <= 0)
        return;
    char buffer[65536];
    for (off_t done = 0; done < written;) {
        const size_t want = (size_t)(written - done) < sizeof buffer ? (size_t)(written - done) : sizeof buffer;
        const ssize_t n = pread(fd, buffer, want, offset + done);
        if (n <= 0)
            break;
        struct iovec part = {buffer, (size_t)n};
        recordBytes(fd, offset + done, &part, 1, n);
        done += n;
    }
}

static int opened(int fd, int flags, int existed)
{
    if (fd < 0 || fd >= MAX_FD || !active())
        return fd;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return fd;
    path[n] = 0;
    // An unnamed file (O_TMPFILE) reads "<folder>/#123 (deleted)".
    if ((flags & __O_TMPFILE) == __O_TMPFILE) {
        char *hash = strrchr(path, '/');
        if (hash)
            *hash = 0;
    }
    if (!under(path)) {
        tracked[fd] = UNTRACKED;
        return fd;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fd;
    trackedInode[fd] = st.st_ino;
    tracked[fd] = S_ISDIR(st.st_mode) && (flags & __O_TMPFILE) != __O_TMPFILE ? TRACKED_FOLDER : TRACKED_FILE;
    char e[PATH_MAX * 3];
    emit("O %d %d %d %d %s\n", (int)getpid(), fd, flags, existed, escaped(path, e, sizeof e));
    return fd;
}

static int openCommon(int dirfd, const char *path, int flags, mode_t mode,
                      int (*call)(int, const char *, int, ...))
{
    resolve();
    if (!active())
        return call(dirfd, path, flags, mode);
    pthread_mutex_lock(&lock);
    int existed = 1;
    if (flags & O_CREAT) {
        char full[PATH_MAX];
        struct stat st;
        existed = absolute(dirfd, path, full) && lstat(full, &st) == 0;
    }
    const int fd = call(dirfd, path, flags, mode);
    const int saved = errno;
    opened(fd, flags, existed);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return fd;
}

static int modeNeeded(int flags) { return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE; }

#define OPEN_MODE(flags)                                                                                               \
    mode_t mode = 0;                                                                                                   \
    if (modeNeeded(flags)) {                                                                                           \
        va_list args;                                                                                                  \
        va_start(args, flags);                                                                                         \
        mode = va_arg(args, mode_t);                                                                                   \
        va_end(args);                                                                                                  \
    }

int open(const char *path, int flags, ...)
{
    OPEN_MODE(flags);
    return openCommon(AT_FDCWD, path, flags, mode, real_openat);
}
int open64(const char *path, int flags, ...)
{
    OPEN_MODE(flags);
    return openCommon(AT_FDCWD, path, flags, mode, real_openat64);
}
int openat(int dirfd, const char *path, int flags, ...)
{
    OPEN_MODE(flags);
    return openCommon(dirfd, path, flags, mode, real_openat);
}
int openat64(int dirfd, const char *path, int flags, ...)
{
    OPEN_MODE(flags);
    return openCommon(dirfd, path, flags, mode, real_openat64);
}
int __open_2(const char *path, int flags) { return openCommon(AT_FDCWD, path, flags, 0, real_openat); }
int __open64_2(const char *path, int flags) { return openCommon(AT_FDCWD, path, flags, 0, real_openat64); }
int __openat_2(int dirfd, const char *path, int flags) { return openCommon(dirfd, path, flags, 0, real_openat); }
int __openat64_2(int dirfd, const char *path, int flags) { return openCommon(dirfd, path, flags, 0, real_openat64); }
int creat(const char *path, mode_t mode) { return openCommon(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, real_openat); }
int creat64(const char *path, mode_t mode) { return openCommon(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, real_openat64); }

// A line printed on standard output: what the program reports, in order
// with the writes around it.
static void printed(const void *buffer, ssize_t n)
{
    if (n <= 0 || !active())
        return;
    char text[4096], e[sizeof text * 3];
    const size_t length = (size_t)n < sizeof text - 1 ? (size_t)n : sizeof text - 1;
    memcpy(text, buffer, length);
    text[length] = 0;
    char *rest = NULL;
    for (char *line = strtok_r(text, "\n", &rest); line; line = strtok_r(NULL, "\n", &rest))
        emit("P %d %s\n", (int)getpid(), escaped(line, e, sizeof e));
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    resolve();
    if (fd == STDOUT_FILENO && active()) {
        pthread_mutex_lock(&lock);
        const ssize_t n = real_write(fd, buffer, size);
        printed(buffer, n);
        pthread_mutex_unlock(&lock);
        return n;
    }
    if (!isTracked(fd))
        return real_write(fd, buffer, size);
    pthread_mutex_lock(&lock);
    countWrite();
    const ssize_t n = real_write(fd, buffer, size);
    const int saved = errno;
    struct iovec part = {(void *)buffer, size};
    if (n > 0)
        recordBytes(fd, lseek(fd, 0, SEEK_CUR) - n, &part, 1, n);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return n;
}

static ssize_t positioned(int fd, const struct iovec *parts, int count, off_t offset, ssize_t n)
{
    if (n > 0)
        recordBytes(fd, offset, parts, count, n);
    return n;
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    resolve();
    if (!isTracked(fd))
        return real_pwrite(fd, buffer, size, offset);
    pthread_mutex_lock(&lock);
    countWrite();
    const ssize_t n = real_pwrite(fd, buffer, size, offset);
    const int saved = errno;
    struct iovec part = {(void *)buffer, size};
    positioned(fd, &part, 1, offset, n);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return n;
}
ssize_t pwrite64(int fd, const void *buffer, size_t size, off64_t offset) { return pwrite(fd, buffer, size, offset); }

ssize_t writev(int fd, const struct iovec *parts, int count)
{
    resolve();
    if (!isTracked(fd))
        return real_writev(fd, parts, count);
    pthread_mutex_lock(&lock);
    countWrite();
    const ssize_t n = real_writev(fd, parts, count);
    const int saved = errno;
    if (n > 0)
        recordBytes(fd, lseek(fd, 0, SEEK_CUR) - n, parts, count, n);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return n;
}

ssize_t pwritev(int fd, const struct iovec *parts, int count, off_t offset)
{
    resolve();
    if (!isTracked(fd))
        return real_pwritev(fd, parts, count, offset);
    pthread_mutex_lock(&lock);
    countWrite();
    const ssize_t n = real_pwritev(fd, parts, count, offset);
    const int saved = errno;
    positioned(fd, parts, count, offset, n);
    pthread_mutex_unlock(&lock);
    errno = saved;
    return n;
}
ssize_t pwritev64(int fd, const struct iovec *parts, int count, off64_t offset) { return pwritev(fd, parts, count, offset); }

static ssize_t copied(int out, ssize_t n, off_t before)
{
    if (n > 0 && isTracked(out))
        recordCopied(out, before, n);
    return n;
}

ssize_t sendfile(int out, int in, off_t *offset, size_t count)
{
    resolve();
    if (!isTracked(out))
        return real_sendfile(out, in, offset, count);
    pthread_mutex_lock(&lock);
    countWrite();
    const off_t before = lseek(out, 0, SEEK_CUR);
    const ssize_t n = copied(out, real_sendfile(out, in, offset, count), before);
    pthread_mutex_unlock(&lock);
    return n;
}
ssize_t sendfile64(int out, int in, off64_t *offset, size_t count) { return sendfile(out, in, offset, count); }

ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t count, unsigned flags)
{
    resolve();
    if (!isTracked(out))
        return real_copy_file_range(in, inOffset, out, outOffset, count, flags);
    pthread_mutex_lock(&lock);
    countWrite();
    const off_t before = outOffset ? *outOffset : lseek(out, 0, SEEK_CUR);
    const ssize_t n = copied(out, real_copy_file_range(in, inOffset, out, outOffset, count, flags), before);
    pthread_mutex_unlock(&lock);
    return n;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    resolve();
    if (request != FICLONE || !isTracked(fd))
        return real_ioctl(fd, request, argument);
    // A clone of a whole file: its bytes, as they now stand, are the write.
    pthread_mutex_lock(&lock);
    countWrite();
    const int rc = real_ioctl(fd, request, argument);
    struct stat st;
    if (rc == 0 && fstat(fd, &st) == 0) {
        emit("T %d %d 0\n", (int)getpid(), fd);
        recordCopied(fd, 0, st.st_size);
    }
    pthread_mutex_unlock(&lock);
    return rc;
}

static int truncated(int fd, off_t length, int rc)
{
    if (rc == 0)
        emit("T %d %d %lld\n", (int)getpid(), fd, (long long)length);
    return rc;
}
int ftruncate(int fd, off_t length)
{
    resolve();
    if (!isTracked(fd))
        return real_ftruncate(fd, length);
    pthread_mutex_lock(&lock);
    countWrite();
    const int rc = truncated(fd, length, real_ftruncate(fd, length));
    const int saved = errno;
    pthread_mutex_unlock(&lock);
    errno = saved;
    return rc;
}
int ftruncate64(int fd, off64_t length) { return ftruncate(fd, length); }

static int synced(int fd, int rc)
{
    if (rc == 0)
        emit("S %d %d\n", (int)getpid(), fd);
    return rc;
}
int fsync(int fd)
{
    resolve();
    if (!isTracked(fd))
        return real_fsync(fd);
    pthread_mutex_lock(&lock);
    const int rc = synced(fd, real_fsync(fd));
    pthread_mutex_unlock(&lock);
    return rc;
}
int fdatasync(int fd)
{
    resolve();
    if (!isTracked(fd))
        return real_fdatasync(fd);
    pthread_mutex_lock(&lock);
    const int rc = synced(fd, real_fdatasync(fd));
    pthread_mutex_unlock(&lock);
    return rc;
}

int close(int fd)
{
    resolve();
    if (!isTracked(fd))
        return real_close(fd);
    pthread_mutex_lock(&lock);
    tracked[fd] = UNTRACKED;
    emit("C %d %d\n", (int)getpid(), fd);
    const int rc = real_close(fd);
    pthread_mutex_unlock(&lock);
    return rc;
}

// A change of names: the paths are taken before the call, recorded after it
// succeeded.
static int named(char op, int fromDir, const char *from, int toDir, const char *to, int (*call)(void *), void *context)
{
    char a[PATH_MAX], b[PATH_MAX];
    const int haveA = from ? absolute(fromDir, from, a) : 0;
    const int haveB = to ? absolute(toDir, to, b) : 0;
    const int relevant = (haveA && under(a)) || (haveB && under(b));
    if (relevant)
        pthread_mutex_lock(&lock);
    const int rc = call(context);
    const int saved = errno;
    if (relevant) {
        if (rc == 0) {
            if (to)
                emitTwo(op, haveA ? a : "?", haveB ? b : "?");
            else
                emitPath(op, a);
        }
        pthread_mutex_unlock(&lock);
    }
    errno = saved;
    return rc;
}

struct Args
{
    int d1;
    const char *p1;
    int d2;
    const char *p2;
    unsigned flags;
    mode_t mode;
};
static int callRenameat2(void *c)
{
    struct Args *a = c;
    return a->flags ? real_renameat2(a->d1, a->p1, a->d2, a->p2, a->flags) : real_renameat(a->d1, a->p1, a->d2, a->p2);
}
static int callLinkat(void *c)
{
    struct Args *a = c;
    return real_linkat(a->d1, a->p1, a->d2, a->p2, (int)a->flags);
}
static int callUnlinkat(void *c)
{
    struct Args *a = c;
    return real_unlinkat(a->d1, a->p1, (int)a->flags);
}
static int callMkdirat(void *c)
{
    struct Args *a = c;
    return real_mkdirat(a->d1, a->p1, a->mode);
}

int renameat2(int d1, const char *p1, int d2, const char *p2, unsigned flags)
{
    resolve();
    struct Args a = {d1, p1, d2, p2, flags, 0};
    if (!active())
        return callRenameat2(&a);
    return named('R', d1, p1, d2, p2, callRenameat2, &a);
}
int renameat(int d1, const char *p1, int d2, const char *p2) { return renameat2(d1, p1, d2, p2, 0); }
int rename(const char *p1, const char *p2) { return renameat2(AT_FDCWD, p1, AT_FDCWD, p2, 0); }

int linkat(int d1, const char *p1, int d2, const char *p2, int flags)
{
    resolve();
    struct Args a = {d1, p1, d2, p2, (unsigned)flags, 0};
    if (!active())
        return callLinkat(&a);
    // An unnamed file given its name: by its descriptor, or by /proc/self/fd/N.
    int fd = -1;
    if ((flags & AT_EMPTY_PATH) && !*p1)
        fd = d1;
    else if (strncmp(p1, "/proc/self/fd/", 14) == 0)
        fd = atoi(p1 + 14);
    if (fd >= 0) {
        char b[PATH_MAX];
        if (!isTracked(fd) || !absolute(d2, p2, b))
            return callLinkat(&a);
        pthread_mutex_lock(&lock);
        const int rc = callLinkat(&a);
        char from[32], e[PATH_MAX * 3];
        snprintf(from, sizeof from, "@%d", fd);
        if (rc == 0)
            emit("L %d %s %s\n", (int)getpid(), from, escaped(b, e, sizeof e));
        pthread_mutex_unlock(&lock);
        return rc;
    }
    return named('L', d1, p1, d2, p2, callLinkat, &a);
}
int link(const char *p1, const char *p2) { return linkat(AT_FDCWD, p1, AT_FDCWD, p2, 0); }

int unlinkat(int d, const char *p, int flags)
{
    resolve();
    struct Args a = {d, p, 0, NULL, (unsigned)flags, 0};
    if (!active())
        return callUnlinkat(&a);
    return named(flags & AT_REMOVEDIR ? 'D' : 'U', d, p, 0, NULL, callUnlinkat, &a);
}
int unlink(const char *p) { return unlinkat(AT_FDCWD, p, 0); }
int rmdir(const char *p) { return unlinkat(AT_FDCWD, p, AT_REMOVEDIR); }

int mkdirat(int d, const char *p, mode_t mode)
{
    resolve();
    struct Args a = {d, p, 0, NULL, 0, mode};
    if (!active())
        return callMkdirat(&a);
    return named('M', d, p, 0, NULL, callMkdirat, &a);
}
int mkdir(const char *p, mode_t mode) { return mkdirat(AT_FDCWD, p, mode); }
