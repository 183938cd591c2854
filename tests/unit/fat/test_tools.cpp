// The FAT engine against independent tools: dosfstools, mtools, exfatprogs and sleuthkit.
// Volumes the tools made are read here; volumes written here are checked and read by the tools.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lib/fat/fat.h"
#include "lib/fat/fat_impl.h"
#include "tests/unit/fat/test_disk.h"

namespace fsys = std::filesystem;

namespace {

// Put in front of the mtools commands: the first setting turns off mtools' own sanity checks on
// the image, the second makes it convert long names to and from UTF-8, so names like "café"
// survive the copy.
const char *kEnv = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 ";

// Quotes for the shell but escapes nothing, so a string that holds a single quote would end the
// quoting early. Callers pass image paths and temporary file names without one.
std::string q(const std::string &s) { return "'" + s + "'"; }

// The generator's output is fixed by the C++ standard, so the same n and seed give the same bytes
// again. Expected contents can therefore be computed a second time instead of being kept.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 r(seed);
    for (auto &c : s) {
        c = (char)r();
    }
    return s;
}

// A file that can't be opened gives an empty string and no error; the caller sees it only as
// differing content.
std::string slurp(const fsys::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Creates or truncates the file. The parent directory must exist already, since a failed open
// writes nothing and reports nothing.
void spit(const fsys::path &p, const std::string &data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
}

// A tree as the engine sees it: path -> bytes, directories with a trailing "/".
using Tree = std::map<std::string, std::string>;

// dir has no trailing slash, and "" stands for the root, so that dir + "/" + name never doubles
// the slash. A failed assertion returns from this level only; the callers' comparison of trees
// then shows what is absent.
void walk(FATFS *fs, const std::string &dir, Tree *out, int depth = 0) {
    // Bounds the recursion, so a directory chain that loops back on itself ends in a failure and
    // not in a stack overflow.
    ASSERT_LT(depth, 40);
    FF_DIR d;
    ASSERT_EQ(f_opendir(fs, &d, dir.empty() ? "/" : dir.c_str()), FR_OK) << dir;
    // The names are collected first and the directory closed before files are read or
    // subdirectories entered, so only one directory object is open however deep the tree goes.
    std::vector<std::pair<std::string, bool>> entries;
    FILINFO fi;
    // An empty name marks the end of the directory.
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        entries.push_back({fi.fname, (fi.fattrib & AM_DIR) != 0});
    }
    f_closedir(&d);
    for (const auto &[name, is_dir] : entries) {
        std::string p = dir + "/" + name;
        if (is_dir) {
            (*out)[p + "/"] = "";
            walk(fs, p, out, depth + 1);
        } else {
            std::string data;
            ASSERT_EQ(get_file(fs, p.c_str(), &data), FR_OK) << p;
            (*out)[p] = data;
        }
    }
}

// Builds the same key format as walk, with a leading slash and a trailing one for directories, so
// a host tree and a volume's tree can be compared entry by entry.
Tree host_tree(const fsys::path &root) {
    Tree t;
    for (auto &e : fsys::recursive_directory_iterator(root)) {
        std::string rel = "/" + fsys::relative(e.path(), root).string();
        if (e.is_directory()) {
            t[rel + "/"] = "";
        } else {
            t[rel] = slurp(e.path());
        }
    }
    return t;
}

// Fills only the first partition entry, at byte 446: type at +4, start sector at +8, sector count
// at +12. The CHS fields stay zero. The image must exist, because "r+b" neither creates nor
// truncates it.
void write_mbr(const std::string &img, uint32_t start, uint32_t size, uint8_t type) {
    uint8_t mbr[512] = {};
    uint8_t *p = mbr + 446;
    p[4] = type;
    st_dword(p + 8, start);
    st_dword(p + 12, size);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    FILE *f = fopen(img.c_str(), "r+b");
    fwrite(mbr, 1, 512, f);
    fclose(f);
}

struct ForeignCase {
    const char *name;
    int fat;  // 12, 16, 32
    int spc;  // sectors per cluster
    int nfats;
    // When set, the volume starts at sector 63 behind a partition table; otherwise it starts at
    // sector 0.
    bool mbr;
    uint32_t kib;  // volume size
};

// The host tree copied in: long names, UTF-8 names, a deep tree, sizes around sector and cluster
// boundaries, and a file fragmented by deleting every other small file before it was written.
void make_host_tree(const fsys::path &src) {
    fsys::create_directories(src / "deep/l1/l2/l3/l4/l5/l6/l7/l8/l9");
    spit(src / "deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom.txt", "the bottom");
    spit(src / "A rather long file name with spaces and more.text", pattern(3000, 1));
    spit(src / "café crème.txt", "accents");
    spit(src / "日本語のファイル名.txt", pattern(700, 2));
    spit(src / "MiXeD.CaSe", "mixed");
    spit(src / "UPPER.TXT", "upper");
    spit(src / "lower.txt", "lower");
    fsys::create_directories(src / "sizes");
    // Size 0 is a file without any cluster, and 100001 is 195 full sectors plus 161 bytes, so its
    // last sector is only partly used.
    for (size_t n : {0, 1, 511, 512, 513, 4095, 4096, 4097, 65536, 100001}) {
        spit(src / "sizes" / ("size_" + std::to_string(n) + ".bin"), pattern(n, (unsigned)n));
    }
    fsys::create_directories(src / "many");
    // These names have 14 to 16 characters, so each takes two long-name entries and a short one,
    // 96 bytes in all. 150 of them need 14400 bytes, more than one cluster even at 16 sectors per
    // cluster.
    for (int i = 0; i < 150; i++) {
        spit(src / "many" / ("entry number " + std::to_string(i)), std::to_string(i));
    }
}

class ForeignImages : public ::testing::TestWithParam<ForeignCase> {};

// mkfs.fat makes the volume and mtools fills it, then the engine mounts it and walk reads
// everything back. The host tree the files were copied from is the reference.
TEST_P(ForeignImages, EveryFileAndListingMatches) {
    const ForeignCase &c = GetParam();
    std::string img = tmp_path(std::string("foreign_") + c.name + ".img");
    fsys::path src = tmp_path(std::string("src_") + c.name);
    // Leftovers of an aborted run would otherwise be copied in with the new tree.
    fsys::remove_all(src);
    fsys::remove(img);
    make_host_tree(src);
    uint32_t off = c.mbr ? 63 : 0;
    // One KiB is two sectors, and the MBR case needs room in front: 8000 KiB behind an MBR makes
    // 16000 + 63 = 16063 sectors.
    uint64_t total = (uint64_t)c.kib * 2 + off;
    { TestDisk d = TestDisk::image(img, total); }
    if (c.mbr) {
        // The FAT12 case gets type 0x06 just as FAT16 does, so the fs_type check further down
        // passes only if the width comes from the volume itself and not from the partition type.
        write_mbr(img, off, c.kib * 2, c.fat == 32 ? 0x0C : 0x06);
    }
    int st;
    // mkfs.fat takes the offset in sectors and the final size in KiB. The hidden sector count
    // given with -h equals the offset, so the boot sector agrees with the partition entry.
    std::string out = run("mkfs.fat -F " + std::to_string(c.fat) + " -s " + std::to_string(c.spc) + " -f " +
                              std::to_string(c.nfats) + " -h " + std::to_string(off) +
                              " --offset=" + std::to_string(off) + " " + q(img) + " " + std::to_string(c.kib),
                          &st);
    ASSERT_EQ(st, 0) << out;
    // mtools wants the offset after "@@" in bytes: 63 sectors become 32256.
    std::string mimg = q(img + "@@" + std::to_string(off * 512));
    // Fragment: fill with small files, delete every other, then copy the tree.
    for (int i = 0; i < 12; i++) {
        // Each filler is exactly one cluster long, so deleting one frees a hole of one cluster.
        spit(src.string() + ".frag" + std::to_string(i), pattern(c.spc * 512, i));
        run(std::string(kEnv) + "mcopy -i " + mimg + " " + q(src.string() + ".frag" + std::to_string(i)) + " ::/frag" +
            std::to_string(i));
    }
    // The even-numbered fillers go and the odd ones stay as walls between the holes. The odd ones
    // are added to the expected tree below.
    for (int i = 0; i < 12; i += 2) {
        run(std::string(kEnv) + "mdel -i " + mimg + " ::/frag" + std::to_string(i));
    }
    // Five clusters and 77 bytes occupy six clusters, as many as the six deletions freed. An
    // allocator that fills holes therefore has to split the file.
    std::string frag = pattern((size_t)c.spc * 512 * 5 + 77, 99);
    spit(src.string() + ".fragmented", frag);
    out =
        run(std::string(kEnv) + "mcopy -i " + mimg + " " + q(src.string() + ".fragmented") + " ::/fragmented.bin", &st);
    ASSERT_EQ(st, 0) << out;
    out = run(std::string(kEnv) + "mcopy -s -i " + mimg + " " + q(src.string()) + "/* ::/", &st);
    ASSERT_EQ(st, 0) << out;
    Tree want = host_tree(src);
    want["/fragmented.bin"] = frag;
    for (int i = 1; i < 12; i += 2) {
        want["/frag" + std::to_string(i)] = pattern(c.spc * 512, i);
    }

    TestDisk d = TestDisk::image(img);
    FATFS fs{};
    fs.drv = &d;
    ASSERT_EQ(f_mount(&fs), FR_OK);
    EXPECT_EQ(fs.fs_type, c.fat == 12 ? FS_FAT12 : c.fat == 16 ? FS_FAT16 : FS_FAT32);
    EXPECT_EQ(fs.n_fats, c.nfats);
    EXPECT_EQ(fs.csize, c.spc);
    Tree got;
    walk(&fs, "", &got);
    // The equal sizes rule out surplus entries, and the loop below finds missing or differing ones
    // by name.
    EXPECT_EQ(got.size(), want.size());
    for (const auto &[p, data] : want) {
        auto it = got.find(p);
        if (it == got.end()) {
            ADD_FAILURE() << "missing " << p;
            continue;
        }
        // Compared as a boolean so that a mismatch prints the path and not the binary contents.
        EXPECT_TRUE(it->second == data) << p;
    }
    // The fragmented file really is in more than one run.
    FIL f;
    ASSERT_EQ(f_open(&fs, &f, "/fragmented.bin", FA_READ), FR_OK);
    // The first element tells the engine how many elements the table has. After the CREATE_LINKMAP
    // seek it holds the number needed: two per run plus two, so one run gives 4 and anything above
    // means at least two runs.
    DWORD tbl[64] = {64};
    f.cltbl = tbl;
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    if (c.fat != 32) {  // mtools follows FSINFO's next-free hint on FAT32 and fills no holes
        EXPECT_GT(tbl[0], 4u);
    }
    f_close(&f);
    // Free space agrees with fsck's count.
    DWORD nfree;
    ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
    out = run("fsck.fat -n " + q(img) + (c.mbr ? "" : ""), &st);
    // fsck.fat is handed the whole image file, so its counts can be compared only when the volume
    // starts at sector 0.
    if (!c.mbr) {
        // The counts are the numbers on both sides of the last slash. An ending of "900/3900
        // clusters" gives used 900 and total_cl 3900, hence 3000 free; stoul stops at the space
        // after the total.
        size_t slash = out.rfind('/');
        size_t sp = out.rfind(' ', slash);
        DWORD used = (DWORD)std::stoul(out.substr(sp + 1, slash - sp - 1));
        DWORD total_cl = (DWORD)std::stoul(out.substr(slash + 1));
        EXPECT_EQ(nfree, total_cl - used) << out;
    }
    fsys::remove_all(src);
    fsys::remove(img);
    // The glob matches the numbered fillers and also the ".fragmented" source, which begins the
    // same way.
    run("rm -f " + q(src.string()) + ".frag*");
}

// The sizes keep the cluster count inside the range of each FAT width. 2000 KiB at one sector per
// cluster is below 4000 clusters, under the 4085 where FAT16 begins; 300000 KiB at eight sectors
// is about 75000, above the 65525 that FAT32 needs.
INSTANTIATE_TEST_SUITE_P(Tools, ForeignImages,
                         ::testing::Values(ForeignCase{"fat12_s1_f2", 12, 1, 2, false, 2000},
                                           ForeignCase{"fat12_s4_f1_mbr", 12, 4, 1, true, 8000},
                                           ForeignCase{"fat16_s2_f2", 16, 2, 2, false, 32000},
                                           ForeignCase{"fat16_s16_f1_mbr", 16, 16, 1, true, 64000},
                                           ForeignCase{"fat32_s1_f2", 32, 1, 2, false, 66000},
                                           ForeignCase{"fat32_s8_f1_mbr", 32, 8, 1, true, 300000}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- others read what we wrote ---

// The model of a random workload: paths in lower case (the volume ignores ASCII case) to the
// name as created and the bytes; directories map to nullopt-like marker "\x01DIR".
struct Model {
    // The dir flag alone tells a directory from a file; a directory's data stays empty.
    struct Node {
        std::string name;  // as created
        bool dir;
        std::string data;
        WORD fdate = 0, ftime = 0;
    };
    // Each ancestor of a stored path must be stored as well, or path_of throws at the missing
    // prefix. Removing only empty directories and moving whole subtrees keeps this true.
    std::map<std::string, Node> nodes;  // key: lower-cased full path
    // Folds A to Z only. The bytes of multi-byte UTF-8 characters are all above 0x7F and pass
    // unchanged, and the length stays the same, so an offset in the key is valid in the path too.
    static std::string key(const std::string &p) {
        std::string k = p;
        for (auto &ch : k) {
            if (ch >= 'A' && ch <= 'Z') {
                ch += 32;
            }
        }
        return k;
    }
    std::string real(const std::string &parent, const std::string &name) const { return parent + "/" + name; }
    std::vector<std::string> dirs() const {
        // The root comes first and is always there, so a random pick never meets an empty list,
        // and the rmdir step can leave the root out by starting at index 1.
        std::vector<std::string> v{""};
        for (const auto &[k, n] : nodes) {
            if (n.dir) {
                v.push_back(path_of(k));
            }
        }
        return v;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> v;
        for (const auto &[k, n] : nodes) {
            if (!n.dir) {
                v.push_back(path_of(k));
            }
        }
        return v;
    }
    // The path with the stored case of every component.
    std::string path_of(const std::string &k) const {
        std::string out;
        size_t pos = 0;
        while (pos < k.size()) {
            // The search starts behind the slash at pos. For "/dir two/b" the first prefix is
            // "/dir two", stored as "DIR TWO", and the second is the whole key, stored as "B",
            // which gives "/DIR TWO/B".
            size_t next = k.find('/', pos + 1);
            std::string prefix = k.substr(0, next);
            out += "/" + nodes.at(prefix).name;
            pos = next == std::string::npos ? k.size() : next;
        }
        return out;
    }
    bool has(const std::string &p) const { return nodes.count(key(p)) != 0; }
    bool empty_dir(const std::string &p) const {
        std::string k = key(p) + "/";
        // Keys that begin with k are adjacent in the sorted map, so the first key not below k
        // decides. For "/a/", a sibling "/a b" sorts earlier and can't be taken for a child.
        auto it = nodes.lower_bound(k);
        return it == nodes.end() || it->first.compare(0, k.size(), k) != 0;
    }
    Tree tree() const {
        Tree t;
        for (const auto &[k, n] : nodes) {
            t[path_of(k) + (n.dir ? "/" : "")] = n.dir ? "" : n.data;
        }
        return t;
    }
};

// The pool is small, so names often repeat and the workload meets overwrites and refused
// duplicates as well as new entries. One name in three gets a number at its very end, behind any
// extension.
std::string pick_name(std::mt19937 &r) {
    static const std::vector<std::string> pool = {"a",
                                                  "B",
                                                  "file.txt",
                                                  "Long File Name.data",
                                                  "x+y=z.c",
                                                  "café",
                                                  "日本",
                                                  "UPPER.TXT",
                                                  "lower.txt",
                                                  "MiXeD.CaSe",
                                                  "dotted.name.here",
                                                  "d1",
                                                  "DIR TWO",
                                                  "twelve chars",
                                                  "~tilde",
                                                  "space at end",
                                                  "1234567890.123"};
    std::string n = pool[r() % pool.size()];
    if (r() % 3 == 0) {
        n += std::to_string(r() % 20);
    }
    return n;
}

// Each step performs one operation on the volume, asserts the result the model predicts, and only
// then updates the model. The test fills the members by position, so their order matters.
struct Workload {
    FATFS *fs;
    Model m;
    std::mt19937 r;
    bool emoji;  // names with surrogate pairs (read back by sleuthkit; mtools drops them)
    int steps = 0;
    std::string cwd_key;  // the volume's current directory ("" = root)

    // The path as given to the engine: absolute, or relative to the current directory when the
    // target lies below it.
    std::string rel(const std::string &p) {
        // This draws from the same generator as the steps, so adding or removing a call changes
        // the rest of the workload for a given seed.
        if (r() % 2) {
            return p;
        }
        std::string k = Model::key(p);
        if (cwd_key.empty()) {
            return p.substr(1);
        }
        // The added slash keeps "/d1" from matching "/d12/x". With "/d1" current, "/D1/a" becomes
        // "a"; the current directory itself doesn't match and stays absolute.
        if (k.compare(0, cwd_key.size() + 1, cwd_key + "/") == 0) {
            return p.substr(cwd_key.size() + 1);
        }
        return p;
    }

    // Its assertions return only from here; the failure is recorded, and the loop that calls step
    // ends on it.
    void check_file(const std::string &p) {
        std::string got;
        ASSERT_EQ(get_file(fs, p.c_str(), &got), FR_OK) << p;
        ASSERT_TRUE(got == m.nodes.at(Model::key(p)).data) << p << " step " << steps;
    }

    void step() {
        steps++;
        // Both lists are taken before the operation, so each pick below refers to the state the
        // volume has at this moment.
        auto dirs = m.dirs();
        auto files = m.files();
        int op = (int)(r() % 12);
        std::string parent = dirs[r() % dirs.size()];
        std::string name = pick_name(r);
        if (emoji && r() % 8 == 0) {
            name += " \xF0\x9F\x98\x80";
        }
        std::string np = parent + "/" + name;
        switch (op) {
            case 0:
            case 1: {  // create
                // One file in three may reach 19999 bytes while the others stay below 700, and
                // either range can give an empty file.
                std::string data = pattern(r() % 3 == 0 ? r() % 20000 : r() % 700, r());
                // Writing over a file succeeds and replaces its contents, but a directory of that
                // name must refuse. The lookup by [] runs only when the key exists, so it adds no
                // node.
                FRESULT want = m.has(np) ? (m.nodes[Model::key(np)].dir ? FR_DENIED : FR_OK) : FR_OK;
                FRESULT res = put_file(fs, rel(np).c_str(), data);
                ASSERT_EQ(res, want) << np;
                if (res == FR_OK) {
                    bool existed = m.has(np);
                    auto &n = m.nodes[Model::key(np)];
                    // An overwrite reuses the directory entry, so the spelling from the first
                    // creation stays.
                    if (!existed) {
                        n.name = name;
                    }
                    n.dir = false;
                    n.data = data;
                }
                break;
            }
            case 2: {  // mkdir
                FRESULT res = f_mkdir(fs, rel(np).c_str());
                ASSERT_EQ(res, m.has(np) ? FR_EXIST : FR_OK) << np;
                if (res == FR_OK) {
                    m.nodes[Model::key(np)] = {name, true, ""};
                }
                break;
            }
            case 3:
            case 4: {  // write at a position within the file (never leaving a gap)
                if (files.empty()) {
                    break;
                }
                std::string p = files[r() % files.size()];
                auto &n = m.nodes[Model::key(p)];
                FIL f;
                ASSERT_EQ(f_open(fs, &f, rel(p).c_str(), FA_READ | FA_WRITE), FR_OK) << p;
                // The position may equal the size, which makes the write an append.
                size_t pos = n.data.empty() ? 0 : r() % (n.data.size() + 1);
                std::string data = pattern(r() % 5000, r());
                ASSERT_EQ(f_lseek(&f, pos), FR_OK);
                UINT bw;
                ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
                ASSERT_EQ(bw, data.size());
                // The string has to reach the end of the write before the replace. With 100 bytes,
                // position 90 and 30 new bytes it grows to 120, then bytes 90 to 119 are replaced.
                if (n.data.size() < pos + data.size()) {
                    n.data.resize(pos + data.size());
                }
                n.data.replace(pos, data.size(), data);
                // Closed before check_file opens the path again, so that the new size and data are
                // written out.
                ASSERT_EQ(f_close(&f), FR_OK);
                check_file(p);
                break;
            }
            case 5: {  // truncate
                if (files.empty()) {
                    break;
                }
                std::string p = files[r() % files.size()];
                auto &n = m.nodes[Model::key(p)];
                FIL f;
                ASSERT_EQ(f_open(fs, &f, p.c_str(), FA_WRITE), FR_OK);
                size_t pos = n.data.empty() ? 0 : r() % (n.data.size() + 1);
                // f_truncate cuts at the file pointer, so the seek sets the new length. A position
                // equal to the size leaves the file as it was.
                ASSERT_EQ(f_lseek(&f, pos), FR_OK);
                ASSERT_EQ(f_truncate(&f), FR_OK);
                ASSERT_EQ(f_close(&f), FR_OK);
                n.data.resize(pos);
                check_file(p);
                break;
            }
            case 6:
            case 7: {  // rename or move a file or directory
                // Files and directories are both candidates, but not the root, which has no entry
                // to rename.
                auto all = files;
                for (auto &d : dirs) {
                    if (!d.empty()) {
                        all.push_back(d);
                    }
                }
                if (all.empty()) {
                    break;
                }
                std::string from = all[r() % all.size()];
                std::string fk = Model::key(from);
                // True when the target's parent is the moved directory or lies below it, which
                // would cut the subtree off from the root. The slashes on both sides let "/d1"
                // match itself and "/d1/x" but not "/d12".
                bool inside = Model::key(parent + "/").compare(0, fk.size() + 1, fk + "/") == 0;
                FRESULT want = inside ? FR_INVALID_NAME : FR_OK;
                // A target with the same key is the entry itself, so that rename must succeed and
                // isn't a collision.
                if (!inside && m.has(np) && Model::key(np) != fk) {
                    want = FR_EXIST;
                }
                FRESULT res = f_rename(fs, rel(from).c_str(), rel(np).c_str());
                ASSERT_EQ((int)res, (int)want) << from << " -> " << np << " cwd " << cwd_key << " as " << rel(from);
                // The current directory moves along when it is the renamed directory or lies below
                // it: with "/a/b" current, renaming "/a" to "/c" makes it "/c/b".
                if (res == FR_OK && (cwd_key == fk || cwd_key.compare(0, fk.size() + 1, fk + "/") == 0)) {
                    cwd_key = Model::key(np) + cwd_key.substr(fk.size());
                }
                if (res == FR_OK) {
                    std::map<std::string, Model::Node> moved;
                    std::string nk = Model::key(np);
                    // The whole map is scanned because a subtree needn't follow its directory
                    // directly: "/a b" sorts between "/a" and "/a/b". The moved nodes wait in a
                    // second map, so the loop can't meet them again under their new keys.
                    for (auto it = m.nodes.begin(); it != m.nodes.end();) {
                        if (it->first == fk || it->first.compare(0, fk.size() + 1, fk + "/") == 0) {
                            moved[nk + it->first.substr(fk.size())] = it->second;
                            it = m.nodes.erase(it);
                        } else {
                            ++it;
                        }
                    }
                    // Only the renamed entry gets a new name; the nodes below it keep theirs and
                    // change just their key.
                    moved[nk].name = name;
                    for (auto &kv : moved) {
                        m.nodes[kv.first] = kv.second;
                    }
                }
                break;
            }
            case 8: {  // unlink a file
                if (files.empty()) {
                    break;
                }
                std::string p = files[r() % files.size()];
                ASSERT_EQ(f_unlink(fs, rel(p).c_str()), FR_OK) << p;
                m.nodes.erase(Model::key(p));
                break;
            }
            case 9: {  // rmdir
                if (dirs.size() < 2) {
                    break;
                }
                std::string p = dirs[1 + r() % (dirs.size() - 1)];
                // A directory with entries and the current directory are both refused with
                // FR_DENIED. A parent of the current directory is never empty, so it needs no case
                // of its own.
                bool empty = m.empty_dir(p) && Model::key(p) != cwd_key;
                ASSERT_EQ(f_unlink(fs, rel(p).c_str()), empty ? FR_OK : FR_DENIED) << p;
                if (empty) {
                    m.nodes.erase(Model::key(p));
                }
                break;
            }
            case 11: {  // change the current directory
                std::string d = dirs[r() % dirs.size()];
                // The root is "" in the model but has to be given to the engine as "/".
                ASSERT_EQ(f_chdir(fs, d.empty() ? "/" : rel(d).c_str()), FR_OK) << d;
                cwd_key = Model::key(d);
                break;
            }
            case 10: {  // utime
                if (files.empty()) {
                    break;
                }
                std::string p = files[r() % files.size()];
                FILINFO fi{};
                // The year since 1980 sits above bit 9, the month above bit 5, the day below. 7
                // March 2005 is 25 * 512 + 3 * 32 + 7 = 12903. Days end at 28 so that each month
                // has them.
                fi.fdate = (WORD)(((20 + r() % 20) << 9) | ((1 + r() % 12) << 5) | (1 + r() % 28));
                // Seconds are stored in units of two, so the lowest field runs from 0 to 29.
                fi.ftime = (WORD)(((r() % 24) << 11) | ((r() % 60) << 5) | (r() % 30));
                ASSERT_EQ(f_utime(fs, rel(p).c_str(), &fi), FR_OK);
                FILINFO got;
                ASSERT_EQ(f_stat(fs, p.c_str(), &got), FR_OK);
                ASSERT_EQ(got.fdate, fi.fdate);
                ASSERT_EQ(got.ftime, fi.ftime);
                break;
            }
        }
    }
};

Tree extract_with_mtools(const std::string &mimg, const std::string &outdir) {
    fsys::remove_all(outdir);
    fsys::create_directories(outdir);
    run(std::string(kEnv) + "mcopy -s -n -i " + q(mimg) + " '::/*' " + q(outdir) + "/");
    return host_tree(outdir);
}

struct OurCase {
    const char *name;
    uint64_t sectors;
    BYTE opt;
    // Cluster size in bytes, with 0 leaving the choice to the engine. Like opt, it is used only
    // when the engine formats the volume.
    DWORD au;
    bool foreign_mkfs;  // made by mkfs.fat with two FATs instead of our own format
    // For a volume made by a tool, 0 selects mkfs.exfat and any other value is the width given to
    // mkfs.fat. When the engine formats, opt decides and this value isn't read.
    int fat;
};

class OurWrites : public ::testing::TestWithParam<OurCase> {};

// The volume is formatted, put through the random workload, compared with the model after a
// remount, and then judged by the outside tools from the image file alone.
TEST_P(OurWrites, RandomWorkloadCheckedByTools) {
    const OurCase &c = GetParam();
    std::string img = tmp_path(std::string("ours_") + c.name + ".img");
    fsys::remove(img);
    { TestDisk d = TestDisk::image(img, c.sectors); }
    int st;
    if (c.foreign_mkfs) {
        std::string out = c.fat ? run("mkfs.fat -F " + std::to_string(c.fat) + " -f 2 " + q(img), &st)
                                : run("mkfs.exfat -L 'Ext Label' " + q(img), &st);
        ASSERT_EQ(st, 0) << out;
    }
    Tree want;
    // Carries the volume's type and layout out of the block below. The disk its drv points to is
    // gone by then, so only the plain numbers may be read from the copy.
    FATFS fs_copy{};
    {
        TestDisk d = TestDisk::image(img);
        FATFS fs{};
        fs.drv = &d;
        if (!c.foreign_mkfs) {
            BYTE work[4096];
            ASSERT_EQ(f_mkfs(&fs, c.opt, c.au, work, sizeof work), FR_OK);
        }
        ASSERT_EQ(f_mount(&fs), FR_OK);
        DWORD nfree;
        ASSERT_EQ(f_getfree(&fs, &nfree), FR_OK);
        if (c.foreign_mkfs && !c.fat) {
            char label[FAT_LABEL_BUF];
            ASSERT_EQ(f_getlabel(&fs, label, nullptr), FR_OK);
            EXPECT_STREQ(label, "Ext Label");
        }
        bool ex = fs.fs_type == FS_EXFAT;
        // TW_FAT_SEED and TW_FAT_STEPS run other and longer workloads by hand.
        unsigned seed = getenv("TW_FAT_SEED") ? (unsigned)atoi(getenv("TW_FAT_SEED")) : 1234;
        int nsteps = getenv("TW_FAT_STEPS") ? atoi(getenv("TW_FAT_STEPS")) : 400;
        Workload w{&fs, {}, std::mt19937(seed), ex, 0, ""};
        // A failed assertion inside step leaves only step. The loop must end there, because model
        // and volume no longer agree and later failures would say nothing.
        for (int i = 0; i < nsteps && !HasFatalFailure(); i++) {
            w.step();
        }
        ASSERT_FALSE(HasFatalFailure());
        // The engine's own view after a remount.
        ASSERT_EQ(f_mount(&fs), FR_OK);
        Tree got;
        walk(&fs, "", &got);
        want = w.m.tree();
        fs_copy = fs;
        // A mismatch here doesn't stop the test, so the tools still give their verdict on the same
        // image.
        EXPECT_TRUE(got == want);
    }
    const FATFS &fs = fs_copy;
    bool ex = fs.fs_type == FS_EXFAT;
    // Sector where the volume starts: 0 for a bare volume, otherwise its place behind the
    // partition table.
    uint32_t off = (uint32_t)fs.volbase;
    std::string raw = img;
    if (!ex) {
        // fsck.fat works on the bare volume: cut it out when it sits behind an MBR.
        if (off) {
            raw = img + ".vol";
            // conv=sparse turns blocks of zeros into holes, so the copy takes little space on the
            // host.
            run("dd if=" + q(img) + " of=" + q(raw) + " bs=512 skip=" + std::to_string(off) +
                " conv=sparse status=none");
        }
        std::string out = run("fsck.fat -n -v " + q(raw), &st);
        EXPECT_EQ(st, 0) << out;
        // FSINFO free count (FAT32) agrees with fsck's count.
        size_t slash = out.rfind('/');
        size_t sp = out.rfind(' ', slash);
        DWORD used = (DWORD)std::stoul(out.substr(sp + 1, slash - sp - 1));
        DWORD total_cl = (DWORD)std::stoul(out.substr(slash + 1));
        TestDisk d2 = TestDisk::image(img);
        if (fs.fs_type == FS_FAT32) {
            // FSINFO is the sector after the boot sector, and offset 488 holds its free cluster
            // count in little-endian form.
            auto fsi = d2.sector(off + 1);
            EXPECT_EQ(ld_dword(fsi.data() + 488), total_cl - used);
        }
        // Both FAT copies equal.
        if (fs.n_fats == 2) {
            // The second copy begins fsize sectors after the first, so sector s of one is compared
            // with sector fsize + s on from the start of the FAT area.
            for (DWORD s = 0; s < fs.fsize; s++) {
                ASSERT_TRUE(d2.sector(fs.fatbase + s) == d2.sector(fs.fatbase + fs.fsize + s)) << s;
            }
        }
        // mtools shows exactly the model's tree and bytes.
        Tree tool = extract_with_mtools(img + "@@" + std::to_string(off * 512), tmp_path(std::string("x_") + c.name));
        // First what the tool shows beyond the model, then what it misses or reads differently;
        // together they demand equal trees and still name each path that differs.
        for (const auto &kv : tool) {
            EXPECT_TRUE(want.count(kv.first)) << "mtools shows more: " << kv.first;
        }
        for (const auto &[p, data] : want) {
            auto it = tool.find(p);
            if (it == tool.end()) {
                ADD_FAILURE() << "mtools misses " << p;
            } else {
                EXPECT_TRUE(it->second == data) << p;
            }
        }
        fsys::remove_all(tmp_path(std::string("x_") + c.name));
        if (raw != img) {
            fsys::remove(raw);
        }
    } else {
        std::string raw2 = img + ".vol";
        run("dd if=" + q(img) + " of=" + q(raw2) + " bs=512 skip=" + std::to_string(off) + " conv=sparse status=none");
        std::string out = run("fsck.exfat -n " + q(raw2), &st);
        EXPECT_EQ(st, 0) << out;
        // sleuthkit lists each directory (deleted entries, marked "*", skipped); icat gives bytes.
        Tree tool;
        // A stack of directories to list, each with the inode number fls needs. The root's is left
        // empty, and fls then starts at the root by itself.
        std::vector<std::pair<std::string, std::string>> todo{{"", ""}};
        while (!todo.empty()) {
            auto [dir, inode] = todo.back();
            todo.pop_back();
            out = run("fls -u " + q(raw2) + " " + inode);
            std::istringstream ls(out);
            std::string line;
            while (std::getline(ls, line)) {
                // "r/r 12:\tname" or "d/d 13:\tname"
                size_t tab = line.find('\t');
                // Names beginning with "$" are entries that sleuthkit adds for volume metadata. No
                // name from pick_name begins that way, so skipping them hides no file of the
                // workload.
                if (tab == std::string::npos || line[tab + 1] == '$' || line.find(" * ") != std::string::npos ||
                    line.find("(Volume Label Entry)") != std::string::npos) {
                    continue;
                }
                std::string path = dir + "/" + line.substr(tab + 1);
                // The type field and its space take four characters and the number runs up to the
                // colon: "r/r 12:" gives "12".
                std::string ino = line.substr(4, line.find(':') - 4);
                if (line[0] == 'd') {
                    tool[path + "/"] = "";
                    // Directories are put aside and listed later. The order doesn't matter, as the
                    // results go into a sorted map.
                    todo.push_back({path, ino});
                } else if (line[0] == 'r') {
                    tool[path] = run("icat " + q(raw2) + " " + ino + " 2>/dev/null");
                }
            }
        }
        for (const auto &kv : tool) {
            EXPECT_TRUE(want.count(kv.first)) << "sleuthkit shows more: " << kv.first;
        }
        for (const auto &[p, data] : want) {
            auto it = tool.find(p);
            if (it == tool.end()) {
                ADD_FAILURE() << "sleuthkit misses " << p;
            } else {
                EXPECT_TRUE(it->second == data) << p;
            }
        }
        // With TW_FAT_KEEP set, the bare copy of the volume stays on disk so it can be examined by
        // hand after the run.
        if (!getenv("TW_FAT_KEEP")) {
            fsys::remove(raw2);
        }
    }
    fsys::remove(img);
}

// FM_SFD puts the volume at sector 0 without a partition table; the fat16_mbr case omits it and so
// reaches the code that cuts the volume out. The fat12 case has 6000 sectors in 1024-byte
// clusters, fewer than 3000 clusters and well inside FAT12's range.
INSTANTIATE_TEST_SUITE_P(Tools, OurWrites,
                         ::testing::Values(OurCase{"fat12", 6000, FM_FAT | FM_SFD, 1024, false, 12},
                                           OurCase{"fat16_mbr", 80000, FM_FAT, 0, false, 16},
                                           OurCase{"fat32", 140000, FM_FAT32 | FM_SFD, 0, false, 32},
                                           OurCase{"fat16_two_fats", 40000, 0, 0, true, 16},
                                           OurCase{"fat32_two_fats", 140000, 0, 0, true, 32},
                                           OurCase{"exfat", 131072, FM_EXFAT | FM_SFD, 4096, false, 0},
                                           OurCase{"exfat_mkfs_exfat", 65536, 0, 0, true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The label's copy in the boot sector (and the FAT32 backup) follows each change, so fsck.fat finds
// the two in agreement: a label set, changed and removed on a volume this engine formatted.
TEST(LabelsCheckedByFsck, BootSectorCopyFollowsTheRootEntry) {
    struct Case {
        const char *name;
        uint64_t sectors;
        BYTE opt;
    };
    for (const Case &c : {Case{"fat12", 6000, FM_FAT | FM_SFD}, Case{"fat16", 40000, FM_FAT | FM_SFD},
                          Case{"fat32", 140000, FM_FAT32 | FM_SFD}}) {
        std::string img = tmp_path(std::string("vol_") + c.name + ".img");
        fsys::remove(img);
        // The order matters: only the first round formats, and the next two change and then remove
        // the label on the same volume.
        for (const char *label : {"FENLOCK", "other", ""}) {
            {
                TestDisk d = TestDisk::image(img, c.sectors);
                FATFS fs{};
                fs.drv = &d;
                if (label[0] == 'F') {
                    BYTE work[4096];
                    ASSERT_EQ(f_mkfs(&fs, c.opt, 0, work, sizeof work), FR_OK);
                }
                ASSERT_EQ(f_mount(&fs), FR_OK);
                ASSERT_EQ(f_setlabel(&fs, label), FR_OK);
            }
            int st;
            std::string out = run("fsck.fat -n " + q(img) + " 2>&1", &st);
            EXPECT_EQ(st, 0) << c.name << " '" << label << "': " << out;
            // Searching without the first letter finds "Label" and "label" alike, so any remark
            // about the label fails the test, even when the exit status is 0.
            EXPECT_EQ(out.find("abel"), std::string::npos) << c.name << " '" << label << "': " << out;
            std::string shown = run(std::string(kEnv) + "mlabel -s -i " + q(img) + " ::");
            // FAT labels are stored in upper case, so "other" has to come back as "OTHER". Only
            // the start of the output is compared. For the removed label want is empty, and the
            // fsck.fat checks above decide.
            std::string want = label[0] ? std::string(" Volume label is ") + (label[0] == 'o' ? "OTHER" : label) : "";
            EXPECT_EQ(shown.substr(0, want.size()), want) << c.name << ": " << shown;
        }
        fsys::remove(img);
    }
}

}  // namespace
