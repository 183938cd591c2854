# time: the clocks, sleep's argument, struct_time and the calendar bounds and errors.
import time


def err(f, *args):
    try:
        r = f(*args)
    except Exception as e:
        return type(e).__name__ + ' ' + str(e)
    return 'no error ' + repr(r)


print('time()', err(time.time))
print('localtime()', err(time.localtime))
print('localtime(None)', err(time.localtime, None))
print('localtime(946684800)', tuple(time.localtime(946684800)))
print('localtime(946684799)', err(time.localtime, 946684799))
print('localtime(-1)', err(time.localtime, -1))
print('localtime(2**31 - 1)', tuple(time.localtime(2**31 - 1)))
print('localtime(2**31)', err(time.localtime, 2**31))
print('localtime(951782400.9)', tuple(time.localtime(951782400.9)))
print('localtime(float inf)', err(time.localtime, float('inf')))
print("localtime('1')", err(time.localtime, '1'))
t = time.localtime(1700000000)
print('repr', t)
print('fields', t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday, t.tm_isdst)
print('index and slice', t[0], t[-1], t[1:3], len(t), type(t).__name__, t == tuple(t))

print('mktime 2000', time.mktime((2000, 1, 1, 0, 0, 0, 0, 0, 0)))
print('mktime month 13', time.mktime((2000, 13, 1, 0, 0, 0, 0, 0, 0)), tuple(time.localtime(time.mktime((2000, 13, 1, 0, 0, 0, 0, 0, 0)))))
print('mktime day 0', time.mktime((2000, 3, 0, 0, 0, 0, 0, 0, 0)))
print('mktime negative seconds', time.mktime((2001, 1, 1, 0, 0, -1, 0, 0, 0)))
print('mktime month 0', time.mktime((2001, 0, 1, 0, 0, 0, 0, 0, 0)))
print('mktime of struct_time', time.mktime(time.localtime(1234567890)))
print('mktime 1999', err(time.mktime, (1999, 12, 31, 23, 59, 59, 0, 0, 0)))
print('mktime 3 items', err(time.mktime, (2000, 1, 1)))
print('mktime 10 items', err(time.mktime, (2000, 1, 1, 0, 0, 0, 0, 0, 0, 0)))
print('mktime list', err(time.mktime, [2000, 1, 1, 0, 0, 0, 0, 0, 0]))
print('mktime str field', err(time.mktime, (2000, '1', 1, 0, 0, 0, 0, 0, 0)))
print('mktime ignores the last three', time.mktime((2000, 1, 1, 0, 0, 0, 'x', 'y', 'z')))

print('struct_time(list)', tuple(time.struct_time([2020, 2, 3, 4, 5, 6, 0, 34, -1])))
print('struct_time(3 items)', err(time.struct_time, (1, 2, 3)))
print('struct_time(str)', err(time.struct_time, '123456789'))
print('struct_time()', err(time.struct_time))

print('sleep(-1)', err(time.sleep, -1))
print('sleep(0)', err(time.sleep, 0))
print('sleep(-0.0004)', err(time.sleep, -0.0004))
print('sleep(-0.0006)', err(time.sleep, -0.0006))
print("sleep('1')", err(time.sleep, '1'))
start = time.monotonic()
start_ns = time.monotonic_ns()
time.sleep(0.1)
print('sleep(0.1) waits', 0.09 <= time.monotonic() - start < 1.0, 90000000 <= time.monotonic_ns() - start_ns < 10**9)
print('monotonic is a float', type(time.monotonic()).__name__, 'monotonic_ns an int', type(time.monotonic_ns()).__name__)
samples = [time.monotonic_ns() for _ in range(300)]
print('monotonic_ns never decreases', all(a <= b for a, b in zip(samples, samples[1:])))
steps = [b - a for a, b in zip(samples, samples[1:]) if b != a]
# A subtick is 30518 ns; each tick boundary crossed takes 14.5 ns off (a tick is 976562.5 ns).
def near_subticks(s):
    k = (s + 15259) // 30518
    return k >= 1 and abs(s - k * 30518) <= 15 * (k // 32 + 1)
print('monotonic_ns steps in subticks', all(near_subticks(s) for s in steps))
print(sorted(k for k in dir(time) if not k.startswith('_')))
