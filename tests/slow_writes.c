/* Preloaded into a child pixconv by the signal tests: every large fwrite
 * first waits a fifth of a second, so that an output stays half-written long
 * enough for the test to stop the child there, whatever the build's speed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    typedef size_t (*Fwrite)(const void*, size_t, size_t, FILE*);
    static Fwrite next;
    if (!next) {
        void* found = dlsym(RTLD_NEXT, "fwrite");
        memcpy(&next, &found, sizeof next);
    }
    if (size * count >= 1 << 20) {
        const struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return next(data, size, count, stream);
}
