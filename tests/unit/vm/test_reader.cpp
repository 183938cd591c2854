// The memory reader.
#include "py/gc.h"
#include "py/reader.h"
#include "vm_support.h"

using namespace vmtest;

namespace {

class Reader : public VmTest {};

TEST_F(Reader, EmptyBufferEndsAtOnceAndStaysEnded) {
    ov_reader_t r;
    ov_reader_new_mem(&r, (const uint8_t *)"", 0, 0);
    EXPECT_EQ(r.readbyte(r.data), OV_READER_EOF);
    EXPECT_EQ(r.readbyte(r.data), OV_READER_EOF);
    r.close(r.data);
}

TEST_F(Reader, ByteFFIsData) {
    static const uint8_t data[] = {0x41, 0xFF, 0x00};
    ov_reader_t r;
    ov_reader_new_mem(&r, data, sizeof(data), OV_READER_IS_ROM);
    EXPECT_EQ(r.readbyte(r.data), 0x41u);
    // The byte 0xFF has to come back as 255 and not as OV_READER_EOF, which the last read expects,
    // so the end marker must lie outside the byte range.
    EXPECT_EQ(r.readbyte(r.data), 255u);
    EXPECT_EQ(r.readbyte(r.data), 0u);
    EXPECT_EQ(r.readbyte(r.data), OV_READER_EOF);
    r.close(r.data);
}

TEST_F(Reader, OwnershipOnClose) {
    // A caller-owned buffer stays intact; an owned heap buffer is freed.
    char text[] = "abc";
    ov_reader_t r;
    ov_reader_new_mem(&r, (const uint8_t *)text, 3, 0);
    EXPECT_EQ(r.readbyte(r.data), (uint32_t)'a');
    r.close(r.data);
    EXPECT_STREQ(text, "abc");

    uint8_t *owned = (uint8_t *)m_malloc(32);
    memcpy(owned, "xyz", 3);
    // The third argument is the readable length, 3; the fourth is the size the block was allocated
    // with, 32, and passing it hands the buffer to the reader. With 0 there, as above, close
    // leaves the buffer alone.
    ov_reader_new_mem(&r, owned, 3, 32);
    EXPECT_EQ(r.readbyte(r.data), (uint32_t)'x');
    r.close(r.data);
    EXPECT_EQ(gc_nbytes(owned), 0u);  // the block went back to the heap
}

}  // namespace
