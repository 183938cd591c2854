# bytearray, array and memoryview.
import array

def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__)

print(bytearray(3), bytearray(b'ab'), bytearray(), bytearray('hi', 'utf-8'))
print(array.array('h', [1, -2]), array.array('f'), array.array('h', b'ab'), array.array('B', bytearray(b'\x01\x02')))
err(lambda: array.array('h', b'abc'))
err(lambda: bytearray(-1))
err(lambda: bytearray('x'))
err(lambda: bytearray(3, 1))
b = bytearray(b'abc')
print(b == b'abc', b < b'abd', b'b' in b, b'd' in b, b + b'de', b * 2, len(b), list(b))
b += b'xy'
b *= 2
print(b)
b.append(65)
b.extend(b'BC')
b.extend([1, 2])
print(b, b[0], b[-1])
b[1:3] = b'ZZZZ'
print(b)
b[0:6] = b''
print(b)
c = bytearray(b'abc')
c[1:2] = c
print(c)
m = memoryview(bytearray(6))
v = m[2:4]
v[0] = 7
v[1] = 8
print(len(v), list(m), v.hex(), m.hex(), bytes(v))
print(m.cast('H')[1], len(m.cast('H')), m.cast('H').hex())
err(lambda: memoryview(bytearray(3)).cast('H'))
ro = memoryview(b'abc')
def store():
    ro[0] = 1
err(store)
print(ro[1], bytes(ro[1:]))
a = array.array('i')
for i in range(9):
    a.append(i)
print(a, len(a), a[8], a[-1], a[2:4])
a[0] = 100
a.extend(array.array('i', [5]))
print(a, sum(a))
d = bytearray(b'hello world')
print(d.upper(), d.split(), d.find(b'o'), d.decode(), d.startswith(b'he'), d.replace(b'l', b'L'))
err(lambda: memoryview(1))
