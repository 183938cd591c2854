// Binary packing of ints and floats by one-character type code.
//
// Layout modes: "@" native (each value aligned to its own size from the buffer start,
// little-endian), "<" little-endian and ">" big-endian (both unaligned). Type codes and sizes:
// 1 (unsigned byte, native only: bytearray's element), b B x (1), h H e (2), i I l L f (4),
// q Q d (8). Lower-case letters are signed; "e" is IEEE half precision and "d" is narrowed to
// single precision when read. array, struct, the bus modules and bitmaptools all use this layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

#define BYTEARRAY_TYPECODE (1)

// Size of a value of typecode in mode struct_type; *palign (when given) gets its alignment.
// ValueError "bad typecode" for an unknown mode or code.
size_t ov_binary_get_size(char struct_type, char val_type, size_t *palign);

// size bytes (at most 8) as an integer, sign-extended from the most significant byte if signed.
long long ov_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// The low val_sz bytes (at most 4) of val in the byte order.
void ov_binary_set_int(size_t val_sz, bool big_endian, uint8_t *dest, ov_uint_t val);

// Reads (writes) one value at *ptr after aligning it (native mode), advancing *ptr.
ov_obj_t ov_binary_get_val(char struct_type, char val_type, uint8_t *p_base, uint8_t **ptr);
void ov_binary_set_val(char struct_type, char val_type, ov_obj_t val_in, uint8_t *p_base, uint8_t **ptr);

// Element access of native arrays (no alignment work: element index lies at index x size).
ov_obj_t ov_binary_get_val_array(char typecode, void *p, size_t index);
void ov_binary_set_val_array(char typecode, void *p, size_t index, ov_obj_t val_in);
void ov_binary_set_val_array_from_int(char typecode, void *p, size_t index, ov_int_t val);

// IEEE half precision <-> single precision bits. Encoding rounds half up at the first dropped
// bit; magnitudes past 65504 after rounding become infinity, NaN stays NaN.
uint32_t ov_binary_half_to_float_bits(uint16_t half);
uint16_t ov_binary_float_to_half(ov_float_t f);
