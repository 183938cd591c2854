// Heap stand-ins for the tests that exercise py/mpz.cpp on its own: plain C allocation, and a
// counter for the background tasks that long multiplications run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "py/misc.h"

size_t tw_test_background_runs;

void background_callback_run_all(void) { tw_test_background_runs++; }

void *m_malloc(size_t n) { return n == 0 ? nullptr : calloc(1, n); }
void *m_malloc0(size_t n) { return m_malloc(n); }
void *m_malloc_maybe(size_t n) { return m_malloc(n); }
void *m_malloc_without_collect(size_t n) { return m_malloc(n); }
void *m_realloc(void *ptr, size_t n) { return realloc(ptr, n); }
void m_free(void *ptr) { free(ptr); }
void m_malloc_fail(size_t n) {
    fprintf(stderr, "allocation of %zu bytes failed\n", n);
    abort();
}
size_t m_checked_mul(size_t n, size_t size) {
    if (size != 0 && n > (size_t)-1 / size) {
        m_malloc_fail((size_t)-1);
    }
    return n * size;
}
size_t m_checked_add(size_t a, size_t b) {
    if (a + b < a) {
        m_malloc_fail((size_t)-1);
    }
    return a + b;
}
