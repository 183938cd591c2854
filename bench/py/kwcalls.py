# Calls with keyword arguments: functions and methods called with some or all arguments by name,
# with defaults filling the rest, as configuration-style code calls them.
def area(width, height, scale=1, offset=0):
    return width * height * scale + offset


def clamp(value, low=0, high=100):
    if value < low:
        return low
    if value > high:
        return high
    return value


class Point:
    def __init__(self, x, y, tag=None):
        self.x = x
        self.y = y
        self.tag = tag

    def moved(self, dx=0, dy=0):
        return Point(x=self.x + dx, y=self.y + dy, tag=self.tag)


def run(n):
    total = 0
    p = Point(0, 0, tag="origin")
    for i in range(n):
        total += area(width=i & 15, height=3)
        total += area(2, height=i & 7, offset=1)
        total += clamp(i - 50, high=60)
        total += clamp(value=i & 127, low=10, high=90)
        p = p.moved(dy=1, dx=-1)
    return total, p.x, p.y, p.tag


result = run(60000)
assert result == (8930410, -60000, 60000, "origin"), result
print("kwcalls ok", result)
