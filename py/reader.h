// Byte readers: the one way the lexer and the .orv loader pull their input, a byte at a time.
//
// readbyte returns 0..255, or OV_READER_EOF (all bits set) once the source is exhausted, and keeps
// returning it. The consumer closes a reader exactly once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define OV_READER_EOF ((uint32_t)0xFFFFFFFF)

typedef struct _ov_reader_t {
    void *data;
    uint32_t (*readbyte)(void *data);
    void (*close)(void *data);
} ov_reader_t;

// free_len: 0 the buffer is the caller's; all bits set: constant, never freed; otherwise the
// reader owns that many bytes and frees them on close.
#define OV_READER_IS_ROM ((size_t)-1)

typedef struct _ov_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
} ov_reader_mem_t;

void ov_reader_new_mem(ov_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);
uint32_t ov_reader_mem_readbyte(void *data);
void ov_reader_mem_close(void *data);
// The file reader lives with the virtual file system (py/services.h: ov_reader_new_file).
