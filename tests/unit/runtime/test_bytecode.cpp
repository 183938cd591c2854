// Classes end to end with bytecode methods: the VM's attribute, method, super and subscript
// opcodes through the runtime, on listings assembled by the VM's test assembler.
#include "vm_support.h"

using namespace vmtest;

namespace {

class Bytecode : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        set_global("type", &ov_type_type);
        set_global("super", &ov_type_super);
        set_global("list", &ov_type_list);
        set_global("property", &ov_type_property);
    }
    std::string result(const std::string &listing) {
        Outcome o = run(listing);
        return o.raised ? exc_text(o.value) : repr(o.value);
    }
};

// class A: __init__(self, x): self.x = x; get(self): return self.x
// class B(A): __init__(self, x): super().__init__(x + 1)
// class L(list): first(self): return self[0]
const char *kClasses = R"(
.fun <module>
    LOAD_GLOBAL type
    LOAD_CONST_STRING A
    BUILD_TUPLE 0
    BUILD_MAP 2
    MAKE_FUNCTION A_init
    LOAD_CONST_STRING __init__
    STORE_MAP
    MAKE_FUNCTION A_get
    LOAD_CONST_STRING get
    STORE_MAP
    CALL_FUNCTION 3 0
    STORE_NAME A
    LOAD_GLOBAL type
    LOAD_CONST_STRING B
    LOAD_NAME A
    BUILD_TUPLE 1
    BUILD_MAP 1
    MAKE_FUNCTION B_init
    LOAD_CONST_STRING __init__
    STORE_MAP
    CALL_FUNCTION 3 0
    STORE_NAME B
    LOAD_GLOBAL type
    LOAD_CONST_STRING L
    LOAD_GLOBAL list
    BUILD_TUPLE 1
    BUILD_MAP 1
    MAKE_FUNCTION L_first
    LOAD_CONST_STRING first
    STORE_MAP
    CALL_FUNCTION 3 0
    STORE_NAME L
    LOAD_NAME B
    LOAD_INT 1
    CALL_FUNCTION 1 0
    STORE_NAME b
    LOAD_NAME L
    LOAD_INT 7
    BUILD_LIST 1
    CALL_FUNCTION 1 0
    STORE_NAME l
    LOAD_NAME l
    LOAD_METHOD append
    LOAD_INT 8
    CALL_METHOD 1 0
    POP_TOP
    LOAD_NAME b
    LOAD_METHOD get
    CALL_METHOD 0 0
    LOAD_NAME b
    LOAD_ATTR x
    LOAD_NAME l
    LOAD_METHOD first
    CALL_METHOD 0 0
    LOAD_NAME l
    LOAD_INT 1
    LOAD_SUBSCR
    LOAD_NAME l
    BUILD_TUPLE 5
    RETURN_VALUE
.fun A_init
.args self x
    LOAD_FAST x
    LOAD_FAST self
    STORE_ATTR x
    LOAD_CONST_NONE
    RETURN_VALUE
.fun A_get
.args self
    LOAD_FAST self
    LOAD_ATTR x
    RETURN_VALUE
.fun B_init
.args self x
    LOAD_GLOBAL super
    LOAD_GLOBAL B
    LOAD_FAST self
    LOAD_SUPER_METHOD __init__
    LOAD_FAST x
    LOAD_INT 1
    BINARY_OP ADD
    CALL_METHOD 1 0
    POP_TOP
    LOAD_CONST_NONE
    RETURN_VALUE
.fun L_first
.args self
    LOAD_FAST self
    LOAD_INT 0
    LOAD_SUBSCR
    RETURN_VALUE
)";

}  // namespace

TEST_F(Bytecode, MethodsSuperAndANativeBase) { EXPECT_EQ(result(kClasses), "(2, 2, 7, 8, [7, 8])"); }

// class P: v = property(get, set) over self._v (the setter stores ten times the value), __radd__;
// p.v = 5; a, *b, c = [p.v, 1, 2, 3]; return (a, b, c, 3 + p).
TEST_F(Bytecode, PropertiesUnpackingAndReflectedOperators) {
    const char *listing = R"(
.fun <module>
    LOAD_GLOBAL type
    LOAD_CONST_STRING P
    BUILD_TUPLE 0
    BUILD_MAP 2
    LOAD_GLOBAL property
    MAKE_FUNCTION getv
    MAKE_FUNCTION setv
    CALL_FUNCTION 2 0
    LOAD_CONST_STRING v
    STORE_MAP
    MAKE_FUNCTION radd
    LOAD_CONST_STRING __radd__
    STORE_MAP
    CALL_FUNCTION 3 0
    CALL_FUNCTION 0 0
    STORE_NAME p
    LOAD_INT 5
    LOAD_NAME p
    STORE_ATTR v
    LOAD_NAME p
    LOAD_ATTR v
    LOAD_INT 1
    LOAD_INT 2
    LOAD_INT 3
    BUILD_LIST 4
    UNPACK_EX 1 1
    STORE_NAME a
    STORE_NAME b
    STORE_NAME c
    LOAD_NAME a
    LOAD_NAME b
    LOAD_NAME c
    LOAD_INT 3
    LOAD_NAME p
    BINARY_OP ADD
    BUILD_TUPLE 4
    RETURN_VALUE
.fun getv
.args self
    LOAD_FAST self
    LOAD_ATTR _v
    RETURN_VALUE
.fun setv
.args self value
    LOAD_FAST value
    LOAD_INT 10
    BINARY_OP MULTIPLY
    LOAD_FAST self
    STORE_ATTR _v
    LOAD_CONST_NONE
    RETURN_VALUE
.fun radd
.args self other
    LOAD_FAST other
    LOAD_INT 100
    BINARY_OP ADD
    RETURN_VALUE
)";
    EXPECT_EQ(result(listing), "(50, [1, 2], 3, 103)");
}

// One native base among several bases is accepted; an iterator that runs out before the leading
// targets of a starred unpacking ends the run with the unpacking error.
TEST_F(Bytecode, BasesAndUnpackingErrors) {
    const char *listing = R"(
.fun <module>
    LOAD_GLOBAL type
    LOAD_CONST_STRING C
    LOAD_GLOBAL list
    LOAD_GLOBAL type
    LOAD_CONST_STRING D
    BUILD_TUPLE 0
    BUILD_MAP 0
    CALL_FUNCTION 3 0
    BUILD_TUPLE 2
    BUILD_MAP 0
    CALL_FUNCTION 3 0
    RETURN_VALUE
)";
    EXPECT_EQ(result(listing), "<class 'C'>");
    const char *unpack = R"(
.fun <module>
    LOAD_INT 1
    BUILD_LIST 1
    GET_ITER
    UNPACK_EX 2 0
    LOAD_CONST_NONE
    RETURN_VALUE
)";
    EXPECT_EQ(result(unpack), "ValueError: need more than 1 values to unpack");
}
