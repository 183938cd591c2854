# gc and errno (gc.collect returns None; mem_free and mem_alloc are this system's own).
import gc
import errno

gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled())
print(gc.collect())
before = gc.mem_alloc()
keep = [bytearray(2000) for i in range(5)]
print(gc.mem_alloc() > before, gc.mem_free() > 0)
print(len(errno.errorcode), errno.errorcode[128], errno.ETIMEDOUT, errno.EADDRINUSE)
print(errno.errorcode[2], errno.errorcode[errno.EEXIST], errno.ENOENT, errno.EIO, errno.EINVAL)
try:
    raise OSError(errno.ENOENT)
except OSError as e:
    print(e.args[0] == errno.ENOENT, e.errno)
print(OSError(errno.ENOENT), OSError(errno.EBADF), OSError(999))
print(OSError(errno.ENOENT, 'gone'), OSError(27))
