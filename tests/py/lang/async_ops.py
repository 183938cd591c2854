# Coroutines driven by send: await, async for, async with.
class Awaitable:
    def __init__(self, v):
        self.v = v
    def __await__(self):
        yield self.v
        return self.v * 10
class AIter:
    def __init__(self, n):
        self.n = n
    def __aiter__(self):
        return self
    async def __anext__(self):
        if self.n == 0:
            raise StopAsyncIteration
        self.n -= 1
        return self.n
class ACM:
    async def __aenter__(self):
        print("aenter")
        return "ctx"
    async def __aexit__(self, t, v, tb):
        print("aexit", t)
async def main():
    r = await Awaitable(4)
    print("awaited", r)
    async for i in AIter(3):
        print("item", i)
    async with ACM() as c:
        print("inside", c)
    return "end"
co = main()
try:
    while True:
        print("yielded", co.send(None))
except StopIteration as e:
    print("result", e.value)
