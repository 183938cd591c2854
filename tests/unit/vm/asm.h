// A test-only assembler: turns a readable listing into function data (prelude + bytecode) in
// exactly the format the VM runs, so the VM, calls and generators can be tested without the
// compiler.
//
// Listing (one item per line; '#' or ';' starts a comment):
//   .file NAME            file name (qstr entry 0), default "test.py"
//   .fun NAME             start a function; the first one is the module body
//   .args a b             positional parameters          .kwonly k      keyword-only parameters
//   .star args            *args parameter                .starstar kw   **kwargs parameter
//   .defaults N           number of positional defaults  .defkw         has keyword defaults
//   .generator  .async    scope flags
//   .locals x y           further locals (after the parameters), by name
//   .nlocals N            at least N local slots in all
//   .cells x y            locals that are cells
//   .stack N  .exc N      value-stack and exception-stack depths (default: computed upper bounds)
//   .line N               source line of the following instructions (never decreasing)
//   label:                a jump target
//   OPCODE operands       any opcode of the table by name, plus the short forms:
//     LOAD_FAST x / STORE_FAST x   local by name or number (MULTI form for 0..15)
//     LOAD_INT v                   small int (MULTI form for -16..47)
//     UNARY_OP NAME / BINARY_OP NAME   operator by name (ADD, LESS, INPLACE_ADD, NOT, ...)
//     CALL_FUNCTION p k, CALL_METHOD p k, ..._VAR_KW p k, UNPACK_EX left right
//     STORE_COMP list|dict|set DEPTH   (DEPTH = words below the top, the n >> 2 of the opcode)
//     MAKE_FUNCTION fname, MAKE_CLOSURE fname n    child by function name
//     UNWIND_JUMP label byte, JUMP label, ...
//     LOAD_CONST_STRING name / LOAD_NAME name / ... qstr operands by name
//     LOAD_CONST_OBJ i             index into the object table given to the loader
// Errors throw std::runtime_error naming the listing line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw_asm {

struct Function {
    std::string name;
    std::vector<uint8_t> fun_data;  // prelude + bytecode
    size_t code_offset = 0;         // start of the bytecode proper in fun_data
    std::vector<size_t> children;   // indices into Module::funs, in child-operand order
    uint32_t scope_flags = 0;
};

struct Module {
    std::vector<std::string> qstrs;  // entry 0: the file name
    std::vector<Function> funs;      // funs[0]: the module body
};

Module assemble(const std::string &listing);

// Disassembles one function's bytecode, one instruction per line (qstr operands by name).
std::string disassemble(const Module &m, size_t fun_index);

}  // namespace tw_asm
