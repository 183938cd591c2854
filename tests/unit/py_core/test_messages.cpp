// Compressed message texts: every text of the build expands to its stored length and to exactly
// what the generator's own decoder produced.
#include <string.h>

#include <string>

#include "genhdr/messages_all.generated.h"
#include "py_core_fixture.h"

namespace {

TEST(Messages, EveryTextExpandsExactly) {
    size_t n = 0;
    size_t with_escapes = 0;
    for (const ov_msg_all_entry_t *e = ov_msg_all; e->text != nullptr; e++, n++) {
        ov_rom_error_text_t msg = &ov_msg_blob[e->offset];
        ASSERT_EQ((size_t)msg[0], e->len);
        ASSERT_EQ(decompress_length(msg), e->len + 1);
        char buf[257];
        memset(buf, 0x7F, sizeof(buf));
        ov_decompress(msg, buf);
        ASSERT_EQ(strlen(buf), e->len) << e->text;
        ASSERT_STREQ(buf, e->text);
        ASSERT_EQ(buf[e->len + 1], 0x7F);  // nothing written past the stated size
        char again[257];
        ASSERT_STREQ(ov_decompress(msg, again), buf);
        with_escapes += e->escapes != 0;
    }
    EXPECT_EQ(n, (size_t)OV_MSG_COUNT);
    EXPECT_GT(with_escapes, 0u);  // interned-string escapes occur and expand to their words
}

TEST(Messages, LiteralsResolveAtCompileTime) {
    constexpr size_t off = ov_msg_offset_of("name too long");
    static_assert(off < OV_MSG_BLOB_SIZE);
    char buf[64];
    EXPECT_STREQ(ov_decompress(OV_MSG("name too long"), buf), "name too long");
    EXPECT_STREQ(ov_decompress(OV_MSG("maximum recursion depth exceeded"), buf), "maximum recursion depth exceeded");
}

TEST(Messages, PrintedThroughPercentS) {
    EXPECT_EQ(printf_to_string("[%S]", OV_MSG("division by zero")), "[division by zero]");
    EXPECT_EQ(printf_to_string("[%.8S]", OV_MSG("division by zero")), "[division]");
    EXPECT_EQ(printf_to_string("[%20S]", OV_MSG("division by zero")), "[    division by zero]");
}

}  // namespace
