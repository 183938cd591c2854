// The stream protocol: one constant record per byte-moving type (files, standard streams, sockets,
// serial channels), found in the type's protocol slot, and the generic Python methods built on it.
//
// Every operation returns a byte count or OV_STREAM_ERROR with an errno stored through errcode.
// EAGAIN means "nothing there yet" and becomes None in the Python methods, never an exception.
#pragma once

#include "py/obj.h"

#define OV_STREAM_ERROR ((ov_uint_t)-1)

#define OV_STREAM_FLUSH (1)
#define OV_STREAM_SEEK (2)
#define OV_STREAM_POLL (3)
#define OV_STREAM_CLOSE (4)
#define OV_STREAM_GET_BUFFER_SIZE (11)

#define OV_STREAM_POLL_RD (0x0001)
#define OV_STREAM_POLL_WR (0x0004)

#define OV_STREAM_RW_READ (0)
#define OV_STREAM_RW_ONCE (1)
#define OV_STREAM_RW_WRITE (2)

// Flags of ov_get_stream_raise: the operations the caller needs.
#define OV_STREAM_OP_READ (1)
#define OV_STREAM_OP_WRITE (2)
#define OV_STREAM_OP_IOCTL (4)

typedef struct _ov_stream_seek_t {
    int32_t offset;
    int whence;
} ov_stream_seek_t;

typedef struct _ov_stream_p_t {
    uint16_t name;  // 0: the stream protocol
    ov_uint_t (*read)(ov_obj_t obj, void *buf, ov_uint_t size, int *errcode);
    ov_uint_t (*write)(ov_obj_t obj, const void *buf, ov_uint_t size, int *errcode);
    ov_uint_t (*ioctl)(ov_obj_t obj, ov_uint_t request, ov_uint_t arg, int *errcode);
    unsigned is_text : 1;
    unsigned pyserial_readinto_compatibility : 1;
    unsigned pyserial_read_compatibility : 1;
    unsigned pyserial_dont_return_none_compatibility : 1;
} ov_stream_p_t;

const ov_stream_p_t *ov_get_stream(ov_obj_t obj);
const ov_stream_p_t *ov_get_stream_raise(ov_obj_t obj, int flags);
ov_uint_t ov_stream_rw(ov_obj_t obj, void *buf, ov_uint_t size, int *errcode, uint8_t flags);
ov_obj_t ov_stream_write(ov_obj_t obj, const void *buf, size_t len, uint8_t flags);
void ov_stream_write_adaptor(void *self, const char *buf, size_t len);
int32_t ov_stream_seek(ov_obj_t obj, int32_t offset, int whence, int *errcode);
ov_obj_t ov_stream_flush(ov_obj_t obj);
ov_obj_t ov_stream_close(ov_obj_t obj);
ov_obj_t ov_stream_unbuffered_iter(ov_obj_t self);

OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_read_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_readinto_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_unbuffered_readline_obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream_unbuffered_readlines_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_write_obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream_flush_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_seek_obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream_tell_obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream_close_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream___exit___obj);
