// Writers must deliver everything or raise: a stream that takes a few bytes per call gets the
// whole text, one that takes nothing raises EOFError, one that asks to try again raises OSError
// EAGAIN. Readers must not fail on a stream that hands out one byte at a time.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "py/errno_numbers.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py_env.h"

extern const ov_obj_module_t ov_module_json;
extern const ov_obj_module_t ov_module_msgpack;

namespace {

// One stream object whose behaviour the test sets in these globals.
struct fake_t {
    char out[8192];
    size_t out_len;
    size_t write_chunk;   // most bytes taken per write call
    size_t write_budget;  // bytes taken in all before writes take nothing (or fail)
    int write_error;      // errno once the budget is used, or 0 for "takes nothing"
    const char *in;
    size_t in_len;
    size_t in_pos;
    size_t read_chunk;
    int read_error;  // errno once the input is used up, or 0 for end of stream
    size_t write_calls;
};
fake_t fake;

ov_uint_t fake_write(ov_obj_t, const void *buf, ov_uint_t size, int *errcode) {
    fake.write_calls++;
    size_t n = size < fake.write_chunk ? size : fake.write_chunk;
    if (n > fake.write_budget) {
        n = fake.write_budget;
    }
    if (n == 0) {
        if (fake.write_error != 0) {
            *errcode = fake.write_error;
            return OV_STREAM_ERROR;
        }
        return 0;
    }
    memcpy(fake.out + fake.out_len, buf, n);
    fake.out_len += n;
    fake.write_budget -= n;
    return n;
}

ov_uint_t fake_read(ov_obj_t, void *buf, ov_uint_t size, int *errcode) {
    size_t left = fake.in_len - fake.in_pos;
    if (left == 0 && fake.read_error != 0) {
        *errcode = fake.read_error;
        return OV_STREAM_ERROR;
    }
    size_t n = size < fake.read_chunk ? size : fake.read_chunk;
    n = n < left ? n : left;
    memcpy(buf, fake.in + fake.in_pos, n);
    fake.in_pos += n;
    return n;
}

const ov_stream_p_t fake_stream_p = {0, fake_read, fake_write, nullptr, 0, 0, 0, 0};
OV_DEFINE_CONST_OBJ_TYPE(fake_stream_type, OV_QSTR_stream, OV_TF_NONE, protocol, &fake_stream_p);
const ov_obj_base_t fake_stream = {&fake_stream_type};

ov_obj_t stream() { return OV_OBJ_FROM_PTR(&fake_stream); }
ov_obj_t json_mod() { return OV_OBJ_FROM_PTR(&ov_module_json); }
ov_obj_t msgpack_mod() { return OV_OBJ_FROM_PTR(&ov_module_msgpack); }

void reset_fake(size_t chunk, size_t budget, int error) {
    memset(&fake, 0, sizeof(fake));
    fake.write_chunk = chunk;
    fake.write_budget = budget;
    fake.write_error = error;
}

void set_input(const char *data, size_t len, size_t chunk, int error) {
    fake.in = data;
    fake.in_len = len;
    fake.in_pos = 0;
    fake.read_chunk = chunk;
    fake.read_error = error;
}

std::string written() { return std::string(fake.out, fake.out_len); }

ov_obj_t sample() { return list_of({small(1), str_of("two"), list_of({small(3), ov_const_none}), small(100000)}); }

std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

}  // namespace

TEST(JsonDump, ShortWritesAreRepeatedUntilAllIsTaken) {
    reset_fake(3, 100000, 0);
    call_method(json_mod(), "dump", {sample(), stream()});
    EXPECT_EQ(written(), "[1, \"two\", [3, null], 100000]");
    EXPECT_GT(fake.write_calls, 10u);
}

TEST(JsonDump, AStreamThatTakesNothingRaisesEOFError) {
    reset_fake(4, 10, 0);
    EXPECT_EQ(raises([] { call_method(json_mod(), "dump", {sample(), stream()}); }), "EOFError");
    EXPECT_EQ(written(), "[1, \"two\",");
}

TEST(JsonDump, TryAgainRaisesInsteadOfDroppingText) {
    reset_fake(64, 5, TW_EAGAIN);
    EXPECT_EQ(raises([] { call_method(json_mod(), "dump", {sample(), stream()}); }), "OSError: [Errno 11] EAGAIN");
}

TEST(MsgpackPack, ShortWritesAreRepeatedUntilAllIsTaken) {
    reset_fake(1, 100000, 0);
    call_method(msgpack_mod(), "pack", {sample(), stream()});
    EXPECT_EQ(hex(written()), "9401a374776f9203c0d2000186a0");
}

TEST(MsgpackPack, RefusedAndTryAgainWritesRaise) {
    reset_fake(2, 3, 0);
    EXPECT_EQ(raises([] { call_method(msgpack_mod(), "pack", {sample(), stream()}); }), "EOFError");
    reset_fake(2, 3, TW_EAGAIN);
    EXPECT_EQ(raises([] { call_method(msgpack_mod(), "pack", {sample(), stream()}); }), "OSError: [Errno 11] EAGAIN");
    reset_fake(2, 3, TW_EIO);
    EXPECT_EQ(raises([] {
                  call_method(msgpack_mod(), "pack", {sample(), stream()});
              }),
              "OSError: [Errno 5] Input/output error");
}

TEST(MsgpackUnpack, AStreamGivingOneByteAtATimeIsReadWhole) {
    static const char data[] = "\x94\x01\xa3two\x92\x03\xc0\xd2\x00\x01\x86\xa0";
    reset_fake(0, 0, 0);
    set_input(data, sizeof(data) - 1, 1, 0);
    EXPECT_EQ(repr(call_method(msgpack_mod(), "unpack", {stream()})), "[1, 'two', [3, None], 100000]");
    EXPECT_EQ(fake.in_pos, sizeof(data) - 1);
}

TEST(MsgpackUnpack, EndOfStreamAndErrorsInsideAValue) {
    static const char cut[] =
        "\xa5"
        "ab";
    set_input(cut, 3, 1, 0);
    EXPECT_EQ(raises([] { call_method(msgpack_mod(), "unpack", {stream()}); }), "ValueError: short read");
    set_input(cut, 1, 1, 0);
    EXPECT_EQ(raises([] { call_method(msgpack_mod(), "unpack", {stream()}); }), "EOFError");
    set_input(cut, 3, 1, TW_EAGAIN);
    EXPECT_EQ(raises([] { call_method(msgpack_mod(), "unpack", {stream()}); }), "OSError: [Errno 11] EAGAIN");
}

TEST(MsgpackUnpack, HugeCountsCostOnlyWhatArrives) {
    // 2^32-1 entries, items or bytes announced by five bytes: the reader holds only what comes.
    static const char *docs[] = {"\xdf\xff\xff\xff\xff\x01\x02", "\xdd\xff\xff\xff\xff\x01\x02",
                                 "\xc6\xff\xff\xff\xff\x01\x02",
                                 "\xdb\xff\xff\xff\xff"
                                 "ab"};
    for (const char *doc : docs) {
        set_input(doc, 7, 64, 0);
        std::string r = raises([] { call_method(msgpack_mod(), "unpack", {stream()}); });
        EXPECT_TRUE(r == "EOFError" || r == "ValueError: short read") << r;
    }
}

TEST(JsonLoad, StreamReadsOneByteAndReportsErrors) {
    static const char doc[] = "{\"a\": [1, 2]} tail";
    set_input(doc, sizeof(doc) - 1, 64, 0);
    EXPECT_EQ(repr(call_method(json_mod(), "load", {stream()})), "{'a': [1, 2]}");
    EXPECT_EQ(fake.in_pos, 14u);  // one byte beyond the closing brace
    set_input(doc, 5, 64, TW_EAGAIN);
    EXPECT_EQ(raises([] { call_method(json_mod(), "load", {stream()}); }), "OSError: [Errno 11] EAGAIN");
}
