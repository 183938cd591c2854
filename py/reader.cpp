// The memory reader.
#include "py/reader.h"

#include "py/misc.h"

void ov_reader_new_mem(ov_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    ov_reader_mem_t *rm = m_new_obj(ov_reader_mem_t);
    rm->free_len = free_len;
    rm->beg = buf;
    rm->cur = buf;
    rm->end = buf + len;
    reader->data = rm;
    reader->readbyte = ov_reader_mem_readbyte;
    reader->close = ov_reader_mem_close;
}

uint32_t ov_reader_mem_readbyte(void *data) {
    ov_reader_mem_t *rm = (ov_reader_mem_t *)data;
    // cur stops at end, so further reads give OV_READER_EOF again, and an empty buffer gives it at
    // once.
    if (rm->cur >= rm->end) {
        return OV_READER_EOF;
    }
    return *rm->cur++;
}

void ov_reader_mem_close(void *data) {
    ov_reader_mem_t *rm = (ov_reader_mem_t *)data;
    if (rm->free_len != 0 && rm->free_len != OV_READER_IS_ROM) {
        m_del(uint8_t, (void *)rm->beg, rm->free_len);
    }
    // The record belongs to the reader whatever free_len says. It goes last because beg and
    // free_len are read from it.
    m_del_obj(ov_reader_mem_t, rm);
}
