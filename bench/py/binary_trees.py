# Allocates and walks many short-lived binary trees beside one long-lived tree: the collector's workload.
class Node:
    def __init__(self, left, right):
        self.left = left
        self.right = right


def make(depth):
    if depth == 0:
        return Node(None, None)
    depth -= 1
    return Node(make(depth), make(depth))


def check(node):
    if node.left is None:
        return 1
    return 1 + check(node.left) + check(node.right)


def tuples(depth):
    if depth == 0:
        return (None, None)
    depth -= 1
    return (tuples(depth), tuples(depth))


def check_tuples(t):
    if t[0] is None:
        return 1
    return 1 + check_tuples(t[0]) + check_tuples(t[1])


def run(max_depth):
    min_depth = 4
    stretch = check(make(max_depth + 1))
    long_lived = make(max_depth)
    lines = []
    for depth in range(min_depth, max_depth + 1, 2):
        iterations = 1 << (max_depth - depth + min_depth)
        total = 0
        for _ in range(iterations):
            total += check(make(depth))
        lines.append((iterations, depth, total))
    lines.append(check_tuples(tuples(max_depth)))
    return stretch, check(long_lived), lines


# Sized for the board's heap (the stretch tree of 2047 nodes is the peak), repeated for a
# measurable time.
for _ in range(8):
    result = run(9)
assert result == (2047, 1023, [(512, 4, 15872), (128, 6, 16256), (32, 8, 16352), 1023]), result
print("binary_trees ok", result[0], result[1])
