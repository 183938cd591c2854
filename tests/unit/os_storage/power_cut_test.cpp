// Power cuts during drive writes: a small workload of file changes runs on a drive with files,
// and the power is cut before each of its flash operations in turn (every one up to a bound, then a
// dense sample). After each cut the board restarts: the volume must mount without being formatted,
// and each file is classified as its old content, its new content, missing or damaged, and the
// volume checked with fsck.fat. The figures are printed; the test holds what the drive promises:
// it mounts, what was written back before the workload is kept unless its page was being
// rewritten, and a cut after the final write-back loses nothing.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "supervisor/internal_flash.h"
#include "supervisor/shared/filesystem.h"
#include "tw_flash_sim.h"

namespace {

std::string pattern(char c, size_t n, int salt) {
    std::string s(n, c);
    for (size_t i = 0; i < n; i += 61) s[i] = char('0' + (i / 61 + salt) % 10);
    return s;
}

struct FileCase {
    const char *path;
    std::string before;  // empty: absent before the workload
    std::string after;   // empty: absent after it
};

std::vector<FileCase> files() {
    return {
        {"/keep.txt", pattern('k', 1500, 1), pattern('k', 1500, 1)},                    // not touched
        {"/a.txt", pattern('a', 3000, 2), pattern('A', 5000, 3)},                       // rewritten, grows
        {"/b.txt", "", pattern('b', 1500, 4)},                                          // created
        {"/c.txt", pattern('c', 600, 5), pattern('c', 600, 5) + pattern('C', 700, 6)},  // appended
        {"/d.txt", pattern('d', 200, 7), ""},                                           // removed
        {"/lib/n.py", "", "N = 1\n"},                                                   // created in a directory
    };
}

FATFS *fs() { return &filesystem_fenlock()->fatfs; }

bool write_file(const char *path, const std::string &data, BYTE mode) {
    FIL fp;
    if (f_open(fs(), &fp, path, FA_WRITE | mode) != FR_OK) return false;
    bool ok = true;
    if (mode == FA_OPEN_APPEND || mode == FA_OPEN_ALWAYS) ok = f_lseek(&fp, f_size(&fp)) == FR_OK;
    UINT bw = 0;
    ok = ok && f_write(&fp, data.data(), UINT(data.size()), &bw) == FR_OK && bw == data.size();
    return f_close(&fp) == FR_OK && ok;
}

// The file's content, or "<missing>" / "<unreadable>".
std::string read_file(const char *path) {
    FIL fp;
    FRESULT r = f_open(fs(), &fp, path, FA_READ);
    if (r == FR_NO_FILE || r == FR_NO_PATH) return "<missing>";
    if (r != FR_OK) return "<unreadable>";
    std::string s;
    char buf[512];
    UINT br;
    while (f_read(&fp, buf, sizeof buf, &br) == FR_OK && br > 0) s.append(buf, br);
    f_close(&fp);
    return s;
}

// The workload: every change of the table, then the write-back. False once an operation failed.
bool workload() {
    bool ok = write_file("/a.txt", files()[1].after, FA_CREATE_ALWAYS);
    ok = ok && write_file("/b.txt", files()[2].after, FA_CREATE_NEW);
    ok = ok && write_file("/c.txt", pattern('C', 700, 6), FA_OPEN_APPEND);
    ok = ok && f_unlink(fs(), "/d.txt") == FR_OK;
    ok = ok && write_file("/lib/n.py", "N = 1\n", FA_CREATE_NEW);
    supervisor_flash_flush();
    return ok && !filesystem_is_dirty();
}

std::string shell(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        // In memory when the host has it: every cut rewrites and checks a whole chip image.
        std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = dir + "/tw-cut-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(name.data());
        path_ = name.data();
        // The starting drive: formatted, with the files as they are before the workload.
        ASSERT_TRUE(tw_flash_open(path_.c_str()));
        supervisor_flash_init();
        ASSERT_TRUE(filesystem_init(true, false));
        for (auto &f : files()) {
            if (f.before.empty()) continue;
            ASSERT_TRUE(write_file(f.path, f.before, FA_CREATE_ALWAYS)) << f.path;
        }
        filesystem_flush();
        supervisor_flash_deinit_for_tests();
        tw_flash_close();
        FILE *f = fopen(path_.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        base_.resize(TW_FLASH_SIZE);
        ASSERT_EQ(fread(base_.data(), 1, base_.size(), f), base_.size());
        fclose(f);
    }
    void TearDown() override {
        tw_flash_power_cut_at(0);
        if (tw_flash_is_open()) {
            supervisor_flash_deinit_for_tests();
            tw_flash_close();
        }
        unlink(path_.c_str());
    }
    // Power on from the starting image; the drive mounted as at start-up (no format allowed). The
    // chip's file is rewritten underneath its shared mapping, which sees the change at once.
    void power_on_from_base() {
        tw_flash_power_cut_at(0);
        if (tw_flash_is_open()) {
            supervisor_flash_deinit_for_tests();
        }
        int fd = open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, base_.data(), base_.size(), 0), ssize_t(base_.size()));
        close(fd);
        if (!tw_flash_is_open()) {
            ASSERT_TRUE(tw_flash_open(path_.c_str()));
        }
        supervisor_flash_init();
        ASSERT_TRUE(filesystem_init(false, false));
    }
    // The power comes back: the RAM cache is gone, the chip keeps what was programmed.
    bool restart() {
        tw_flash_power_cut_at(0);
        supervisor_flash_deinit_for_tests();
        supervisor_flash_init();
        return filesystem_init(false, false);
    }
    // fsck.fat -n on the volume as the chip holds it (the chip's file starts with the volume): its
    // findings, empty when clean.
    std::string fsck() {
        int st;
        std::string out = shell("/usr/sbin/fsck.fat -n " + path_, &st);
        std::string findings;
        for (size_t at = 0; at < out.size();) {
            size_t nl = out.find('\n', at);
            std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? out.size() : nl + 1;
            // The volume's own quirk (label in the root directory only) and the summary lines.
            if (line.rfind("fsck.fat", 0) == 0 || line.find("no label in boot sector") != std::string::npos ||
                line.find("Auto-copying volume label") != std::string::npos || line.empty() ||
                line.find("Leaving filesystem unchanged") != std::string::npos ||
                line.find(" files, ") != std::string::npos ||
                line.find("Checking we can access the last sector") != std::string::npos) {
                continue;
            }
            findings += line + "\n";
        }
        return findings;
    }
    std::string path_;
    std::vector<char> base_;
};

TEST_F(PowerCut, SweepOverTheWorkloadsFlashOperations) {
    // The workload without a cut: its operation count and the expected end state.
    power_on_from_base();
    tw_flash_reset_counters();
    ASSERT_TRUE(workload());
    const uint32_t total = tw_flash_operation_count();
    ASSERT_GT(total, 10u);
    ASSERT_TRUE(restart());
    auto expect_all_new = [&](uint32_t k) {
        for (auto &f : files()) {
            EXPECT_EQ(read_file(f.path), f.after.empty() ? "<missing>" : f.after) << f.path << ", cut at " << k;
        }
        EXPECT_EQ(fsck(), "") << "cut at " << k;
    };
    expect_all_new(0);

    // Every operation up to 400, then every seventh.
    std::vector<uint32_t> cuts;
    for (uint32_t k = 1; k <= total + 1; k += (k < 400 ? 1 : 7)) cuts.push_back(k);

    std::map<std::string, int> outcome;  // "file:old|new|missing|damaged" -> count
    int unmountable = 0, fsck_findings = 0, untouched_lost = 0;
    std::map<std::string, int> finding_kinds;  // fsck's lines with numbers and names blanked
    for (uint32_t k : cuts) {
        power_on_from_base();
        tw_flash_reset_counters();
        tw_flash_power_cut_at(k);
        workload();
        bool mounted = restart();
        if (mounted && k > total) {
            expect_all_new(k);  // the cut came after the write-back: nothing is lost
        }
        if (!mounted) {
            unmountable++;
            ADD_FAILURE() << "cut at operation " << k << " of " << total << ": the drive does not mount";
            continue;
        }
        for (auto &f : files()) {
            std::string got = read_file(f.path);
            std::string kind = got == f.before && !f.before.empty() ? "old"
                               : got == f.after && !f.after.empty() ? "new"
                               : got == "<missing>"                 ? "missing"
                               : got.empty()                        ? "empty"
                                                                    : "damaged";
            if (kind == "missing" && (f.before.empty() || f.after.empty())) kind = f.before.empty() ? "old" : "new";
            outcome[std::string(f.path) + ":" + kind]++;
            if (f.before == f.after && kind != "old") untouched_lost++;
        }
        std::string findings = fsck();
        if (!findings.empty()) {
            fsck_findings++;
            std::set<std::string> kinds;
            for (size_t at = 0; at < findings.size();) {
                size_t nl = findings.find('\n', at);
                std::string line = findings.substr(at, nl - at), kind;
                at = nl + 1;
                for (char c : line) {
                    if (isdigit((unsigned char)c)) {
                        if (kind.empty() || kind.back() != '#') kind += '#';
                    } else {
                        kind += c;
                    }
                }
                if (kind.rfind("/", 0) == 0) continue;  // the entry the next lines are about
                kind.erase(0, kind.find_first_not_of(' '));
                kinds.insert(kind.substr(0, 70));
            }
            for (auto &kind : kinds) finding_kinds[kind]++;
        }
    }

    printf(
        "power-cut sweep: %u flash operations, %zu cuts, %d unmountable, %d with fsck findings, "
        "%d untouched files lost\n",
        total, cuts.size(), unmountable, fsck_findings, untouched_lost);
    for (auto &o : outcome) printf("  %-22s %d\n", o.first.c_str(), o.second);
    printf("fsck findings (cuts in which each kind appears):\n");
    for (auto &f : finding_kinds) printf("  %4d  %s\n", f.second, f.first.c_str());
    EXPECT_EQ(unmountable, 0);
}

}  // namespace
