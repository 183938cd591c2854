// The pin and bus modules against the stand-in's lines and buses: rotaryio counting what the
// encoder fixture turns, a Ctrl-C during a long SPI transfer, and the UART record's time-outs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common-hal/busio/UART.h"
#include "py/runtime.h"
#include "rtos/device.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"
#include "standin/drivers/models/models.h"
#include "tests/support/host_start.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/ovprint.h"
#include "py/runtime_api.h"
#include "tw_hw_sim.h"
#include "tw_standin.h"

namespace {

constexpr unsigned D2 = 36, D3 = 37, D10 = 44;

alignas(16) uint8_t heap[192 * 1024];
alignas(8) uint8_t pystack[8 * 1024];

class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        tw_gpio_reset_for_tests();
        tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 256 * 1024);
    }
    void TearDown() override {
        ov_deinit();
        gc_deinit();  // runs the finalisers: encoders leave the GPIO controllers
        tw_gpio_reset_for_tests();
    }
    // Programs share the main module's globals, so objects live from one run to the next. Returns
    // str(r) after the run (empty without r), after "EXC: " and the type of an exception that ended it.
    std::string run(const std::string &source) {
        std::string out;
        ov_print_t print = {&out,
                            [](void *d, const char *t, size_t n) { static_cast<std::string *>(d)->append(t, n); }};
        ov_obj_dict_t *g = &OV_STATE_VM(dict_main);
        ov_map_lookup(&g->map, OV_OBJ_NEW_QSTR(qstr_from_str("r")), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<test>"), source.data(), source.size(), 0);
            ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, g, g);
            nlr_pop();
        } else {
            out = std::string("EXC: ") + ov_obj_get_type_str(OV_OBJ_FROM_PTR(nlr.ret_val)) + " ";
        }
        ov_map_elem_t *r = ov_map_lookup(&g->map, OV_OBJ_NEW_QSTR(qstr_from_str("r")), OV_MAP_LOOKUP);
        if (r != nullptr) ov_obj_print_helper(&print, r->value, PRINT_STR);
        return out;
    }
};

TEST_F(Modules, EncoderCountsQuarterStepsByItsDivisor) {
    ASSERT_EQ(run("import board, rotaryio\ne = rotaryio.IncrementalEncoder(board.D2, board.D3)\n"
                  "r = (e.position, e.divisor)\n"),
              "(0, 4)");
    struct Case {
        const char *name;
        const char *divisor;
        int steps;
        unsigned bounce;
        const char *position;
    } cases[] = {
        {"one detent forwards", "4", 4, 0, "1"}, {"one detent backwards", "4", -4, 0, "0"},
        {"and one more", "4", -4, 0, "-1"},      {"bouncing edges", "4", 4, 2, "0"},
        {"divisor 1", "1", 4, 0, "4"},           {"divisor 2, backwards", "2", -4, 0, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(std::string("e.divisor = ") + c.divisor + "\n");
        tw_encoder_turn(D2, D3, c.steps, c.bounce);
        EXPECT_EQ(run("r = e.position\n"), c.position);
    }
    // A quarter step forwards and back (a contact bouncing) nets nothing.
    run("e.divisor = 4\ne.position = 10\n");
    tw_encoder_turn(D2, D3, 1, 0);
    tw_encoder_turn(D2, D3, -1, 0);
    EXPECT_EQ(run("r = e.position\n"), "10");
    tw_encoder_turn(D2, D3, 4, 0);
    EXPECT_EQ(run("r = e.position\n"), "11");  // continues from 10
}

TEST_F(Modules, EncoderDivisorMustFitItsCounter) {
    EXPECT_EQ(run("import board, rotaryio\nr = []\n"
                  "for d in (0, -4, 128, 200):\n"
                  "    try:\n"
                  "        rotaryio.IncrementalEncoder(board.D2, board.D3, divisor=d)\n"
                  "    except ValueError as x:\n"
                  "        r.append(str(x))\n"
                  "e = rotaryio.IncrementalEncoder(board.D2, board.D3, 127)\n"
                  "r.append(e.divisor)\n"
                  "try:\n"
                  "    e.divisor = 0\n"
                  "except ValueError as x:\n"
                  "    r.append((str(x), e.divisor))\n"),
              "['divisor must be 1-127', 'divisor must be 1-127', 'divisor must be 1-127', 'divisor must be 1-127', "
              "127, ('divisor must be 1-127', 127)]");
}

TEST_F(Modules, DeinitAndCollectionStopTheCallbacks) {
    ASSERT_EQ(run("import board, rotaryio, gc\n"
                  "with rotaryio.IncrementalEncoder(board.D2, board.D3) as e:\n"
                  "    pass\n"
                  "r = []\n"
                  "for name in ('position', 'divisor'):\n"
                  "    try:\n"
                  "        getattr(e, name)\n"
                  "    except ValueError as x:\n"
                  "        r.append(str(x))\n"
                  "e.deinit()\n"),
              "['Object has been deinitialized and can no longer be used. Create a new object.', "
              "'Object has been deinitialized and can no longer be used. Create a new object.']");
    tw_encoder_turn(D2, D3, 8, 0);
    // An encoder that nobody holds is finalised when collected; its records leave the controllers,
    // so later edges find nothing of it (freed blocks are poisoned in the stress build).
    ASSERT_EQ(run("rotaryio.IncrementalEncoder(board.D2, board.D3)\nx = [bytearray(64) for i in range(200)]\n"
                  "gc.collect()\nx = None\ngc.collect()\n"),
              "");
    tw_encoder_turn(D2, D3, 8, 1);
    EXPECT_EQ(run("f = rotaryio.IncrementalEncoder(board.D2, board.D3)\n"), "");
    tw_encoder_turn(D2, D3, -4, 0);
    EXPECT_EQ(run("r = f.position\n"), "-1");
}

// configure keeps the current record for the same values and writes new ones into the other
// record, which becomes current (the driver then reconfigures the bus); frequency follows it.
TEST_F(Modules, SpiConfigureSwapsRecordsOnlyForNewValues) {
    ASSERT_EQ(run("import board\ns = board.SPI()\ns.try_lock()\n"), "");
    busio_spi_obj_t *spi = (busio_spi_obj_t *)OV_OBJ_TO_PTR(common_hal_board_create_spi());
    struct Case {
        const char *args;
        bool swapped;
        uint32_t frequency;
        uint16_t operation;
    } cases[] = {
        {"", false, 100000, 8 << 5},
        {"baudrate=100000, bits=8", false, 100000, 8 << 5},
        {"baudrate=400000", true, 400000, 8 << 5},
        {"baudrate=400000", false, 400000, 8 << 5},
        {"baudrate=400000, polarity=1", true, 400000, (8 << 5) | 2},
        {"baudrate=400000, polarity=1, phase=1, bits=9", true, 400000, (9 << 5) | 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        uint8_t before = spi->active_config;
        ASSERT_EQ(run(std::string("s.configure(") + c.args + ")\nr = s.frequency\n"), std::to_string(c.frequency));
        EXPECT_EQ(spi->active_config != before, c.swapped);
        EXPECT_EQ(spi->config[spi->active_config].frequency, c.frequency);
        EXPECT_EQ(spi->config[spi->active_config].operation, c.operation);
    }
    run("s.configure()\ns.unlock()\n");
}

void keyboard_interrupt(void *) { ov_sched_keyboard_interrupt(); }

// A Ctrl-C while the controller still clocks: the call waits for the transfer's end before it
// frees the fill buffer and fails, and the next transfer is not disturbed by a late completion.
TEST_F(Modules, CtrlCDuringLongSpiTransfer) {
    tw_spi_reset_for_tests();
    tw_dev_spec spec{"spi4", "loopback", -1, {{"cs", "D10"}}};
    std::string error;
    ASSERT_TRUE(tw_model_spi_loopback_attach(spec, &error));
    tw_gpio_drive(D10, 0);
    ASSERT_EQ(run("import board\ns = board.SPI()\ns.try_lock()\ns.configure(baudrate=100000)\n"
                  "big = bytearray(2000)\n"),
              "");
    std::thread ctrl_c([] {
        usleep(30000);
        tw_irq_run(keyboard_interrupt, nullptr);
    });
    // 16000 bits at 100 kHz: 160 ms.
    int64_t start = k_uptime_ticks();
    // The port call fails (the binding raises OSError 5 for it) and leaves the exception pending.
    busio_spi_obj_t *spi = (busio_spi_obj_t *)OV_OBJ_TO_PTR(common_hal_board_create_spi());
    static uint8_t in[2000];
    bool ok = common_hal_busio_spi_read(spi, in, sizeof in, 0xa5);
    int64_t returned = k_uptime_ticks();
    ctrl_c.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ov_hal_is_interrupted());
    std::vector<tw_spi_record> h = tw_spi_history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_LE(h[0].end_tick, returned);  // finished before the call returned
    EXPECT_GE(returned - start, 160 * 32768 / 1000);
    EXPECT_EQ(in[1999], 0xa5);  // written before the call returned
    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_EQ(run("out = bytes(range(200))\nback = bytearray(200)\ns.write_readinto(out, back)\n"
                  "r = back == out\n"),
              "True");
    // From Python the same failure is OSError 5, and the pending KeyboardInterrupt ends the program.
    std::thread again([] {
        usleep(30000);
        tw_irq_run(keyboard_interrupt, nullptr);
    });
    EXPECT_EQ(run("s.readinto(big, write_value=0xa5)\n"), "EXC: OSError ");
    again.join();
    EXPECT_EQ(run("r = 1\nwhile True:\n    pass\n"), "EXC: KeyboardInterrupt 1");
    tw_spi_reset_for_tests();
}

// Time-outs in ticks of 1/32768 s: computed in 64 bits, so the largest ones neither wrap nor
// overflow; anything beyond about 136 years is clamped.
TEST(UartRecord, HugeTimeoutsAreClampedNotWrapped) {
    static uint8_t buffer[16];
    static busio_uart_obj_t uart;
    common_hal_busio_uart_construct_from_device(&uart, device_get_binding("uart0"), sizeof buffer, buffer);
    struct Case {
        float seconds;
        int64_t ticks;
    } cases[] = {
        {1e9f, 1000000000LL * 32768},
        {4294967295.0f, 4294967296LL * 32768},  // the float nearest the clamp rounds up to 2^32
        {1e30f, 4294967296LL * 32768},
        {2.5f, 81920},
    };
    for (const Case &c : cases) {
        common_hal_busio_uart_set_timeout(&uart, c.seconds);
        EXPECT_EQ(uart.timeout.ticks, c.ticks) << c.seconds;
        common_hal_busio_uart_set_write_timeout(&uart, c.seconds);
        EXPECT_EQ(uart.write_timeout.ticks, c.ticks) << c.seconds;
    }
    common_hal_busio_uart_set_timeout(&uart, 1e30f);
    EXPECT_FLOAT_EQ(common_hal_busio_uart_get_timeout(&uart), 4294967296.0f);
}

}  // namespace
