// A test of import from the drive: a fresh flash image with the drive mounted at "/", a file tree
// written onto it, and sys.path as the supervisor sets it for a run ("", "/", "/lib").
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "lib/fat/fat.h"
#include "supervisor/internal_flash.h"
#include "py/objlist.h"
#include "supervisor/shared/filesystem.h"
#include "tests/support/host_start.h"
#include "tests/support/run_capture.h"
#include "tw_flash_sim.h"

class ImportFixture : public ::testing::Test {
protected:
    // Starts the board's flash, the interpreter and the drive; then the test writes its files.
    void start_drive(void *heap, size_t heap_size, void *pystack, size_t pystack_size) {
        path_ = tw_host_temp_path("tw-import");
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();
        tw_host_interp_start(heap, heap_size, pystack, pystack_size, 256 * 1024);
        ASSERT_TRUE(filesystem_init(true, false));
    }
    FATFS *fs() { return &filesystem_fenlock()->fatfs; }
    void put(const std::string &path, const std::string &data) {
        FIL fp;
        ASSERT_EQ(f_open(fs(), &fp, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK) << path;
        UINT bw;
        f_write(&fp, data.data(), UINT(data.size()), &bw);
        f_close(&fp);
    }
    void set_run_sys_path() {
        ov_obj_t sys_path = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_path_obj));
        ov_obj_list_append(sys_path, OV_OBJ_NEW_QSTR(qstr_from_str("/")));
        ov_obj_list_append(sys_path, OV_OBJ_NEW_QSTR(qstr_from_str("/lib")));
    }
    void TearDown() override {
        ov_deinit();
        gc_deinit();
        filesystem_flush();
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        unlink(path_.c_str());
    }
    // Runs a program; what it prints, or the exception as "EXC: ..." .
    std::string run(const char *source) { return tw_test_run(source, strlen(source)); }
    std::string path_;
};
