// The print sink over a stream object (sys.stdout's print). In a source of its own so that host
// programs which supply their own console sink can link the stream methods without it.
#include "py/stream.h"

void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    ov_stream_write(OV_OBJ_FROM_PTR(self), buf, len, OV_STREAM_RW_WRITE);
}
