// Name scopes, set-up for a run and sequence unpacking.
#include "harness.h"

#include "py/ovstate.h"

using namespace rt;

// Drives name lookup and sequence unpacking through direct runtime calls and compares the repr of
// each result, or the text of the raised error, with a literal. The scope tests work on the
// interpreter's current globals and locals, so each step depends on the stores and deletes before
// it. The unpacking tests go through one helper that turns either the filled target array or the
// error into a string.
class Names : public RuntimeTest {};

TEST_F(Names, SetUpForARun) {
    ov_obj_dict_t *main = &OV_STATE_VM(dict_main);
    EXPECT_EQ(ov_globals_get(), main);
    // Locals and globals start as the same dict, so a name stored as a global is also found by
    // ov_load_name until other locals are set.
    EXPECT_EQ(ov_locals_get(), main);
    EXPECT_EQ(Repr(ov_load_global(OV_QSTR___name__)), "'__main__'");
    EXPECT_EQ(Repr(OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_path_obj))), "['']");
    EXPECT_EQ(Repr(OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_argv_obj))), "[]");
    EXPECT_EQ(ov_obj_dict_len(OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_loaded_modules_dict))), 0u);
    EXPECT_EQ(OV_STATE_VM(ov_module_builtins_override_dict), nullptr);
}

TEST_F(Names, LoadStoreDelete) {
    EXPECT_EQ(Raises([] { return ov_load_global(Q("zz")); }), "NameError: name 'zz' isn't defined");
    EXPECT_EQ(Raises([] { return ov_load_name(Q("zz")); }), "NameError: name 'zz' isn't defined");
    ov_store_global(Q("g"), Int(1));
    EXPECT_EQ(ov_load_name(Q("g")), Int(1));

    // Separate locals are searched first, then the globals.
    ov_obj_t locals = ov_obj_new_dict(0);
    // With a dict of its own as locals, ov_store_name writes 2 there and leaves the global g at 1.
    ov_locals_set((ov_obj_dict_t *)OV_OBJ_TO_PTR(locals));
    ov_store_name(Q("g"), Int(2));
    EXPECT_EQ(ov_load_name(Q("g")), Int(2));
    EXPECT_EQ(ov_load_global(Q("g")), Int(1));
    ov_delete_name(Q("g"));
    EXPECT_EQ(ov_load_name(Q("g")), Int(1));
    // Deleting does not fall back to the globals as loading does: g is still 1 there, yet this
    // raises. The rfind from position 0 checks just the start of the message.
    EXPECT_EQ(Raises([] {
                  ov_delete_name(Q("g"));
                  return ov_const_none;
              }).rfind("KeyError", 0),
              0u);
    ov_delete_global(Q("g"));
    EXPECT_EQ(Raises([] { return ov_load_global(Q("g")); }), "NameError: name 'g' isn't defined");
}

TEST_F(Names, BuiltinsOverrideComesBeforeTheBuiltins) {
    ov_obj_t override = ov_obj_new_dict(0);
    ov_obj_dict_store(override, Name("only_here"), Int(7));
    ov_obj_dict_store(override, Name("__build_class__"), Int(8));
    OV_STATE_VM(ov_module_builtins_override_dict) = (ov_obj_dict_t *)OV_OBJ_TO_PTR(override);
    EXPECT_EQ(ov_load_global(Q("only_here")), Int(7));
    EXPECT_EQ(ov_load_build_class(), Int(8));
    ov_store_global(Q("only_here"), Int(9));  // the globals still win
    EXPECT_EQ(ov_load_global(Q("only_here")), Int(9));
}

// ---- unpacking ----
namespace {

// Unpacks into a small stack area and returns the targets in source order, or the error.
std::string unpack(ov_obj_t seq, size_t n, bool starred) {
    ov_obj_t items[8] = {};
    // For a starred target list the low byte of n counts targets before the star and the next byte
    // those after it, plus one for the star: 1 | (2 << 8) gives 1 + 2 + 1 = 4. The count must stay
    // within the eight slots of items.
    size_t count = starred ? (n & 0xFF) + ((n >> 8) & 0xFF) + 1 : n;
    std::string err = Raises([&] {
        if (starred) {
            ov_unpack_ex(seq, n, items);
        } else {
            ov_unpack_sequence(seq, n, items);
        }
        return ov_const_none;
    });
    // After an error the slots may be unfilled, so they are not read.
    if (!err.empty()) {
        return err;
    }
    std::string out;
    // The test comes before the decrement, so the unsigned index visits 2, 1, 0 for three targets
    // and then stops.
    for (size_t i = count; i-- > 0;) {  // the first target is at the top
        out += Repr(items[i]) + (i ? " " : "");
    }
    return out;
}

// An iterable that is neither list nor tuple, to compare with those two.
ov_obj_t range(int n) { return Call(OV_OBJ_FROM_PTR(&ov_type_range), {Int(n)}); }

}  // namespace

TEST_F(Names, Unpacking) {
    ov_obj_t l3 = List({Int(1), Int(2), Int(3)});
    EXPECT_EQ(unpack(l3, 3, false), "1 2 3");
    EXPECT_EQ(unpack(Tuple({Int(1), Int(2)}), 2, false), "1 2");
    EXPECT_EQ(unpack(range(3), 3, false), "0 1 2");
    EXPECT_EQ(unpack(l3, 2, false), "ValueError: too many values to unpack (expected 2)");
    // This text gives the number of values found, 1, while the too-many text gives the number
    // expected.
    EXPECT_EQ(unpack(Tuple({Int(1)}), 2, false), "ValueError: need more than 1 values to unpack");
    EXPECT_EQ(unpack(range(3), 2, false), "ValueError: too many values to unpack (expected 2)");
    EXPECT_EQ(unpack(range(1), 2, false), "ValueError: need more than 1 values to unpack");
    EXPECT_EQ(unpack(Int(5), 2, false), "TypeError: 'int' object isn't iterable");
}

TEST_F(Names, StarredUnpacking) {
    const size_t a_star_b = 1 | (1 << 8);  // a, *b, c
    ov_obj_t l4 = List({Int(1), Int(2), Int(3), Int(4)});
    EXPECT_EQ(unpack(l4, a_star_b, true), "1 [2, 3] 4");
    EXPECT_EQ(unpack(range(4), a_star_b, true), "0 [1, 2] 3");
    // The fixed targets use up both characters, so the star gets an empty list, not an error.
    EXPECT_EQ(unpack(Str("xy"), a_star_b, true), "'x' [] 'y'");
    EXPECT_EQ(unpack(Tuple({Int(1)}), a_star_b, true), "ValueError: need more than 1 values to unpack");
    // An iterator that runs out before the leading targets leaves no target unset.
    EXPECT_EQ(unpack(range(1), 3 | (0 << 8), true), "ValueError: need more than 1 values to unpack");
    EXPECT_EQ(unpack(range(0), 1, true), "ValueError: need more than 0 values to unpack");
    // Running out among the trailing targets counts every value obtained, as for a list.
    EXPECT_EQ(unpack(range(2), 1 | (2 << 8), true), "ValueError: need more than 2 values to unpack");
    EXPECT_EQ(unpack(List({Int(1), Int(2)}), 1 | (2 << 8), true), "ValueError: need more than 2 values to unpack");
    // With no leading target the star takes everything except the last value, which is held back
    // for the trailing one.
    EXPECT_EQ(unpack(range(3), 0 | (1 << 8), true), "[0, 1] 2");
}
