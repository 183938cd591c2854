# rainbowio.colorwheel over the wheel, with wrap-around, fractions and negative positions.
import rainbowio

for n in (0, 1, 42, 42.5, 84, 84.9, 85, 127, 169, 170, 200, 255, 255.9, 256, 341, 511, 1e6, -1, -85, -256, -300.5,
          True, float('inf'), float('nan')):
    print(n, '0x%06X' % rainbowio.colorwheel(n))
print(rainbowio.colorwheel(256) == rainbowio.colorwheel(0))
print(all(0 <= rainbowio.colorwheel(n / 4) <= 0xFFFFFF for n in range(-2048, 2048)))
try:
    rainbowio.colorwheel('1')
except TypeError as e:
    print('TypeError', e)
